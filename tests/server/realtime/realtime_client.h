// A websocket client of the stand-in's realtime endpoint for tests: Phoenix
// frames in and out, driven by a main context of its own choosing (a client
// whose context nobody iterates stops reading, like a stalled peer).
#pragma once

#include <libsoup/soup.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tamlo::server::testing {

class RealtimeClient {
 public:
  explicit RealtimeClient(GMainContext* context = nullptr);
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // Opens base/realtime/v1/websocket?apikey=…&vsn=…; false when refused.
  // Frames are given and taken as 1.0.0 objects whatever the version: under
  // 2.0.0 they travel as arrays, and a received frame that is not one is
  // kept as {"unexpected": frame}.
  bool connect(const std::string& baseUrl, const std::string& apikey, const std::string& vsn = "1.0.0");
  void send(const nlohmann::json& frame);
  // Sends phx_join with these postgres_changes and token; answers the reply.
  std::optional<nlohmann::json> join(const std::string& topic, const nlohmann::json& changes,
                                     const std::string& token);
  // The first frame received (and not taken before) that `match` accepts,
  // waiting up to `ms`; the frames before it stay for later calls.
  // `arrivedAt` gets its arrival (monotonic microseconds) when given.
  std::optional<nlohmann::json> take(const std::function<bool(const nlohmann::json&)>& match, int ms = 5000,
                                     gint64* arrivedAt = nullptr);
  // The first postgres_changes frame of `topic` waiting up to `ms`.
  std::optional<nlohmann::json> nextChange(const std::string& topic, int ms = 5000);
  bool waitClosed(int ms = 5000);
  bool closed() const { return closed_; }

 private:
  static void onMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer self);
  static void onClosed(SoupWebsocketConnection*, gpointer self);
  bool runUntil(const std::function<bool()>& done, int ms);

  GMainContext* context_;
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* ws_ = nullptr;
  std::deque<std::pair<nlohmann::json, gint64>> inbox_;  // frames and their arrival
  bool closed_ = false;
  bool arrays_ = false;
  int ref_ = 0;
};

// A bare websocket upgrade to 127.0.0.1:`port` from the local address `from`
// (its 101 answer read); -1 on failure.
int rawWebsocket(int port, const std::string& apikey, const std::string& from = "127.0.0.1");
// A masked client frame: `opcode` 1 text, 0 continuation, 9 ping.
std::string maskedFrame(int opcode, bool fin, const std::string& payload);
// The next text frame's payload from the server ("" on end or time-out).
std::string readTextFrame(int fd);

// A bare websocket on 127.0.0.1:`port` with a tiny receive buffer that joins
// `topic` and then reads nothing: a peer that stopped reading. -1 on failure.
int stalledJoin(int port, const std::string& apikey, const std::string& topic, const nlohmann::json& changes,
                const std::string& token);

}  // namespace tamlo::server::testing
