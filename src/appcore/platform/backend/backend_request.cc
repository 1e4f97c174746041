/*
 * Provides the libsoup plumbing for backend requests: a session with a 60-second timeout, a
 * lenient JSON reader for answers, and a sender. The sender joins the endpoint URL with the
 * request path, sets the key and bearer headers plus any extra headers, attaches the body, and
 * awaits sendHttp.
 */
#include "platform/backend/backend_request.h"

#include <memory>

#include "platform/backend/rest_error.h"

namespace tamlo::platform::backend {

SoupSession* newBackendSession() {
  return soup_session_new_with_options("timeout", 60, nullptr);
}

nlohmann::json parseAnswerJson(const std::string& body, int maxDepth) {
  // Returning false from the callback drops values deeper than maxDepth from the result. With
  // exceptions off, text that cannot be parsed gives a discarded value, which is returned as null.
  nlohmann::json j = nlohmann::json::parse(
      body,
      [maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= maxDepth; },
      false);
  if (j.is_discarded()) return nullptr;
  return j;
}

Task<HttpResponse> sendBackend(SoupSession* session, BackendEndpoint endpoint, std::string accessToken,
                               BackendRequest request, GCancellable* cancellable) {
  const std::string url = endpoint.url + request.path;
  SoupMessage* msg = soup_message_new(request.method.c_str(), url.c_str());
  if (msg == nullptr) throw RestError(0, "client", "bad backend address");
  std::shared_ptr<SoupMessage> keep(msg, g_object_unref);
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  soup_message_headers_replace(h, "apikey", endpoint.anonKey.c_str());
  // Without a user token, the anon key also serves as the bearer. The request's own headers are
  // applied afterwards and can replace either header.
  const std::string bearer = "Bearer " + (accessToken.empty() ? endpoint.anonKey : accessToken);
  soup_message_headers_replace(h, "Authorization", bearer.c_str());
  for (const auto& [k, v] : request.headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  if (request.body) {
    GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(msg, request.contentType.c_str(), bytes);
    g_bytes_unref(bytes);
  }
  co_return co_await sendHttp(session, msg, cancellable);
}

}  // namespace tamlo::platform::backend
