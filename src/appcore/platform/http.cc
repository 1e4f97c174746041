/*
 * Turns a libsoup send into an awaitable HttpResponse. sendHttp holds references to the session,
 * message and cancellable across the await, then copies the whole body, the status, the reason and
 * the headers out of the finished message. header() looks a name up in those copied pairs.
 */
#include "platform/http.h"

#include <strings.h>

namespace tamlo::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Lengths are compared first, so strncasecmp over name.size() bytes means a whole-name match
    // and "Host" never matches "Hostname". The first pair in arrival order wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

Task<HttpResponse> sendHttp(SoupSession* session, SoupMessage* message, GCancellable* cancellable) {
  // Held for the whole request: the caller may drop its references meanwhile.
  std::shared_ptr<SoupSession> keepSession(SOUP_SESSION(g_object_ref(session)), g_object_unref);
  std::shared_ptr<SoupMessage> keepMessage(SOUP_MESSAGE(g_object_ref(message)), g_object_unref);
  std::shared_ptr<GCancellable> keepCancellable = detail::refCancellable(cancellable);

  AsyncResult done = co_await gioCall([&](GAsyncReadyCallback callback, gpointer data) {
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, cancellable, callback, data);
  });
  GError* error = nullptr;
  // A null GBytes is the failure case: error goes to throwGError, and nothing below runs.
  GBytes* bytes = soup_session_send_and_read_finish(session, done.get(), &error);
  if (!bytes) throwGError(error);

  HttpResponse response;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty reply can come back with no data pointer, so the body is only assigned when there are
  // bytes to copy.
  if (data && size) response.body.assign(data, size);
  g_bytes_unref(bytes);
  response.status = soup_message_get_status(message);
  if (const char* reason = soup_message_get_reason_phrase(message)) response.reason = reason;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) response.headers.emplace_back(name, value);
  co_return response;
}

}  // namespace tamlo::platform
