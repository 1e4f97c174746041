/*
 * Serves the realtime websocket. onRequest checks apikey and vsn before the upgrade, onWebsocket
 * registers a Socket owned by sockets_ under its id, and handleFrame answers heartbeats, joins,
 * token refreshes and leaves. ChangeFeed batches reach enqueue(), which appends matching changes
 * to each joined channel's backlog; pump() groups channels by role and claims into rights checks
 * run through the pool, and checked() sends the rows the database reports visible. All output
 * passes through send(), a per-socket queue flushed as the kernel drains it, with per-socket and
 * total byte bounds that drop the slowest sockets. Slices find their channel again by socket id,
 * topic and join serial, so results for a gone or rejoined channel are dropped.
 */
#include "realtime_server.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "jwt.h"
#include "log.h"
#include "realtime_frame_guard.h"

namespace tamlo::server::realtime {

namespace {

// What the kernel may hold unsent for one socket before frames wait in its queue.
constexpr std::size_t kKernelSlack = 256u * 1024u;
// The retry interval for sockets whose queue had to wait for the kernel.
constexpr guint kFlushMs = 10;
// Subscribers whose rights one transaction checks.
constexpr std::size_t kChecksPerJob = 32;
// Rows of one channel's backlog that one check judges: a heavy backlog moves
// on in rounds, each short, so the others' checks that share a round with it
// wait little.
constexpr std::size_t kRowsPerCheck = 500;
// Channels one socket may hold joined at once.
constexpr std::size_t kChannelsPerSocket = 100;

// Takes the JSON array imagesOf builds; runChecks reads the first column of each returned row as
// an "i" index into that array.
constexpr const char* kVisible = "select internal.realtime_visible_rows($1::jsonb)";

// The changes one subscriber's check judges: [{"i": index, "t": table, "r": row image}].
std::string imagesOf(const std::vector<const Change*>& changes) {
  // "i" is the position in this list, which runChecks maps back to a seq: two changes give
  // [{"i":0,...},{"i":1,...}]. imageText is spliced in as it stands.
  std::string rows = "[";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) rows += ',';
    rows += R"({"i":)" + std::to_string(i) + R"(,"t":)" + nlohmann::json(changes[i]->table).dump() +
            R"(,"r":)" + changes[i]->imageText + "}";
  }
  return rows + "]";
}

// Reads the bytes still waiting in the kernel's send queue. No TCP socket or a failed ioctl counts
// as 0, so flush then never waits on the kernel.
std::size_t unsentBytes(GSocket* tcp) {
  int n = 0;
  if (tcp == nullptr || ioctl(g_socket_get_fd(tcp), SIOCOUTQ, &n) != 0) return 0;
  return static_cast<std::size_t>(std::max(n, 0));
}

// Channels whose role and claims text are equal share one rights check.
std::string claimsKey(const Caller& caller) {
  return caller.role + "\n" + caller.claimsText;
}

std::string stringField(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() ? *it : nlohmann::json(nullptr);
}

}  // namespace

// The feed's sink hands every batch straight to enqueue.
RealtimeServer::RealtimeServer(const Config& config, PgPool& pool, std::string anonKey,
                               std::string serviceKey, SocketLookup socketOf)
    : config_(config),
      pool_(pool),
      anonKey_(std::move(anonKey)),
      serviceKey_(std::move(serviceKey)),
      socketOf_(std::move(socketOf)),
      feed_(config.databaseUrl, pool, [this](std::vector<Change> batch) { enqueue(std::move(batch)); }) {}

// forget erases the socket it is given, so the loop takes the first entry each time until the map
// is empty.
RealtimeServer::~RealtimeServer() {
  *alive_ = false;
  if (sweepTimer_ != 0) g_source_remove(sweepTimer_);
  if (flushTimer_ != 0) g_source_remove(flushTimer_);
  while (!sockets_.empty()) forget(*sockets_.begin()->second);
}

void RealtimeServer::attach(SoupServer* server) {
  // Both handlers share the path: the plain one answers the upgrade request, the websocket one
  // takes the resulting connection.
  soup_server_add_handler(server, kPath, &RealtimeServer::onRequest, this, nullptr);
  soup_server_add_websocket_handler(server, kPath, nullptr, nullptr, &RealtimeServer::onWebsocket, this,
                                    nullptr);
}

std::optional<std::string> RealtimeServer::start() {
  if (auto err = feed_.start()) return err;
  // The sweep runs every quarter of the heartbeat timeout, kept between 25 ms and 1 s: 60000 ms
  // gives 15000, clamped to 1000; 40 ms gives 10, raised to 25.
  const int every = std::clamp(config_.realtimeHeartbeatTimeoutMs / 4, 25, 1000);
  sweepTimer_ = g_timeout_add(static_cast<guint>(every), &RealtimeServer::onSweep, this);
  return std::nullopt;
}

// Runs before the upgrade: a wrong key answers here and the upgrade never happens.
void RealtimeServer::onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                               gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  const char* apikey =
      query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "apikey")) : nullptr;
  if (!sameSecret(self->anonKey_, apikey) && !sameSecret(self->serviceKey_, apikey)) {
    respondText(msg, 401, R"({"message":"Invalid API key"})");
    return;
  }
  // An unknown vsn is answered with 400 here instead of being closed later on the websocket.
  if (!serializerFor(query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "vsn"))
                                      : nullptr)) {
    respondText(msg, 400, R"({"message":"unsupported protocol version"})");
    return;
  }
  // Every other answer closes its connection; this one turns into a websocket.
  soup_message_headers_remove(soup_server_message_get_response_headers(msg), "Connection");
}

void RealtimeServer::onWebsocket(SoupServer*, SoupServerMessage* msg, const char*,
                                 SoupWebsocketConnection* ws, gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  auto socket = std::make_unique<Socket>();
  // Ids only grow, so a stale id in a Slice or a deferred drop cannot name a newer socket.
  socket->id = self->nextSocket_++;
  socket->ws = SOUP_WEBSOCKET_CONNECTION(g_object_ref(ws));
  // The TCP socket may be unknown; then unsentBytes reads 0 and drop skips the shutdown.
  if (GSocket* tcp = self->socketOf_(soup_server_message_get_remote_address(msg)))
    socket->tcp = G_SOCKET(g_object_ref(tcp));
  // The query is parsed again because this callback does not receive the query table onRequest
  // got.
  if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) {
    if (GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      if (const auto* key = static_cast<const char*>(g_hash_table_lookup(params, "apikey")))
        socket->apikey = key;
      socket->serializer = serializerFor(static_cast<const char*>(g_hash_table_lookup(params, "vsn")))
                               .value_or(Serializer::V1);
      g_hash_table_unref(params);
    }
  }
  // Starts the silence clock, so a socket that never sends is dropped after the heartbeat timeout.
  socket->lastHeard = g_get_monotonic_time();
  // Liveness rests on the client's heartbeats; libsoup sends no pings of its own.
  soup_websocket_connection_set_keepalive_interval(ws, 0);
  soup_websocket_connection_set_max_incoming_payload_size(ws, kMessageBytes);
  // Both handler ids are kept so forget can disconnect them.
  socket->messageHandler = g_signal_connect(ws, "message", G_CALLBACK(&RealtimeServer::onMessage), self);
  socket->closedHandler = g_signal_connect(ws, "closed", G_CALLBACK(&RealtimeServer::onClosed), self);
  self->sockets_[socket->id] = std::move(socket);
}

// A linear scan over every open socket.
RealtimeServer::Socket* RealtimeServer::socketFor(SoupWebsocketConnection* ws) {
  for (auto& [id, socket] : sockets_) {
    if (socket->ws == ws) return socket.get();
  }
  return nullptr;
}

void RealtimeServer::onMessage(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  Socket* socket = self->socketFor(ws);
  if (socket == nullptr || socket->dropping) return;
  // Any frame, binary included, counts as a sign of life.
  socket->lastHeard = g_get_monotonic_time();
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  // Parsing without exceptions gives a discarded value for invalid JSON, which readMessage
  // rejects.
  const auto read =
      readMessage(socket->serializer, nlohmann::json::parse(bytes, bytes + size, nullptr, false));
  if (!read) return;  // not ours to answer: Phoenix ignores what it cannot read
  // A JSON type error inside handleFrame is logged and the socket stays open.
  try {
    self->handleFrame(*socket, *read);
  } catch (const nlohmann::json::exception& e) {
    log::line("realtime", std::string("bad frame: ") + e.what());
  }
}

void RealtimeServer::onClosed(SoupWebsocketConnection* ws, gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  if (Socket* socket = self->socketFor(ws)) self->forget(*socket);
}

void RealtimeServer::handleFrame(Socket& socket, const Message& message) {
  const std::string& topic = message.topic;
  const std::string& event = message.event;
  const nlohmann::json& payload = message.payload;
  const nlohmann::json& ref = message.ref;
  const nlohmann::json& joinRef = message.joinRef;
  // A heartbeat is answered only on the phoenix topic, with a null join_ref.
  if (topic == "phoenix" && event == "heartbeat") {
    send(socket, replyOk(socket.serializer, topic, nlohmann::json::object(), ref, nullptr));
    return;
  }
  // A join is accepted for any topic, including one already joined.
  if (event == "phx_join") {
    join(socket, topic, payload.is_object() ? payload : nlohmann::json::object(), ref, joinRef);
    return;
  }
  const auto channel = socket.channels.find(topic);
  // Every remaining event needs the topic joined on this socket.
  if (channel == socket.channels.end()) {
    send(socket, replyError(socket.serializer, topic, "unmatched topic", ref, joinRef));
    return;
  }
  if (event == "access_token") {
    refreshToken(socket, topic, payload.is_object() ? payload : nlohmann::json::object());
  } else if (event == "phx_leave") {
    // The leave is answered with the join_ref stored at join, not the one this frame carried.
    send(socket, replyOk(socket.serializer, topic, nlohmann::json::object(), ref, channel->second.joinRef));
    send(socket, frame(socket.serializer, topic, "phx_close", nlohmann::json::object(), nullptr,
                       channel->second.joinRef));
    socket.channels.erase(channel);
  }
  // Broadcast and presence are not served; their frames are ignored.
}

std::variant<Caller, std::string> RealtimeServer::verify(const Socket& socket, const std::string& token,
                                                         std::int64_t& expiresAt) const {
  // An empty token falls back to the apikey from the connection URL. expiresAt stays 0 without a
  // numeric exp, and onSweep treats 0 as never expiring.
  const JwtResult verified =
      verifyJwt(token.empty() ? socket.apikey : token, config_.jwtSecret, unixSeconds());
  if (!verified.token) {
    return std::string(verified.error == JwtError::Expired ? "Token has expired" : "Invalid token");
  }
  Caller caller;
  caller.role = verified.token->role;
  caller.claimsText = verified.token->claimsText;
  caller.serviceKey = caller.role == "service_role";
  if (caller.role == "authenticated") caller.uid = verified.token->subject;
  const auto exp = verified.token->claims.find("exp");
  expiresAt = exp != verified.token->claims.end() && exp->is_number() ? exp->get<std::int64_t>() : 0;
  return caller;
}

void RealtimeServer::join(Socket& socket, const std::string& topic, const nlohmann::json& payload,
                          const nlohmann::json& ref, const nlohmann::json& joinRef) {
  // Only a new topic counts against the limit, so a socket already holding 100 channels may still
  // rejoin one of them.
  if (!socket.channels.contains(topic) && socket.channels.size() >= kChannelsPerSocket) {
    send(socket, replyError(socket.serializer, topic, "Too many channels", ref, joinRef));
    return;
  }
  Channel channel;
  channel.topic = topic;
  // A client that sends no join_ref has its ref used in its place.
  channel.joinRef = joinRef.is_null() ? ref : joinRef;
  // A fresh serial per join lets channelOf reject check results meant for an earlier join of the
  // same topic.
  channel.serial = nextChannel_++;
  auto verified = verify(socket, stringField(payload, "access_token"), channel.expiresAt);
  if (const auto* reason = std::get_if<std::string>(&verified)) {
    send(socket, replyError(socket.serializer, topic, *reason, ref, joinRef));
    return;
  }
  channel.caller = std::get<Caller>(std::move(verified));
  const nlohmann::json config = field(payload, "config");
  const nlohmann::json changes = config.is_object() ? field(config, "postgres_changes") : nlohmann::json();
  nlohmann::json answer = nlohmann::json::array();
  // The first bad entry rejects the whole join and the channel is not stored; an entry that is not
  // an array counts as no bindings.
  for (const auto& entry : changes.is_array() ? changes : nlohmann::json::array()) {
    Binding binding;
    std::optional<std::string> error = readBinding(entry, binding);
    // Only tables read by the feed at start, those with the capture trigger, may be bound.
    if (!error && !feed_.tables().contains(binding.table))
      error = "table \"" + binding.table + "\" has no realtime changes";
    if (error) {
      send(socket,
           replyError(socket.serializer, topic, "Unable to subscribe to changes: " + *error, ref, joinRef));
      return;
    }
    binding.id = nextBinding_++;
    nlohmann::json shown = {
        {"id", binding.id}, {"event", binding.event}, {"schema", binding.schema}, {"table", binding.table}};
    if (!binding.filterText.empty()) shown["filter"] = binding.filterText;
    answer.push_back(std::move(shown));
    channel.bindings.push_back(std::move(binding));
  }
  const bool subscribes = !channel.bindings.empty();
  // Replacing the channel drops its backlog, and its new serial makes any outstanding check
  // results be ignored.
  socket.channels[topic] = std::move(channel);  // a rejoin replaces the channel
  send(socket, replyOk(socket.serializer, topic, {{"postgres_changes", answer}}, ref, joinRef));
  // The subscribed message follows the reply only when at least one binding was accepted.
  if (subscribes) {
    send(socket, frame(socket.serializer, topic, "system",
                       {{"status", "ok"},
                        {"message", "Subscribed to PostgreSQL"},
                        {"extension", "postgres_changes"},
                        {"channel", channelName(topic)}}));
  }
}

// A bad or expired token closes the channel; a good one replaces the caller, so later rights
// checks run under the new role and claims. handleFrame only calls this for a joined topic, so
// at() finds it.
void RealtimeServer::refreshToken(Socket& socket, const std::string& topic, const nlohmann::json& payload) {
  std::int64_t expiresAt = 0;
  auto verified = verify(socket, stringField(payload, "access_token"), expiresAt);
  if (const auto* reason = std::get_if<std::string>(&verified)) {
    closeChannel(socket, topic, *reason);
    return;
  }
  Channel& channel = socket.channels.at(topic);
  channel.caller = std::get<Caller>(std::move(verified));
  channel.expiresAt = expiresAt;
}

void RealtimeServer::closeChannel(Socket& socket, const std::string& topic, const std::string& reason) {
  const auto it = socket.channels.find(topic);
  if (it == socket.channels.end()) return;
  send(socket, frame(socket.serializer, topic, "system",
                     {{"status", "error"},
                      {"message", reason},
                      {"extension", "system"},
                      {"channel", channelName(topic)}}));
  send(socket,
       frame(socket.serializer, topic, "phx_close", nlohmann::json::object(), nullptr, it->second.joinRef));
  socket.channels.erase(it);
}

// Silent sockets are collected first and dropped after the loop, since drop erases from sockets_;
// expired topics are likewise gathered before closeChannel erases them. With exp 1000 and now 1030
// the message reads "Token has expired 30 seconds ago".
gboolean RealtimeServer::onSweep(gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  // The timeout is in milliseconds and monotonic time in microseconds.
  const gint64 silentSince = g_get_monotonic_time() - gint64{self->config_.realtimeHeartbeatTimeoutMs} * 1000;
  const std::int64_t now = unixSeconds();
  std::vector<std::uint64_t> silent;
  for (auto& [id, socket] : self->sockets_) {
    if (socket->lastHeard < silentSince) {
      silent.push_back(id);
      continue;
    }
    std::vector<std::pair<std::string, std::int64_t>> expired;
    for (const auto& [topic, channel] : socket->channels) {
      if (channel.expiresAt != 0 && channel.expiresAt <= now) expired.emplace_back(topic, channel.expiresAt);
    }
    for (const auto& [topic, exp] : expired) {
      self->closeChannel(*socket, topic, "Token has expired " + std::to_string(now - exp) + " seconds ago");
    }
  }
  for (const auto id : silent) self->drop(id, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "heartbeat timeout");
  return G_SOURCE_CONTINUE;
}

void RealtimeServer::enqueue(std::vector<Change> batch) {
  for (auto& each : batch) {
    // One shared copy of each change serves every backlog it joins; ids list every binding of the
    // channel that matched.
    const auto change = std::make_shared<const Change>(std::move(each));
    for (auto& [id, socket] : sockets_) {
      if (socket->dropping) continue;
      for (auto& [topic, channel] : socket->channels) {
        std::vector<long> ids;
        for (const auto& binding : channel.bindings) {
          if (bindingMatches(binding, change->table, change->type, change->image)) ids.push_back(binding.id);
        }
        if (ids.empty()) continue;
        channel.backlog.push_back(Pending{change, std::move(ids)});
        channel.backlogBytes += change->dataText.size();
      }
    }
  }
  // Limits are checked once the whole batch is in, and resync erases each channel found behind.
  for (auto& [id, socket] : sockets_) {
    std::vector<std::string> behind;
    for (const auto& [topic, channel] : socket->channels) {
      // One change always fits, however large.
      if (channel.backlog.size() > config_.realtimeBacklogChanges ||
          (channel.backlog.size() > 1 && channel.backlogBytes > config_.realtimeQueueBytes))
        behind.push_back(topic);
    }
    for (const auto& topic : behind) resync(*socket, topic);
  }
  pump();
}

// A channel waits while its own check is out (inCheck), so rows of one channel are judged and sent
// in order. service_role channels skip the check and are sent at once. Channels with the same role
// and claims merge into one check, keyed by seq, so a change two such channels share is judged
// once.
void RealtimeServer::pump() {
  std::map<std::string, RightsCheck> checks;
  for (auto& [id, socket] : sockets_) {
    for (auto& [topic, channel] : socket->channels) {
      if (channel.inCheck > 0 || channel.backlog.empty() || socket->dropping) continue;
      if (channel.caller.role == "service_role") {  // reads every row
        for (const auto& pending : channel.backlog)
          send(*socket, changeFrame(socket->serializer, topic, pending.ids, pending.change->dataText));
        channel.backlog.clear();
        channel.backlogBytes = 0;
        continue;
      }
      // At most 500 rows of this channel go into one round; the rest wait for the next pump.
      channel.inCheck = std::min(channel.backlog.size(), kRowsPerCheck);
      auto& check = checks[claimsKey(channel.caller)];
      check.caller = channel.caller;
      for (std::size_t k = 0; k < channel.inCheck; ++k) {
        const auto& change = channel.backlog[k].change;
        check.changes.emplace(change->seq, change);
      }
      // The slice records where the verdicts go and how many rows from the front of the backlog
      // they cover.
      check.slices.push_back(Slice{id, topic, channel.serial, channel.inCheck});
    }
  }
  if (!checks.empty()) runChecks(std::move(checks));
}

void RealtimeServer::runChecks(std::map<std::string, RightsCheck> checks) {
  // Several subscribers' checks share one transaction (one round trip): each
  // sets its own role and claims before its query. A heavy check gets one of
  // its own, so light ones never wait on it.
  std::vector<std::shared_ptr<std::vector<RightsCheck>>> jobs;
  std::size_t rows = 0;
  for (auto& [key, check] : checks) {
    // A new job starts at 32 checks or when the next check would push the job past 500 rows:
    // checks of 300, 300 and 100 rows give jobs [300] and [300, 100].
    if (jobs.empty() || jobs.back()->size() == kChecksPerJob || rows + check.changes.size() > kRowsPerCheck) {
      jobs.push_back(std::make_shared<std::vector<RightsCheck>>());
      rows = 0;
    }
    rows += check.changes.size();
    jobs.back()->push_back(std::move(check));
  }
  std::weak_ptr<bool> alive = alive_;
  for (auto& job : jobs) {
    std::vector<PgStatement> statements;
    for (const auto& check : *job) {
      std::vector<const Change*> changes;
      for (const auto& [seq, change] : check.changes) changes.push_back(change.get());
      // Each check adds two statements, the caller setup and then its visibility query, so check
      // k's rows come back in result 2k + 1.
      statements.push_back(callerSetup(check.caller));
      statements.push_back(PgStatement{kVisible, {imagesOf(changes)}});
    }
    // The callback holds the job, so the checks outlive this call until their results are handled.
    pool_.run("", std::move(statements), [this, alive, job](PgOutcome outcome) {
      if (alive.expired()) return;
      if (outcome.error) {
        // Nothing is sent on a failed check: better a missed change than a leaked row.
        log::line("realtime", "rights check failed: " + outcome.error->message);
      }
      for (std::size_t k = 0; k < job->size(); ++k) {
        const RightsCheck& check = (*job)[k];
        std::set<std::int64_t> allowed;
        if (!outcome.error) {
          std::vector<std::int64_t> numbers;
          // Both this loop and imagesOf walk the same seq-ordered map, so index i names the i-th
          // seq: with seqs 7, 9 and 12, index 1 is seq 9.
          for (const auto& [seq, change] : check.changes) numbers.push_back(seq);
          PGresult* r = outcome.results.at(2 * k + 1).get();
          for (int row = 0; row < PQntuples(r); ++row)
            allowed.insert(numbers.at(std::stoul(PQgetvalue(r, row, 0))));
        }
        // After a failure allowed is empty, so each slice is popped with nothing sent.
        for (const auto& slice : check.slices) checked(slice, allowed);
      }
      // Pumps again so the rest of a long backlog and channels that had a check out get their next
      // round.
      pump();
    });
  }
}

RealtimeServer::Channel* RealtimeServer::channelOf(const Slice& slice) {
  const auto socket = sockets_.find(slice.socket);
  if (socket == sockets_.end()) return nullptr;
  const auto channel = socket->second->channels.find(slice.topic);
  if (channel == socket->second->channels.end() || channel->second.serial != slice.serial) return nullptr;
  return &channel->second;
}

// The backlog only grows at the back while its check is out, so the first slice.count entries are
// exactly the judged ones; each is popped, sent only if allowed.
void RealtimeServer::checked(const Slice& slice, const std::set<std::int64_t>& allowed) {
  Channel* channel = channelOf(slice);
  if (channel == nullptr) return;  // gone, or joined anew meanwhile
  Socket& socket = *sockets_.at(slice.socket);
  for (std::size_t k = 0; k < slice.count && !channel->backlog.empty(); ++k) {
    const Pending& pending = channel->backlog.front();
    if (allowed.contains(pending.change->seq)) {
      send(socket, changeFrame(socket.serializer, slice.topic, pending.ids, pending.change->dataText));
    }
    channel->backlogBytes -= pending.change->dataText.size();
    channel->backlog.pop_front();
  }
  // Lets pump pick this channel up again.
  channel->inCheck = 0;
}

void RealtimeServer::resync(Socket& socket, const std::string& topic) {
  const auto it = socket.channels.find(topic);
  if (it == socket.channels.end()) return;
  log::line("realtime", "a channel fell too far behind: its backlog is dropped");
  // Phoenix clients join a channel again after phx_error; a fresh join is
  // where the app reads what it missed.
  send(socket, frame(socket.serializer, topic, "system",
                     {{"status", "error"},
                      {"message", "Too many changes waiting: join again to catch up"},
                      {"extension", "postgres_changes"},
                      {"channel", channelName(topic)}}));
  // phx_error carries the join ref as both ref and join_ref.
  send(socket, frame(socket.serializer, topic, "phx_error", nlohmann::json::object(), it->second.joinRef,
                     it->second.joinRef));
  socket.channels.erase(it);
}

// dropLater only marks and schedules, so send never erases from sockets_ under a caller that is
// iterating it; after the mark, everything sent to the socket is discarded.
void RealtimeServer::send(Socket& socket, std::string text) {
  if (socket.dropping) return;
  socket.queued += text.size();
  totalQueued_ += text.size();
  socket.queue.push_back(std::move(text));
  flush(socket);
  if (socket.queued > config_.realtimeQueueBytes)
    dropLater(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too slow");
  // Many slow readers, each under its own bound, must not add up without end:
  // the slowest goes first.
  while (totalQueued_ > config_.realtimeTotalQueueBytes) {
    Socket* slowest = nullptr;
    for (auto& [id, each] : sockets_)
      if (!each->dropping && (!slowest || each->queued > slowest->queued)) slowest = each.get();
    // Each dropLater takes its socket's bytes off the total, so the loop ends once the total fits
    // or no undropped socket holds any bytes.
    if (!slowest || slowest->queued == 0) break;
    dropLater(*slowest, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too slow while the server is full");
  }
}

void RealtimeServer::flush(Socket& socket) {
  std::size_t handed = 0;
  // One call hands at most about 256 KiB, and only while the kernel holds less than that unsent. A
  // frame is counted as handed even when the connection is no longer open, so it is simply
  // discarded.
  while (!socket.queue.empty() && handed < kKernelSlack && unsentBytes(socket.tcp) < kKernelSlack) {
    std::string& text = socket.queue.front();
    if (soup_websocket_connection_get_state(socket.ws) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(socket.ws, text.c_str());
    handed += text.size();
    socket.queued -= text.size();
    totalQueued_ -= text.size();
    socket.queue.pop_front();
  }
  // One timer serves every socket with a waiting queue.
  if (!socket.queue.empty() && flushTimer_ == 0)
    flushTimer_ = g_timeout_add(kFlushMs, &RealtimeServer::onFlush, this);
}

// Retries every waiting socket and removes itself once none has anything left.
gboolean RealtimeServer::onFlush(gpointer data) {
  auto* self = static_cast<RealtimeServer*>(data);
  bool waiting = false;
  for (auto& [id, socket] : self->sockets_) {
    if (socket->queue.empty() || socket->dropping) continue;
    self->flush(*socket);
    waiting = waiting || !socket->queue.empty();
  }
  if (waiting) return G_SOURCE_CONTINUE;
  self->flushTimer_ = 0;
  return G_SOURCE_REMOVE;
}

// The queue is emptied at once so the total bound frees up now; the socket itself is dropped from
// an idle callback, after the current call chain returns. The weak alive flag skips the drop if
// the server is gone, and the destroy notify frees the task either way.
void RealtimeServer::dropLater(Socket& socket, gushort code, std::string reason) {
  socket.dropping = true;
  socket.queue.clear();
  totalQueued_ -= socket.queued;
  socket.queued = 0;
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t id = socket.id;
  auto* task = new std::function<void()>([this, alive, id, code, reason] {
    if (!alive.expired()) drop(id, code, reason);
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer f) {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      },
      task, +[](gpointer f) { delete static_cast<std::function<void()>*>(f); });
}

void RealtimeServer::drop(std::uint64_t id, gushort code, const std::string& reason) {
  const auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  // Extra references keep the connection and TCP socket alive after forget releases the socket's
  // own.
  SoupWebsocketConnection* ws = SOUP_WEBSOCKET_CONNECTION(g_object_ref(it->second->ws));
  GSocket* tcp = it->second->tcp != nullptr ? G_SOCKET(g_object_ref(it->second->tcp)) : nullptr;
  forget(*it->second);
  log::line("realtime", "closing a socket: " + reason);
  if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(ws, code, reason.c_str());
  // A peer that stopped reading never answers the close: end the connection now.
  if (tcp != nullptr) {
    // Shutting down both directions ends the connection even if the close handshake never
    // completes.
    g_socket_shutdown(tcp, TRUE, TRUE, nullptr);
    g_object_unref(tcp);
  }
  g_object_unref(ws);
}

// Disconnecting the handlers first means the close that drop sends next never reaches onClosed and
// forget for the same socket.
void RealtimeServer::forget(Socket& socket) {
  totalQueued_ -= socket.queued;
  g_signal_handler_disconnect(socket.ws, socket.messageHandler);
  g_signal_handler_disconnect(socket.ws, socket.closedHandler);
  g_object_unref(socket.ws);
  if (socket.tcp != nullptr) g_object_unref(socket.tcp);
  sockets_.erase(socket.id);  // `socket` is gone from here on
}

}  // namespace tamlo::server::realtime
