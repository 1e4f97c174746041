/*
 * Wraps a client connection's input as a GInputStream that also implements GPollableInputStream,
 * so libsoup can read it blocking or from the main loop. Both read paths check in the same order:
 * a refused stream fails, held prefix bytes are served next, then a passed deadline fails with
 * G_IO_ERROR_TIMED_OUT, and only then is the socket read. Every byte returned, prefix included,
 * goes through the optional inspector, whose first false marks the stream refused for good. The
 * object holds its own references to the connection and its input stream, and it owns the
 * inspector.
 */
#include "guarded_input_stream.h"

#include <cstring>

G_DECLARE_FINAL_TYPE(TamloGuardedInputStream, tamlo_guarded_input_stream, TAMLO, GUARDED_INPUT_STREAM,
                     GInputStream)

struct _TamloGuardedInputStream {
  GInputStream parent_instance;
  GIOStream* connection;
  GInputStream* base;  // the connection's input stream
  GBytes* prefix;
  // Bytes of prefix already handed out; never above its size.
  gsize offset;  // into prefix
  gint64 deadline;
  tamlo::server::ReadInspector* inspect;  // null: every byte passes
  // Sticky: once set, every later read fails with G_IO_ERROR_MESSAGE_TOO_LARGE.
  bool refused;
};

static void tamlo_guarded_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TamloGuardedInputStream, tamlo_guarded_input_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, tamlo_guarded_pollable_init))

namespace {

TamloGuardedInputStream* self(gpointer stream) {
  return TAMLO_GUARDED_INPUT_STREAM(stream);
}

gsize prefixLeft(TamloGuardedInputStream* s) {
  // A null prefix counts as empty.
  return s->prefix == nullptr ? 0 : g_bytes_get_size(s->prefix) - s->offset;
}

gssize takePrefix(TamloGuardedInputStream* s, void* buffer, gsize count) {
  // Copies as much of the rest of the prefix as fits: with 10 prefix bytes, offset 4 and count
  // 100, it copies 6 and offset becomes 10.
  const gsize n = std::min(count, prefixLeft(s));
  std::memcpy(buffer, static_cast<const char*>(g_bytes_get_data(s->prefix, nullptr)) + s->offset, n);
  s->offset += n;
  return static_cast<gssize>(n);
}

bool expired(TamloGuardedInputStream* s) {
  // A deadline of 0 means none; otherwise it is compared with the monotonic clock in microseconds.
  return s->deadline != 0 && g_get_monotonic_time() >= s->deadline;
}

gssize timedOut(GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the request took too long to arrive");
  return -1;
}

gssize refusedRead(GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "the client sent too much");
  return -1;
}

// What a read answers once the inspector has seen its bytes.
gssize inspected(TamloGuardedInputStream* s, const void* buffer, gssize n, GError** error) {
  // End of stream and errors (n of 0 or -1) pass through untouched, as does every read when there
  // is no inspector.
  if (n <= 0 || s->inspect == nullptr) return n;
  // The inspector sees each chunk once, in the order the chunks are read.
  if (!s->refused && !(*s->inspect)(static_cast<const char*>(buffer), static_cast<gsize>(n))) {
    s->refused = true;
    // The peer learns at once; libsoup closes its side on the failed read.
    if (G_IS_SOCKET_CONNECTION(s->connection))
      g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(s->connection)), TRUE, TRUE,
                        nullptr);
  }
  return s->refused ? refusedRead(error) : n;
}

gssize readBlocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  auto* s = self(stream);
  if (s->refused) return refusedRead(error);
  // The prefix is served even past the deadline, since those bytes were already received.
  if (prefixLeft(s) > 0) return inspected(s, buffer, takePrefix(s, buffer, count), error);
  if (expired(s)) return timedOut(error);
  return inspected(s, buffer, g_input_stream_read(s->base, buffer, count, cancellable, error), error);
}

gboolean closeConnection(GInputStream* stream, GCancellable* cancellable, GError** error) {
  return g_io_stream_close(self(stream)->connection, cancellable, error);
}

gboolean canPoll(GPollableInputStream*) {
  return TRUE;
}

gboolean isReadable(GPollableInputStream* stream) {
  auto* s = self(stream);
  // Readable also means a read would fail at once, so refusal and a passed deadline report true
  // and the reader gets its error without waiting.
  return s->refused || prefixLeft(s) > 0 || expired(s) ||
         g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s->base));
}

GSource* createSource(GPollableInputStream* stream, GCancellable* cancellable) {
  auto* s = self(stream);
  const bool now = s->refused || prefixLeft(s) > 0 || expired(s);
  // When a read would not block, a 0 ms timeout fires the source at once instead of waiting on the
  // socket.
  GSource* child = now ? g_timeout_source_new(0)
                       : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(s->base), nullptr);
  GSource* source = g_pollable_source_new_full(stream, child, cancellable);
  // The pollable source holds its own reference to the child.
  g_source_unref(child);
  if (!now && s->deadline != 0) {
    // Wakes the reader at the deadline even when the client sends nothing.
    GSource* timer =
        g_timeout_source_new(static_cast<guint>((s->deadline - g_get_monotonic_time()) / 1000 + 1));
    // The timer only wakes the source; its callback does nothing.
    g_source_set_dummy_callback(timer);
    g_source_add_child_source(source, timer);
    g_source_unref(timer);
  }
  return source;
}

gssize readNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  auto* s = self(stream);
  if (s->refused) return refusedRead(error);
  if (prefixLeft(s) > 0) return inspected(s, buffer, takePrefix(s, buffer, count), error);
  if (expired(s)) return timedOut(error);
  // A would-block error from the socket comes back as -1 and passes through inspected untouched.
  return inspected(s, buffer,
                   g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(s->base), buffer, count,
                                                            nullptr, error),
                   error);
}

void finalize(GObject* object) {
  // Drops the references taken in guardedInputStreamNew and frees the inspector before chaining
  // up.
  auto* s = self(object);
  g_clear_object(&s->base);
  g_clear_object(&s->connection);
  g_clear_pointer(&s->prefix, g_bytes_unref);
  delete s->inspect;
  s->inspect = nullptr;
  G_OBJECT_CLASS(tamlo_guarded_input_stream_parent_class)->finalize(object);
}

}  // namespace

static void tamlo_guarded_input_stream_class_init(TamloGuardedInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBlocking;
  // Closing the stream closes the whole connection, not just its input side.
  G_INPUT_STREAM_CLASS(klass)->close_fn = closeConnection;
}

static void tamlo_guarded_input_stream_init(TamloGuardedInputStream*) {}

static void tamlo_guarded_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = canPoll;
  iface->is_readable = isReadable;
  iface->create_source = createSource;
  // Non-blocking reads and sources follow the same order of checks as readBlocking.
  iface->read_nonblocking = readNonblocking;
}

namespace tamlo::server {

GInputStream* guardedInputStreamNew(GIOStream* connection, std::string prefix, gint64 deadline,
                                    ReadInspector inspect) {
  auto* s =
      static_cast<TamloGuardedInputStream*>(g_object_new(tamlo_guarded_input_stream_get_type(), nullptr));
  // finalize releases both references; the prefix is copied into GBytes, so the caller's string
  // need not outlive the stream.
  s->connection = G_IO_STREAM(g_object_ref(connection));
  s->base = G_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(connection)));
  s->prefix = g_bytes_new(prefix.data(), prefix.size());
  s->deadline = deadline;
  // Only a non-empty function is put on the heap; finalize deletes it.
  if (inspect) s->inspect = new ReadInspector(std::move(inspect));
  return G_INPUT_STREAM(s);
}

}  // namespace tamlo::server
