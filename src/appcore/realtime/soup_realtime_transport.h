// The realtime websocket on libsoup: one connection per instance.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "realtime/realtime_socket.h"

namespace tamlo::realtime {

class SoupRealtimeTransport final : public RealtimeTransport {
 public:
  // url: ws:// or wss:// address with its query (apikey, vsn).
  SoupRealtimeTransport(SoupSession* session, std::string url);
  ~SoupRealtimeTransport() override;
  void open(Handlers handlers) override;
  void send(const std::string& text) override;
  void close() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The websocket address of the realtime service of a backend at baseUrl
// (http or https), carrying the public key the service requires.
std::string realtimeWebsocketUrl(const std::string& baseUrl, const std::string& anonKey);

}  // namespace tamlo::realtime
