#include "platform/http.h"

#include <strings.h>

namespace tamlo::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

namespace {

// Lives in the awaiting frame, which stays alive until the callback runs.
struct SendAwaiter {
  SoupSession* session;
  SoupMessage* message;
  GCancellable* cancellable;
  std::coroutine_handle<> waiter;
  GBytes* bytes = nullptr;
  GError* error = nullptr;

  static void onDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SendAwaiter*>(data);
    self->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &self->error);
    self->waiter.resume();
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    waiter = h;
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, cancellable, &SendAwaiter::onDone,
                                     this);
  }
  GBytes* await_resume() {
    if (!bytes) throwGError(error);
    return bytes;
  }
};

}  // namespace

Task<HttpResponse> sendHttp(SoupSession* session, SoupMessage* message, GCancellable* cancellable) {
  // Held for the whole request: the caller may drop its references meanwhile.
  std::shared_ptr<SoupSession> keepSession(SOUP_SESSION(g_object_ref(session)), g_object_unref);
  std::shared_ptr<SoupMessage> keepMessage(SOUP_MESSAGE(g_object_ref(message)), g_object_unref);
  std::shared_ptr<GCancellable> keepCancellable = detail::refCancellable(cancellable);

  SendAwaiter awaiter{session, message, cancellable, {}};
  GBytes* bytes = co_await awaiter;

  HttpResponse response;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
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
