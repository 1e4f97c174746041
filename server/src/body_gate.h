// Requests that carry a body are checked as soon as their headers arrive: the
// route must exist, the API key must be there where the route needs one, and
// the body must fit (a chunked body is counted as it arrives). A refused
// request is answered in its API's error shape before the rest of its body is
// read, and its connection closed.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "config.h"

namespace tamlo::server {

// A storage upload (whose limit is max_upload_bytes, not max_body_bytes).
bool isUpload(SoupServerMessage* msg);

class BodyGate {
 public:
  BodyGate(const Config& config, std::string anonKey, std::string serviceKey)
      : config_(config), anonKey_(std::move(anonKey)), serviceKey_(std::move(serviceKey)) {}

  // Called when the request's headers have arrived.
  void check(SoupServerMessage* msg);

 private:
  static void onChunk(SoupServerMessage* msg, GBytes* chunk, gpointer self);
  std::size_t limitOf(SoupServerMessage* msg) const;

  const Config& config_;
  std::string anonKey_;
  std::string serviceKey_;
};

}  // namespace tamlo::server
