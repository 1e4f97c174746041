/*
 * Provides a test-side realtime websocket client plus helpers that speak the websocket protocol by
 * hand over plain sockets. RealtimeClient owns a reference to a GLib main context and connects
 * through libsoup. Each incoming frame is buffered with its arrival time in inbox_, and join, take
 * and nextChange pump the context until a matching frame arrives, the socket closes, or time runs
 * out. With vsn "2.0.0" the wire carries five-element arrays, which are converted to and from
 * objects with join_ref, ref, topic, event and payload keys, so callers always work with objects.
 * The free functions build the upgrade request, mask client frames, read text frames and leave a
 * join pending on a socket with a small receive buffer.
 */
#include "realtime_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/backend/own_server.h"

namespace tamlo::server::testing {

// A null context means the default one; it is referenced in both cases, so the destructor's unref
// always balances.
RealtimeClient::RealtimeClient(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context)
                                  : g_main_context_ref(g_main_context_default())) {}

// Signal handlers are disconnected first, so no message or closed callback reaches this object
// while it is being torn down; the connection is closed only if it is still open.
RealtimeClient::~RealtimeClient() {
  if (ws_ != nullptr) {
    g_signal_handlers_disconnect_by_data(ws_, this);
    if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(ws_);
  }
  if (session_ != nullptr) g_object_unref(session_);
  g_main_context_unref(context_);
}

// Returns true as soon as done() holds and false once the deadline passes; ms is turned into
// microseconds for the monotonic clock, for example 5000 ms becomes 5,000,000.
bool RealtimeClient::runUntil(const std::function<bool()>& done, int ms) {
  const gint64 deadline = g_get_monotonic_time() + gint64{ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // Never blocks past the deadline: a short timer wakes the iteration.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(
        tick, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

bool RealtimeClient::connect(const std::string& baseUrl, const std::string& apikey, const std::string& vsn) {
  arrays_ = vsn == "2.0.0";
  // The context is pushed as the thread default while connecting, so libsoup dispatches its async
  // completion on context_, which runUntil pumps; it is popped again once the wait ends.
  g_main_context_push_thread_default(context_);
  session_ = soup_session_new();
  std::string url = baseUrl;
  url.replace(0, url.find(':'), "ws");
  gchar* key = g_uri_escape_string(apikey.c_str(), nullptr, FALSE);
  url += "/realtime/v1/websocket?apikey=" + std::string(key) + "&vsn=" + vsn;
  g_free(key);
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  bool finished = false;
  // The completion callback writes ws_ and sets the flag on the stack, and runUntil waits up to 5
  // seconds for it.
  struct Done {
    RealtimeClient* self;
    bool* finished;
  } done{this, &finished};
  soup_session_websocket_connect_async(
      session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        d->self->ws_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        *d->finished = true;
      },
      &done);
  runUntil([&] { return finished; }, 5000);
  g_object_unref(msg);
  g_main_context_pop_thread_default(context_);
  // A failed or unfinished handshake leaves ws_ null, so connect returns false.
  if (ws_ == nullptr) return false;
  // libsoup treats a limit of 0 as no limit, so large change payloads are not rejected.
  soup_websocket_connection_set_max_incoming_payload_size(ws_, 0);
  g_signal_connect(ws_, "message", G_CALLBACK(&RealtimeClient::onMessage), this);
  g_signal_connect(ws_, "closed", G_CALLBACK(&RealtimeClient::onClosed), this);
  return true;
}

// Parses each text frame. In array mode a frame must be a five-element array and is turned into an
// object; otherwise it must be an object. Any other shape is kept, wrapped under "unexpected".
void RealtimeClient::onMessage(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  auto* self = static_cast<RealtimeClient*>(data);
  nlohmann::json frame = nlohmann::json::parse(bytes, bytes + size);
  const bool expected = self->arrays_ ? frame.is_array() && frame.size() == 5 : frame.is_object();
  if (!expected) {
    frame = {{"unexpected", frame}};
  } else if (self->arrays_) {
    frame = {{"join_ref", frame[0]},
             {"ref", frame[1]},
             {"topic", frame[2]},
             {"event", frame[3]},
             {"payload", frame[4]}};
  }
  // The arrival time is stored with each frame and handed out through take's arrivedAt.
  self->inbox_.emplace_back(std::move(frame), g_get_monotonic_time());
}

void RealtimeClient::onClosed(SoupWebsocketConnection*, gpointer data) {
  static_cast<RealtimeClient*>(data)->closed_ = true;
}

// In array mode the object's keys are laid out in the fixed order join_ref, ref, topic, event,
// payload, and absent keys become null.
void RealtimeClient::send(const nlohmann::json& frame) {
  const auto field = [&](const char* key) { return frame.contains(key) ? frame[key] : nlohmann::json(); };
  const nlohmann::json wire = arrays_
                                  ? nlohmann::json::array({field("join_ref"), field("ref"), field("topic"),
                                                           field("event"), field("payload")})
                                  : frame;
  soup_websocket_connection_send_text(ws_, wire.dump().c_str());
}

// Each join takes the next ref_ value as both ref and join_ref, asks the server not to echo the
// client's own broadcasts, adds access_token only when one is given, and then waits for the
// phx_reply with that ref.
std::optional<nlohmann::json> RealtimeClient::join(const std::string& topic, const nlohmann::json& changes,
                                                   const std::string& token) {
  const std::string ref = std::to_string(++ref_);
  nlohmann::json payload = {{"config", {{"broadcast", {{"self", false}}}, {"postgres_changes", changes}}}};
  if (!token.empty()) payload["access_token"] = token;
  send({{"topic", topic}, {"event", "phx_join"}, {"payload", payload}, {"ref", ref}, {"join_ref", ref}});
  return take([&](const nlohmann::json& f) { return f["event"] == "phx_reply" && f["ref"] == ref; });
}

// Scans the inbox oldest first and removes only the first match, leaving the other frames for
// later calls. The wait also ends early when the socket closes, in which case nullopt is returned
// unless a match was already buffered.
std::optional<nlohmann::json> RealtimeClient::take(const std::function<bool(const nlohmann::json&)>& match,
                                                   int ms, gint64* arrivedAt) {
  std::optional<nlohmann::json> found;
  runUntil(
      [&] {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
          if (!match(it->first)) continue;
          found = std::move(it->first);
          if (arrivedAt != nullptr) *arrivedAt = it->second;
          inbox_.erase(it);
          return true;
        }
        return closed_;
      },
      ms);
  return found;
}

// Takes the oldest postgres_changes frame for this topic.
std::optional<nlohmann::json> RealtimeClient::nextChange(const std::string& topic, int ms) {
  return take(
      [&](const nlohmann::json& f) { return f["event"] == "postgres_changes" && f["topic"] == topic; }, ms);
}

bool RealtimeClient::waitClosed(int ms) {
  return runUntil([&] { return closed_; }, ms);
}

namespace {

// Builds a fixed upgrade request for protocol version 1.0.0; the apikey is inserted as given,
// without escaping.
std::string upgradeHead(const std::string& apikey) {
  return "GET /realtime/v1/websocket?apikey=" + apikey +
         "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Keeps calling recv until size bytes arrive; an error or the peer closing (n == 0) returns false.
bool recvAll(int fd, char* out, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = recv(fd, out + at, size - at, 0);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Builds a client frame: the FIN bit and opcode, then a length byte with the mask bit set.
// Payloads under 126 bytes fit in 7 bits; up to 65535 bytes use 126 plus two big-endian bytes, so
// 300 bytes gives 0xFE, 0x01, 0x2C; larger ones use 127 plus eight bytes. A fixed four-byte mask
// key follows, and each payload byte is XORed with mask[i % 4].
std::string maskedFrame(int opcode, bool fin, const std::string& payload) {
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

// Reads whole frames and returns the payload of the first text frame (opcode 1); frames with any
// other opcode, continuations included, are read and dropped. The length is decoded as in
// maskedFrame, without unmasking, and any short read returns an empty string.
std::string readTextFrame(int fd) {
  for (;;) {
    unsigned char head[2];
    if (!recvAll(fd, reinterpret_cast<char*>(head), 2)) return {};
    std::uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
      unsigned char extended[8];
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (!recvAll(fd, reinterpret_cast<char*>(extended), bytes)) return {};
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
    }
    std::string payload(length, '\0');
    if (!recvAll(fd, payload.data(), payload.size())) return {};
    if ((head[0] & 0x0f) == 1) return payload;
  }
}

// Returns a socket that has completed the upgrade, or -1 if connecting, sending or the 101 status
// fails.
int rawWebsocket(int port, const std::string& apikey, const std::string& from) {
  const int fd = connectTo(port, from);
  if (fd < 0) return -1;
  if (!sendAll(fd, upgradeHead(apikey))) {
    close(fd);
    return -1;
  }
  // Reads the answer's head to its blank line and no further.
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  if (head.find(" 101 ") == std::string::npos) {
    close(fd);
    return -1;
  }
  return fd;
}

int stalledJoin(int port, const std::string& apikey, const std::string& topic, const nlohmann::json& changes,
                const std::string& token) {
  // Sets a 4096-byte receive buffer before connecting, then connects to loopback on the given
  // port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // A 5-second receive timeout keeps the status-line read from blocking forever.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!sendAll(fd, upgradeHead(apikey)) || statusLine(fd).find(" 101 ") == std::string::npos) {
    close(fd);
    return -1;
  }
  const nlohmann::json join = {
      {"topic", topic},
      {"event", "phx_join"},
      {"payload", {{"config", {{"postgres_changes", changes}}}, {"access_token", token}}},
      {"ref", "1"},
      {"join_ref", "1"}};
  // Returns right after sending the join and reads nothing more, so replies and changes pile up in
  // the small buffer unless the caller reads them.
  if (!sendAll(fd, maskedFrame(1, true, join.dump()))) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tamlo::server::testing
