// A client of the backend's realtime service (Phoenix channels over one
// websocket, protocol 2.0.0: [join_ref, ref, topic, event, payload]): joins
// channels with their change filters, keeps the socket alive with
// heartbeats, reconnects and rejoins with back-off, hands a refreshed access
// token to every joined channel, and leaves. All decisions live here on the
// injectable clock; the websocket itself is behind RealtimeTransport, so
// tests feed frames by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tamlo::realtime {

// One websocket. Events are reported through the handlers set by the socket;
// after close() none is reported any more.
class RealtimeTransport {
 public:
  struct Handlers {
    std::function<void()> opened;
    std::function<void(const std::string& text)> message;
    std::function<void()> closed;  // also when opening failed
  };
  virtual ~RealtimeTransport() = default;
  virtual void open(Handlers handlers) = 0;
  virtual void send(const std::string& text) = 0;
  virtual void close() = 0;
};

enum class ChannelStatus { Joining, Subscribed, TimedOut, ChannelError, Closed };

// A row change as delivered: type INSERT, UPDATE or DELETE; record is the new
// row (empty for a deletion).
struct PostgresChange {
  std::string type;
  std::string schema;
  std::string table;
  nlohmann::json record = nlohmann::json::object();
  nlohmann::json oldRecord = nlohmann::json::object();
};

struct ChangeFilter {
  std::string table;
  std::string filter;  // e.g. "user_id=eq.<id>"; empty: every row
  std::string schema = "public";
  std::string event = "*";
};

struct ChannelSpec {
  std::string name;  // the topic is "realtime:" + name
  std::vector<ChangeFilter> changes;
  std::function<void(const PostgresChange&)> onChange;
  std::function<void(ChannelStatus)> onStatus;
};

class RealtimeSocket {
 public:
  static constexpr int64_t kHeartbeatMs = 25'000;
  static constexpr int64_t kJoinTimeoutMs = 10'000;
  using ChannelId = uint64_t;

  // makeTransport opens a fresh websocket for every connection attempt.
  RealtimeSocket(platform::Clock& clock, std::function<std::unique_ptr<RealtimeTransport>()> makeTransport,
                 std::string accessToken);
  ~RealtimeSocket();
  RealtimeSocket(const RealtimeSocket&) = delete;
  RealtimeSocket& operator=(const RealtimeSocket&) = delete;

  // Joins the channel (connecting first when needed); rejoins it after every
  // reconnect until it is removed.
  ChannelId subscribe(ChannelSpec spec);
  // Leaves the channel; its handlers are never called again.
  void unsubscribe(ChannelId id);
  // A refreshed access token, sent to every joined channel and used for later joins.
  void setAccessToken(std::string token);

  bool connected() const { return transport_ && open_; }
  size_t channelCount() const { return channels_.size(); }
  // Back-off before the n-th consecutive retry (n from 1): 1, 2, 5, then 10 s.
  static int64_t backoffMs(int attempt);

 private:
  struct Channel;
  void connect();
  void onOpened();
  void onMessage(const std::string& text);
  void onClosed();
  void join(Channel& channel);
  void scheduleRejoin(Channel& channel);
  void setStatus(Channel& channel, ChannelStatus status);
  void dispatchChange(Channel& channel, const nlohmann::json& payload);
  void onReply(Channel& channel, const std::string& ref, const nlohmann::json& payload);
  void heartbeat();
  void dropConnection();
  std::string nextRef();
  void sendFrame(const std::string& topic, const std::string& event, const nlohmann::json& payload,
                 const std::string& ref, const std::optional<std::string>& joinRef);
  Channel* channelByTopic(const std::string& topic);

  platform::Clock& clock_;
  std::function<std::unique_ptr<RealtimeTransport>()> makeTransport_;
  std::string accessToken_;
  std::unique_ptr<RealtimeTransport> transport_;
  bool open_ = false;
  int reconnectAttempts_ = 0;
  platform::TimerId reconnectTimer_ = 0;
  platform::TimerId heartbeatTimer_ = 0;
  std::optional<std::string> pendingHeartbeat_;
  uint64_t refCounter_ = 0;
  ChannelId nextChannel_ = 1;
  std::map<ChannelId, std::unique_ptr<Channel>> channels_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tamlo::realtime
