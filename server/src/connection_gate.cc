/*
 * Admits each accepted client socket before libsoup sees it: it counts open connections per client
 * address, reads the request head itself under a size limit and a time-out, and then gives libsoup
 * a stream that starts with the head already read. accept attaches a readable source and a head
 * timer to a Head kept in heads_. onReadable calls readMore until the head is complete, refused or
 * the peer is gone, and then erases the Head, which ends its sources and drops its references.
 * perAddress_ is raised in accept and lowered only by the weak-reference callback onSocketGone, so
 * a connection keeps counting for as long as anything holds its socket.
 */
#include "connection_gate.h"

#include <utility>

#include "early_answer.h"
#include "guarded_input_stream.h"
#include "request_context.h"

namespace tamlo::server {

// Owns one reference each to the socket, the connection and both addresses, all released by the
// destructor; whoever already ended readable or timer sets it to null or 0, so the destructor
// never ends a source twice.
struct ConnectionGate::Head {
  ConnectionGate* gate;
  GSocket* socket;
  GSocketConnection* connection;
  GSocketAddress* local;
  GSocketAddress* remote;
  GSource* readable = nullptr;
  guint timer = 0;
  std::string bytes;

  ~Head() {
    if (readable != nullptr) {
      g_source_destroy(readable);
      g_source_unref(readable);
    }
    if (timer != 0) g_source_remove(timer);
    g_object_unref(connection);
    g_object_unref(socket);
    g_object_unref(local);
    g_object_unref(remote);
  }
};

namespace {

// The peer's IP address as text, without the port; this text is the key of perAddress_ and open_.
// Any address that is not an internet socket address gives the empty string.
std::string addressOf(GSocketAddress* remote) {
  if (!G_IS_INET_SOCKET_ADDRESS(remote)) return {};
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
  std::string out(text);
  g_free(text);
  return out;
}

// Where the head ends (just past its blank line), or npos.
std::size_t headEnd(const std::string& bytes, std::size_t from) {
  // A head ending in "\r\n\r\n" is found at its first '\n': for "GET / HTTP/1.1\r\n\r\n" the '\n'
  // at index 15 is followed by "\r\n", so this returns 18, the whole length.
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string::npos;
}

// Address and port as text, so that two distinct GSocketAddress objects can be compared by value;
// empty for a null or non-internet address.
std::string endpointOf(GSocketAddress* address) {
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  return addressOf(address) + " " +
         std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)));
}

// Lowers the whole head, so `name` must be given in lower case; it matches only at the start of a
// line and directly before ':', which means the request line itself never matches.
bool hasHeader(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.find("\n" + name + ":") != std::string::npos;
}

// A websocket upgrade has no body; afterwards the realtime heartbeat decides
// when a silent client is gone, so the body deadline must not end it.
bool isRealtimeUpgrade(const std::string& head) {
  // The request line must begin exactly with this path, and a head that announces a body through
  // Content-Length or Transfer-Encoding keeps the body deadline.
  return head.rfind("GET /realtime/v1/websocket", 0) == 0 && hasHeader(head, "upgrade") &&
         !hasHeader(head, "content-length") && !hasHeader(head, "transfer-encoding");
}

}  // namespace

// A linear search that asks each open socket for its current remote address and returns the first
// one whose address and port match; an empty `wanted` gives null at once.
GSocket* ConnectionGate::socketFor(GSocketAddress* remote) const {
  const std::string wanted = endpointOf(remote);
  if (wanted.empty()) return nullptr;
  for (const auto& [socket, address] : open_) {
    GSocketAddress* other = g_socket_get_remote_address(socket, nullptr);
    const bool same = endpointOf(other) == wanted;
    if (other != nullptr) g_object_unref(other);
    if (same) return socket;
  }
  return nullptr;
}

ConnectionGate::ConnectionGate(const Config& config, SoupServer* server)
    : config_(config),
      server_(server),
      realtimeBudget_(std::make_shared<realtime::AddressBudget>(realtime::kUnfinishedBytesPerAddress)) {}

ConnectionGate::~ConnectionGate() {
  // Clearing the Heads first ends their sources and references; removing the weak references keeps
  // onSocketGone from running on a gate that no longer exists.
  heads_.clear();
  for (const auto& [socket, address] : open_) g_object_weak_unref(G_OBJECT(socket), &onSocketGone, this);
}

void ConnectionGate::accept(GSocket* client) {
  GSocketAddress* local = g_socket_get_local_address(client, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
  GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
  if (local == nullptr || remote == nullptr) {
    // A peer gone before it was accepted has no address: just drop it.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    if (local != nullptr) g_object_unref(local);
    if (remote != nullptr) g_object_unref(remote);
    return;
  }
  const std::string address = addressOf(remote);
  // The socket is counted and watched before any refusal, so even a refused connection lowers the
  // count only when its socket is finalized.
  open_[client] = address;
  g_object_weak_ref(G_OBJECT(client), &onSocketGone, this);
  std::unique_ptr<Head> head(
      new Head{this, G_SOCKET(g_object_ref(client)), connection, local, remote, nullptr, 0, {}});
  // The count includes this connection: with the limit at 128, the 129th concurrent one from an
  // address gets 429. The Head is destroyed at the return, while answerAndClose keeps its own
  // reference to the stream for the drain.
  if (++perAddress_[address] > config_.maxConnectionsPerAddress) {
    refuse(*head, 429, "too many connections from this address");
    return;
  }
  // The source has no destroy notify, because heads_ owns the Head's lifetime.
  head->readable = g_socket_create_source(client, G_IO_IN, nullptr);
  g_source_set_callback(head->readable, G_SOURCE_FUNC(&ConnectionGate::onReadable), head.get(), nullptr);
  g_source_attach(head->readable, nullptr);
  // With a time-out of 0 the timer stays 0 and the head has no deadline.
  if (config_.headerTimeoutSeconds > 0) {
    head->timer =
        g_timeout_add_seconds(static_cast<guint>(config_.headerTimeoutSeconds), &onHeadTimeout, head.get());
  }
  heads_[head.get()] = std::move(head);
}

gboolean ConnectionGate::onReadable(GSocket*, GIOCondition, gpointer data) {
  auto* head = static_cast<Head*>(data);
  ConnectionGate* gate = head->gate;
  if (gate->readMore(*head)) return G_SOURCE_CONTINUE;
  // The connection is handed over or closed; this source ends with the return.
  g_source_unref(head->readable);
  head->readable = nullptr;
  gate->heads_.erase(head);
  return G_SOURCE_REMOVE;
}

gboolean ConnectionGate::onHeadTimeout(gpointer data) {
  auto* head = static_cast<Head*>(data);
  // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared before the erase runs ~Head.
  head->timer = 0;
  head->gate->refuse(*head, 408, "the request head took too long to arrive");
  head->gate->heads_.erase(head);
  return G_SOURCE_REMOVE;
}

void ConnectionGate::onSocketGone(gpointer data, GObject* socket) {
  auto* gate = static_cast<ConnectionGate*>(data);
  const auto it = gate->open_.find(reinterpret_cast<GSocket*>(socket));
  if (it == gate->open_.end()) return;
  // An address leaves the map when its count reaches zero, so the map holds only addresses that
  // still have open connections.
  if (--gate->perAddress_[it->second] <= 0) gate->perAddress_.erase(it->second);
  gate->open_.erase(it);
}

bool ConnectionGate::readMore(Head& head) {
  const std::size_t limit = config_.maxHeaderBytes;
  char buffer[16384];
  // Keeps reading until the socket would block, so one readable event takes everything that has
  // already arrived.
  for (;;) {
    GError* error = nullptr;
    const gssize n =
        g_socket_receive_with_blocking(head.socket, buffer, sizeof buffer, FALSE, nullptr, &error);
    if (n < 0) {
      const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (later) return true;
      drop(head);  // reset, or silent past the idle time-out
      return false;
    }
    if (n == 0) {
      drop(head);
      return false;
    }
    // The search restarts two bytes before the new data, so a terminator split across reads (for
    // example "\n\r" and then "\n") is still found without rescanning the whole buffer.
    const std::size_t from = head.bytes.size() >= 2 ? head.bytes.size() - 2 : 0;
    head.bytes.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = headEnd(head.bytes, from);
    if (end != std::string::npos && end <= limit) {
      // Any bytes past the head, the start of the body, go along with it.
      handOver(head);
      return false;
    }
    // The head is complete but too long, or still incomplete and already past the limit.
    if (end != std::string::npos || head.bytes.size() > limit) {
      const std::size_t line = head.bytes.find('\n');
      // With no newline within the limit, the request line is to blame: a 60000-byte line with no
      // '\n' under the default 57344 gets 414.
      if (line == std::string::npos || line >= limit) {
        refuse(head, 414, "request line too long");
      } else {
        refuse(head, 431, "request headers too large");
      }
      return false;
    }
  }
}

void ConnectionGate::handOver(Head& head) {
  if (head.timer != 0) g_source_remove(head.timer);
  head.timer = 0;
  const bool realtime = isRealtimeUpgrade(head.bytes);
  // A deadline in monotonic microseconds, where 0 means none: 60 s gives now + 60,000,000.
  // Realtime upgrades get none, because the heartbeat ends silent sockets.
  const gint64 deadline = config_.bodyTimeoutSeconds > 0 && !realtime
                              ? g_get_monotonic_time() + gint64{config_.bodyTimeoutSeconds} * G_USEC_PER_SEC
                              : 0;
  ReadInspector inspect;
  if (realtime) {
    // Each realtime socket gets its own FrameGuard, while all of them share realtimeBudget_; the
    // guard is also told the head's length.
    auto guard = std::make_shared<realtime::FrameGuard>(realtimeBudget_, addressOf(head.remote),
                                                        realtime::kMessageBytes, headEnd(head.bytes, 0));
    inspect = [guard](const char* data, gsize size) { return guard->accept(data, size); };
  }
  GInputStream* input = guardedInputStreamNew(G_IO_STREAM(head.connection), std::move(head.bytes), deadline,
                                              std::move(inspect));
  // Pairs the guarded input with the connection's own output; the new stream holds the input, so
  // the local reference is dropped.
  GIOStream* stream =
      g_simple_io_stream_new(input, g_io_stream_get_output_stream(G_IO_STREAM(head.connection)));
  g_object_unref(input);
  // If libsoup does not take the stream, it is closed here so that the client is not left waiting.
  if (!soup_server_accept_iostream(server_, stream, head.local, head.remote, nullptr)) {
    g_io_stream_close(stream, nullptr, nullptr);
  }
  g_object_unref(stream);
}

void ConnectionGate::refuse(Head& head, int status, const std::string& message) {
  // The error code is "PGRST" followed by the status, for example "PGRST429".
  answerAndClose(G_IO_STREAM(head.connection),
                 rawReply(status, restErrorText("PGRST" + std::to_string(status), message)));
}

void ConnectionGate::drop(Head& head) {
  // Closes without any answer; the caller's erase of the Head releases the references.
  g_io_stream_close(G_IO_STREAM(head.connection), nullptr, nullptr);
}

}  // namespace tamlo::server
