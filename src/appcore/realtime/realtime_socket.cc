/*
 * Drives one Phoenix-style websocket shared by many channels. subscribe stores a Channel and
 * either joins it at once or starts a connection. onOpened joins every stored channel, and
 * onMessage routes heartbeat replies, join replies, system status, row changes and errors by topic
 * and join reference. All waiting runs on the injected clock: a heartbeat every kHeartbeatMs, a
 * join timeout and rejoin back-off for each channel, and one reconnect back-off for the socket.
 * onClosed tears the transport down, marks every channel Closed and, while channels remain,
 * schedules connect again. Status handlers may unsubscribe, so code after setStatus looks the
 * channel up again.
 */
#include "realtime/realtime_socket.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/json_text.h"
#include "platform/log.h"

namespace tamlo::realtime {

using nlohmann::json;

// joinRef is the ref of the latest phx_join and screens out replies and events of earlier joins.
// subscribedReported limits Subscribed to one report per join. rejoinAttempts feeds backoffMs and
// is reset only by an ok join reply. A timer id of zero means no timer is pending.
struct RealtimeSocket::Channel {
  ChannelId id = 0;
  ChannelSpec spec;
  std::string topic;
  enum class State { Closed, Joining, Joined } state = State::Closed;
  std::string joinRef;
  bool subscribedReported = false;
  int rejoinAttempts = 0;
  platform::TimerId joinTimer = 0;
  platform::TimerId rejoinTimer = 0;
};

namespace {

// Frames nest a few levels; rows keep their JSON columns shallow.
constexpr int kMaxFrameDepth = 64;

std::string textOf(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string textField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json objectField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : json::object();
}

// Each ChangeFilter becomes one postgres_changes entry, with filter only when it is non-empty; the
// current access token goes with every join.
json joinPayload(const ChannelSpec& spec, const std::string& token) {
  json changes = json::array();
  for (const ChangeFilter& change : spec.changes) {
    json entry = {{"event", change.event}, {"schema", change.schema}, {"table", change.table}};
    if (!change.filter.empty()) entry["filter"] = change.filter;
    changes.push_back(std::move(entry));
  }
  json config = {{"broadcast", {{"ack", false}, {"self", false}}},
                 {"presence", {{"key", ""}}},
                 {"postgres_changes", std::move(changes)},
                 {"private", false}};
  return {{"config", std::move(config)}, {"access_token", token}};
}

}  // namespace

RealtimeSocket::RealtimeSocket(platform::Clock& clock,
                               std::function<std::unique_ptr<RealtimeTransport>()> makeTransport,
                               std::string accessToken)
    : clock_(clock), makeTransport_(std::move(makeTransport)), accessToken_(std::move(accessToken)) {}

// Scheduled callbacks capture this, so every timer is cancelled before the members go.
RealtimeSocket::~RealtimeSocket() {
  for (auto& [id, channel] : channels_) {
    clock_.cancel(channel->joinTimer);
    clock_.cancel(channel->rejoinTimer);
  }
  clock_.cancel(reconnectTimer_);
  clock_.cancel(heartbeatTimer_);
  if (transport_) transport_->close();
}

// The attempt is clamped to 1..4 before indexing: 0 or less gives 1000 ms, 3 gives index 2 and
// 5000 ms, and 7 gives 10000 ms.
int64_t RealtimeSocket::backoffMs(int attempt) {
  static constexpr std::array<int64_t, 4> steps{1'000, 2'000, 5'000, 10'000};
  return steps[std::clamp(attempt, 1, static_cast<int>(steps.size())) - 1];
}

std::string RealtimeSocket::nextRef() {
  return std::to_string(++refCounter_);
}

// Two channels with the same name share a topic; the lowest id wins.
RealtimeSocket::Channel* RealtimeSocket::channelByTopic(const std::string& topic) {
  for (auto& [id, channel] : channels_) {
    if (channel->topic == topic) return channel.get();
  }
  return nullptr;
}

// Frames are dropped while not connected and nothing is queued, since onOpened rejoins every
// channel.
void RealtimeSocket::sendFrame(const std::string& topic, const std::string& event, const json& payload,
                               const std::string& ref, const std::optional<std::string>& joinRef) {
  if (!connected()) return;
  // Protocol 2.0.0, the current clients' default: [join_ref, ref, topic, event, payload].
  const json frame = json::array({joinRef ? json(*joinRef) : json(nullptr), ref, topic, event, payload});
  transport_->send(frame.dump());
}

// The channel is stored before joining so that later events find it. A transport that is still
// opening, or a pending reconnect, will join it in onOpened, so only the idle case calls connect.
RealtimeSocket::ChannelId RealtimeSocket::subscribe(ChannelSpec spec) {
  auto channel = std::make_unique<Channel>();
  channel->id = nextChannel_++;
  channel->topic = "realtime:" + spec.name;
  channel->spec = std::move(spec);
  Channel& added = *channel;
  channels_.emplace(added.id, std::move(channel));
  if (connected()) {
    join(added);
  } else if (!transport_ && reconnectTimer_ == 0) {
    connect();
  }
  return added.id;
}

// Timers are cancelled first so that no timeout fires for the erased id; phx_leave is sent only if
// a join was started.
void RealtimeSocket::unsubscribe(ChannelId id) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  Channel& channel = *it->second;
  clock_.cancel(channel.joinTimer);
  clock_.cancel(channel.rejoinTimer);
  if (channel.state != Channel::State::Closed) {
    sendFrame(channel.topic, "phx_leave", json::object(), nextRef(), channel.joinRef);
  }
  channels_.erase(it);
  // Nothing left to hear: no socket kept open, no reconnect attempts.
  if (channels_.empty()) dropConnection();
}

void RealtimeSocket::setAccessToken(std::string token) {
  accessToken_ = std::move(token);
  // A sign-out clears the token; its channels are left by their owner.
  if (accessToken_.empty()) return;
  for (auto& [id, channel] : channels_) {
    // Channels still joining are skipped; their next join carries the new token.
    if (channel->state != Channel::State::Joined) continue;
    sendFrame(channel->topic, "access_token", {{"access_token", accessToken_}}, nextRef(), channel->joinRef);
  }
}

// reconnectTimer_ is cleared because this may run as that timer's callback, and subscribe reads it
// to avoid starting a second connection.
void RealtimeSocket::connect() {
  reconnectTimer_ = 0;
  transport_ = makeTransport_();
  open_ = false;
  // Events of an older transport must not reach this connection.
  RealtimeTransport* current = transport_.get();
  std::weak_ptr<int> alive = alive_;
  // alive_ dies with the socket, so the weak copy expires and the handlers stop. Comparing the
  // transport pointer drops events from any transport replaced since.
  auto live = [this, alive, current] { return !alive.expired() && transport_.get() == current; };
  transport_->open({
      [this, live] {
        if (live()) onOpened();
      },
      [this, live](const std::string& text) {
        if (live()) onMessage(text);
      },
      [this, live] {
        if (live()) onClosed();
      },
  });
}

// Resets the reconnect back-off and any stale heartbeat, then joins every channel; join cancels a
// pending rejoin timer.
void RealtimeSocket::onOpened() {
  open_ = true;
  reconnectAttempts_ = 0;
  pendingHeartbeat_.reset();
  heartbeatTimer_ = clock_.schedule(kHeartbeatMs, [this] { heartbeat(); });
  for (auto& [id, channel] : channels_) join(*channel);
}

void RealtimeSocket::heartbeat() {
  heartbeatTimer_ = 0;
  // Only one heartbeat is outstanding at a time. onMessage clears it on a matching reply, so
  // finding it still set a full kHeartbeatMs later means no answer came.
  if (pendingHeartbeat_) {
    // The last one was never answered: the socket is stalled.
    onClosed();
    return;
  }
  pendingHeartbeat_ = nextRef();
  sendFrame("phoenix", "heartbeat", json::object(), *pendingHeartbeat_, std::nullopt);
  heartbeatTimer_ = clock_.schedule(kHeartbeatMs, [this] { heartbeat(); });
}

// Resets all connection timers and the heartbeat state so that nothing acts on the next transport;
// setting open_ false makes connected() false at once.
void RealtimeSocket::dropConnection() {
  clock_.cancel(heartbeatTimer_);
  clock_.cancel(reconnectTimer_);
  heartbeatTimer_ = reconnectTimer_ = 0;
  pendingHeartbeat_.reset();
  open_ = false;
  if (auto transport = std::move(transport_)) {
    transport->close();
    // Destroyed later: this may run inside one of its own handlers.
    std::shared_ptr<RealtimeTransport> retired(std::move(transport));
    // The empty callback holds the last reference, so the transport is destroyed when the clock
    // lets go of it.
    clock_.schedule(0, [retired] {});
  }
}

// Every channel becomes Closed so that onOpened joins it afresh; only channels that were joining
// or joined get ChannelError. The back-off grows with each close that has no open between: the
// third in a row gives attempt 3, which is 5000 ms.
void RealtimeSocket::onClosed() {
  dropConnection();
  std::vector<ChannelId> wereActive;
  for (auto& [id, channel] : channels_) {
    clock_.cancel(channel->joinTimer);
    clock_.cancel(channel->rejoinTimer);
    channel->joinTimer = channel->rejoinTimer = 0;
    if (channel->state != Channel::State::Closed) wereActive.push_back(id);
    channel->state = Channel::State::Closed;
  }
  if (!channels_.empty()) {
    reconnectTimer_ = clock_.schedule(backoffMs(++reconnectAttempts_), [this] { connect(); });
  }
  // Handlers may unsubscribe, so each channel is looked up again.
  for (ChannelId id : wereActive) {
    if (auto it = channels_.find(id); it != channels_.end())
      setStatus(*it->second, ChannelStatus::ChannelError);
  }
}

// A fresh joinRef serves as both ref and join_ref. onReply therefore accepts only this join's
// reply, and onMessage drops frames tagged with older refs.
void RealtimeSocket::join(Channel& channel) {
  clock_.cancel(channel.rejoinTimer);
  channel.rejoinTimer = 0;
  channel.state = Channel::State::Joining;
  channel.subscribedReported = false;
  channel.joinRef = nextRef();
  sendFrame(channel.topic, "phx_join", joinPayload(channel.spec, accessToken_), channel.joinRef,
            channel.joinRef);
  const ChannelId id = channel.id;
  // The channel is looked up by id because it may be gone. On timeout it reports TimedOut and
  // backs off.
  channel.joinTimer = clock_.schedule(kJoinTimeoutMs, [this, id] {
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    it->second->joinTimer = 0;
    setStatus(*it->second, ChannelStatus::TimedOut);
    scheduleRejoin(*it->second);
  });
}

// Closed makes onMessage ignore the channel's frames until the next join. Across calls the waits
// grow 1, 2, 5, then 10 s, until an ok reply resets rejoinAttempts.
void RealtimeSocket::scheduleRejoin(Channel& channel) {
  clock_.cancel(channel.joinTimer);
  clock_.cancel(channel.rejoinTimer);
  channel.joinTimer = 0;
  channel.state = Channel::State::Closed;
  const ChannelId id = channel.id;
  channel.rejoinTimer = clock_.schedule(backoffMs(++channel.rejoinAttempts), [this, id] {
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    it->second->rejoinTimer = 0;
    if (connected()) join(*it->second);  // else the reconnect rejoins it
  });
}

void RealtimeSocket::setStatus(Channel& channel, ChannelStatus status) {
  // A copy: the handler may unsubscribe this very channel.
  auto handler = channel.spec.onStatus;
  if (handler) handler(status);
}

void RealtimeSocket::onMessage(const std::string& text) {
  json frame;
  try {
    // Bounded before anything is built: a frame comes from the network.
    frame = models::readJsonText(text, kMaxFrameDepth);
  } catch (...) {
    log::error("realtime", "unreadable frame dropped", describeError(std::current_exception()));
    return;
  }
  if (!frame.is_array() || frame.size() != 5) return;
  const std::string joinRef = textOf(frame[0]);
  const std::string ref = textOf(frame[1]);
  const std::string topic = textOf(frame[2]);
  const std::string event = textOf(frame[3]);
  const json payload = frame[4].is_object() ? frame[4] : json::object();
  if (topic == "phoenix") {
    // Only a reply to the outstanding heartbeat clears it; a late reply to an earlier one does
    // nothing.
    if (event == "phx_reply" && pendingHeartbeat_ == ref) pendingHeartbeat_.reset();
    return;
  }
  Channel* channel = channelByTopic(topic);
  if (!channel || channel->state == Channel::State::Closed) return;
  if (!joinRef.empty() && joinRef != channel->joinRef) return;  // meant for an earlier join
  if (event == "phx_reply") {
    onReply(*channel, ref, payload);
  } else if (event == "system") {
    if (textField(payload, "status") == "ok") {
      // Repeated ok system messages within one join report Subscribed only once.
      if (!channel->subscribedReported) {
        channel->subscribedReported = true;
        setStatus(*channel, ChannelStatus::Subscribed);
      }
    } else {
      setStatus(*channel, ChannelStatus::ChannelError);
      // A fresh lookup that returns the same pointer shows the handler did not unsubscribe.
      if (channelByTopic(topic) == channel) scheduleRejoin(*channel);
    }
  } else if (event == "postgres_changes") {
    // Changes that arrive before the ok join reply are dropped.
    if (channel->state == Channel::State::Joined) dispatchChange(*channel, objectField(payload, "data"));
  } else if (event == "phx_error" || event == "phx_close") {
    setStatus(*channel, ChannelStatus::ChannelError);
    if (channelByTopic(topic) == channel) scheduleRejoin(*channel);
  }
}

// Replies to other refs, such as access_token or phx_leave, are ignored. An ok reply marks the
// channel Joined and resets the rejoin back-off. Anything else reports ChannelError and rejoins if
// the channel survives the handler, found again by its copied topic.
void RealtimeSocket::onReply(Channel& channel, const std::string& ref, const json& payload) {
  if (ref != channel.joinRef) return;
  clock_.cancel(channel.joinTimer);
  channel.joinTimer = 0;
  if (textField(payload, "status") == "ok") {
    channel.state = Channel::State::Joined;
    channel.rejoinAttempts = 0;
    return;
  }
  const std::string topic = channel.topic;
  setStatus(channel, ChannelStatus::ChannelError);
  if (Channel* still = channelByTopic(topic)) scheduleRejoin(*still);
}

// Only table and schema are matched against the filters; event and row filter are not checked
// here. Missing fields read as empty text or empty objects.
void RealtimeSocket::dispatchChange(Channel& channel, const json& data) {
  PostgresChange change;
  change.type = textField(data, "type");
  change.schema = textField(data, "schema");
  change.table = textField(data, "table");
  change.record = objectField(data, "record");
  change.oldRecord = objectField(data, "old_record");
  const bool wanted = std::any_of(
      channel.spec.changes.begin(), channel.spec.changes.end(),
      [&](const ChangeFilter& f) { return f.table == change.table && f.schema == change.schema; });
  if (!wanted) return;
  auto handler = channel.spec.onChange;
  if (handler) handler(change);
}

}  // namespace tamlo::realtime
