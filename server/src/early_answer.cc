/*
 * Writes a finished HTTP answer straight onto a client stream and then drains the client's input
 * before closing it. answerAndClose writes the reply, then creates a Drain that holds a stream
 * reference, a readable source and a timer. Whichever of onReadable or onTimeout ends first calls
 * finish, which ends the other source, closes the stream and frees the Drain.
 */
#include "early_answer.h"

#include <libsoup/soup.h>

namespace tamlo::server {
namespace {

// Draining stops once more than this many bytes have been dropped, or after kDrainMs milliseconds.
constexpr gsize kMaxDrained = 1024 * 1024;
constexpr guint kDrainMs = 2000;

struct Drain {
  GIOStream* stream;
  GSource* readable = nullptr;
  guint timer = 0;
  gsize drained = 0;
};

// A caller that is inside a source's own callback nulls or zeroes that field first, so that finish
// ends only the other source.
void finish(Drain* d) {
  if (d->readable != nullptr) {
    g_source_destroy(d->readable);
    g_source_unref(d->readable);
  }
  if (d->timer != 0) g_source_remove(d->timer);
  g_io_stream_close(d->stream, nullptr, nullptr);
  g_object_unref(d->stream);
  delete d;
}

gboolean onReadable(GObject* input, gpointer data) {
  auto* d = static_cast<Drain*>(data);
  char buffer[16384];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input), buffer,
                                                              sizeof buffer, nullptr, &error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      return G_SOURCE_CONTINUE;
    }
    g_clear_error(&error);
    // Ends the drain on end of input, on any error other than would-block, or once the total
    // passes kMaxDrained.
    if (n <= 0 || (d->drained += static_cast<gsize>(n)) > kMaxDrained) break;
  }
  g_source_unref(d->readable);
  d->readable = nullptr;
  finish(d);
  return G_SOURCE_REMOVE;
}

gboolean onTimeout(gpointer data) {
  auto* d = static_cast<Drain*>(data);
  d->timer = 0;
  finish(d);
  return G_SOURCE_REMOVE;
}

// libsoup 3.2 knows no phrase for some of these, and older ones for others.
const char* phrase(int status) {
  switch (status) {
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return soup_status_get_phrase(static_cast<guint>(status));
  }
}

}  // namespace

std::string rawReply(int status, const std::string& jsonBody) {
  return "HTTP/1.1 " + std::to_string(status) + " " + phrase(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(jsonBody.size()) + "\r\n\r\n" + jsonBody;
}

void answerAndClose(GIOStream* stream, const std::string& reply) {
  // A blocking write whose errors are ignored; the drain and close follow either way.
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), reply.data(), reply.size(), nullptr,
                            nullptr, nullptr);
  auto* d = new Drain{G_IO_STREAM(g_object_ref(stream))};
  GInputStream* input = g_io_stream_get_input_stream(stream);
  // A stream that cannot be polled is not drained and is closed at once.
  if (!G_IS_POLLABLE_INPUT_STREAM(input) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(input))) {
    finish(d);
    return;
  }
  d->readable = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(input), nullptr);
  g_source_set_callback(d->readable, G_SOURCE_FUNC(&onReadable), d, nullptr);
  g_source_attach(d->readable, nullptr);
  d->timer = g_timeout_add(kDrainMs, &onTimeout, d);
}

}  // namespace tamlo::server
