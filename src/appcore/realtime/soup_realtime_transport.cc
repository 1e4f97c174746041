/*
 * Implements RealtimeTransport on libsoup. open starts an asynchronous websocket handshake,
 * onConnected installs the connection and its signal handlers, and send writes text only while the
 * connection is open. The pending handshake holds only a weak_ptr to the shared State, so it finds
 * nothing once the transport is gone. The closed flag silences every event after close.
 */
#include "realtime/soup_realtime_transport.h"

#include <utility>

namespace tamlo::realtime {

struct SoupRealtimeTransport::State {
  SoupSession* session = nullptr;
  std::string url;
  Handlers handlers;
  GCancellable* cancellable = g_cancellable_new();
  SoupWebsocketConnection* connection = nullptr;
  bool closed = false;

  // Cancelling stops a pending handshake, and detach releases any connection.
  ~State() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    detach();
    if (session) g_object_unref(session);
  }

  // Signal handlers are disconnected before closing, so a close started here never reaches
  // reportClosed.
  void detach() {
    if (!connection) return;
    g_signal_handlers_disconnect_by_data(connection, this);
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(connection);
    connection = nullptr;
  }

  // Reported once; nothing after it.
  void reportClosed() {
    if (closed) return;
    closed = true;
    detach();
    // The handler is copied before the call, since it may call close, which clears handlers.
    if (auto handler = handlers.closed) handler();
  }
};

namespace {

constexpr guint64 kMaxFrameBytes = 16 * 1024 * 1024;

void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* state = static_cast<SoupRealtimeTransport::State*>(data);
  // Binary frames are ignored; only text is passed on.
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  if (auto handler = state->handlers.message) handler(std::string(bytes ? bytes : "", size));
}

void onClosed(SoupWebsocketConnection*, gpointer data) {
  static_cast<SoupRealtimeTransport::State*>(data)->reportClosed();
}

// Takes ownership of the heap weak_ptr made by open and deletes it. A handshake that finishes
// after close or destruction releases its connection, and a failed one reports closed.
void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<SoupRealtimeTransport::State>*>(data);
  std::shared_ptr<SoupRealtimeTransport::State> state = weak->lock();
  delete weak;
  GError* error = nullptr;
  SoupWebsocketConnection* connection =
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  if (error) g_error_free(error);
  if (!state || state->closed) {
    if (connection) g_object_unref(connection);
    return;
  }
  if (!connection) {
    state->reportClosed();
    return;
  }
  state->connection = connection;
  // A 300 KB note arrives in one frame; the bound only stops a runaway peer.
  soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxFrameBytes);
  // libsoup's own pings are off, because RealtimeSocket sends its own heartbeats.
  soup_websocket_connection_set_keepalive_interval(connection, 0);
  // The handlers are connected with the State pointer as data, which is the key detach uses to
  // disconnect them.
  g_signal_connect(connection, "message", G_CALLBACK(onMessage), state.get());
  g_signal_connect(connection, "closed", G_CALLBACK(onClosed), state.get());
  if (auto handler = state->handlers.opened) handler();
}

}  // namespace

SoupRealtimeTransport::SoupRealtimeTransport(SoupSession* session, std::string url)
    : state_(std::make_shared<State>()) {
  state_->session = session ? SOUP_SESSION(g_object_ref(session)) : soup_session_new();
  state_->url = std::move(url);
}

SoupRealtimeTransport::~SoupRealtimeTransport() {
  state_->closed = true;
}

void SoupRealtimeTransport::open(Handlers handlers) {
  state_->handlers = std::move(handlers);
  SoupMessage* message = soup_message_new("GET", state_->url.c_str());
  // An address that cannot be parsed is reported as a close from inside open.
  if (!message) {
    state_->reportClosed();
    return;
  }
  soup_session_websocket_connect_async(state_->session, message, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                       state_->cancellable, onConnected, new std::weak_ptr<State>(state_));
  g_object_unref(message);
}

void SoupRealtimeTransport::send(const std::string& text) {
  if (!state_->connection ||
      soup_websocket_connection_get_state(state_->connection) != SOUP_WEBSOCKET_STATE_OPEN)
    return;
  soup_websocket_connection_send_text(state_->connection, text.c_str());
}

// Nothing is reported after this, even if the handshake is still pending.
void SoupRealtimeTransport::close() {
  state_->closed = true;
  state_->handlers = {};
  state_->detach();
}

std::string realtimeWebsocketUrl(const std::string& baseUrl, const std::string& anonKey) {
  std::string url = baseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.rfind("https://", 0) == 0) {
    url.replace(0, 5, "wss");
  } else if (url.rfind("http://", 0) == 0) {
    url.replace(0, 4, "ws");
  }
  char* key = g_uri_escape_string(anonKey.c_str(), nullptr, FALSE);
  url += "/realtime/v1/websocket?apikey=" + std::string(key) + "&vsn=2.0.0";
  g_free(key);
  return url;
}

}  // namespace tamlo::realtime
