// The realtime endpoint /realtime/v1/websocket: Phoenix channels (protocol
// 1.0.0 or 2.0.0, as each client asks) with postgres_changes bindings. Every
// change from the feed joins the backlog of each channel whose bindings match
// it; each backlog is checked (whether the channel's token's role and claims
// may read the rows, judged in the database as that subscriber, many rows in
// one round) and sent on its own, in commit order, so one channel's heavy
// backlog never holds back another's changes. A backlog past its bound is
// dropped, and its channel told to join again and catch up.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  // A change a channel's bindings matched, waiting for its rights check.
  struct Pending {
    std::shared_ptr<const Change> change;
    std::vector<long> ids;
  };
  struct Channel {
    std::string topic;
    nlohmann::json joinRef;
    Caller caller;
    std::int64_t expiresAt = 0;  // 0: never
    std::vector<Binding> bindings;
    std::uint64_t serial = 0;     // tells a rejoined channel from the one it replaced
    std::deque<Pending> backlog;  // in commit order
    std::size_t backlogBytes = 0;
    std::size_t inCheck = 0;  // the backlog's first entries, under a rights check now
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
  // A channel's entries in one rights check: the first `count` of its backlog.
  struct Slice {
    std::uint64_t socket;
    std::string topic;
    std::uint64_t serial;
    std::size_t count;
  };
  // The rows one set of claims must be allowed to read, and whose backlogs wait on them.
  struct RightsCheck {
    Caller caller;
    std::map<std::int64_t, std::shared_ptr<const Change>> changes;  // by number
    std::vector<Slice> slices;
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

  // Adds each change to the backlogs of the channels that want it.
  void enqueue(std::vector<Change> batch);
  // Starts a rights check for every backlog that waits for none; sends what
  // needs no check (the service role reads every row).
  void pump();
  void runChecks(std::map<std::string, RightsCheck> checks);
  void checked(const Slice& slice, const std::set<std::int64_t>& allowed);
  Channel* channelOf(const Slice& slice);
  // Drops the channel with its backlog; the client joins again and catches up.
  void resync(Socket& socket, const std::string& topic);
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
  std::uint64_t nextChannel_ = 1;
  guint sweepTimer_ = 0;
  guint flushTimer_ = 0;
  std::size_t totalQueued_ = 0;  // over every socket's queue
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::server::realtime
