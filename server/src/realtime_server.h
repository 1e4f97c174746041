// The realtime endpoint /realtime/v1/websocket: Phoenix channels (protocol
// 1.0.0 or 2.0.0, as each client asks) with postgres_changes bindings. Every change from the feed goes, in
// commit order, to the channels whose bindings match it and whose token's
// role and claims may read the row, judged in the database as that subscriber.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "pg_pool.h"
#include "realtime_feed.h"
#include "realtime_protocol.h"
#include "request_context.h"

namespace tamlo::server::realtime {

class RealtimeServer {
 public:
  // `socketOf` finds the TCP socket behind a client address (to see how much
  // the kernel still holds unsent); it may answer null.
  using SocketLookup = std::function<GSocket*(GSocketAddress*)>;

  RealtimeServer(const Config& config, PgPool& pool, std::string anonKey, std::string serviceKey,
                 SocketLookup socketOf);
  ~RealtimeServer();
  RealtimeServer(const RealtimeServer&) = delete;
  RealtimeServer& operator=(const RealtimeServer&) = delete;

  static constexpr const char* kPath = "/realtime/v1/websocket";

  void attach(SoupServer* server);
  std::optional<std::string> start();

 private:
  struct Channel {
    std::string topic;
    nlohmann::json joinRef;
    Caller caller;
    std::int64_t expiresAt = 0;  // 0: never
    std::vector<Binding> bindings;
  };
  struct Socket {
    std::uint64_t id = 0;
    SoupWebsocketConnection* ws = nullptr;
    GSocket* tcp = nullptr;
    std::string apikey;
    Serializer serializer = Serializer::V1;
    std::map<std::string, Channel> channels;
    std::deque<std::string> queue;
    std::size_t queued = 0;
    gint64 lastHeard = 0;
    guint flushTimer = 0;
    gulong messageHandler = 0;
    gulong closedHandler = 0;
    bool dropping = false;
  };
  struct Receiver {
    std::uint64_t socket;
    std::string topic;
    std::vector<long> ids;
    std::string claims;  // whose rights were checked
  };
  // The changes (indexes into a batch) one set of claims must be allowed to read.
  struct RightsCheck {
    Caller caller;
    std::vector<std::size_t> changes;
  };

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void onWebsocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                          gpointer self);
  static void onMessage(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self);
  static void onClosed(SoupWebsocketConnection* ws, gpointer self);
  static gboolean onSweep(gpointer self);
  static gboolean onFlush(gpointer self);

  Socket* socketFor(SoupWebsocketConnection* ws);
  void handleFrame(Socket& socket, const Message& message);
  void join(Socket& socket, const std::string& topic, const nlohmann::json& payload,
            const nlohmann::json& ref, const nlohmann::json& joinRef);
  void refreshToken(Socket& socket, const std::string& topic, const nlohmann::json& payload);
  void closeChannel(Socket& socket, const std::string& topic, const std::string& reason);
  // A caller for the token (the socket's apikey when empty), or the reason it is refused.
  std::variant<Caller, std::string> verify(const Socket& socket, const std::string& token,
                                           std::int64_t& expiresAt) const;

  void deliver(const std::vector<Change>& batch, std::function<void()> delivered);
  std::map<std::size_t, std::vector<Receiver>> receiversOf(const std::vector<Change>& batch,
                                                           std::map<std::string, RightsCheck>& checks) const;
  void sendAllowed(const std::vector<Change>& batch,
                   const std::map<std::size_t, std::vector<Receiver>>& receivers,
                   const std::map<std::string, std::vector<bool>>& allowed);
  void send(Socket& socket, std::string text);
  // Hands queued frames to the connection while the kernel still holds little unsent.
  void flush(Socket& socket);
  // Closes the socket from the main loop, never inside its own callbacks.
  void dropLater(Socket& socket, gushort code, std::string reason);
  void drop(std::uint64_t id, gushort code, const std::string& reason);
  void forget(Socket& socket);

  const Config& config_;
  PgPool& pool_;
  std::string anonKey_;
  std::string serviceKey_;
  SocketLookup socketOf_;
  ChangeFeed feed_;
  std::map<std::uint64_t, std::unique_ptr<Socket>> sockets_;
  std::uint64_t nextSocket_ = 1;
  long nextBinding_ = 1;
  guint sweepTimer_ = 0;
  guint flushTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::server::realtime
