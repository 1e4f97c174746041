// libsoup 3 requests as awaitables.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/task.h"

namespace tamlo::platform {

struct HttpResponse {
  unsigned status = 0;
  std::string reason;
  std::string body;
  // Response headers in arrival order; names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends message on session and reads the whole body. Any HTTP status is a
// result; a transport failure throws GioError, a cancelled request
// CancelledError. Session and message are kept alive until the reply.
Task<HttpResponse> sendHttp(SoupSession* session, SoupMessage* message, GCancellable* cancellable = nullptr);

}  // namespace tamlo::platform
