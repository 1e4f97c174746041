/*
 * Posts to a server function by name and turns whatever comes back into a FunctionResponse holding
 * the status, the parsed JSON body and, for a non-2xx answer, an error text. Each client holds one
 * reference to a libsoup session, either the one it was given or a new one, and drops it when
 * destroyed. The access token set on the client goes with every call.
 */
#include "platform/backend/functions_client.h"

#include "platform/backend/backend_request.h"
#include "platform/backend/rest_query.h"

namespace tamlo::platform::backend {

FunctionsClient::FunctionsClient(BackendEndpoint endpoint, SoupSession* session)
    : endpoint_(std::move(endpoint)),
      session_(session ? SOUP_SESSION(g_object_ref(session)) : newBackendSession()) {}

FunctionsClient::~FunctionsClient() {
  g_object_unref(session_);
}

Task<FunctionResponse> FunctionsClient::invoke(std::string name, std::optional<nlohmann::ordered_json> body,
                                               GCancellable* cancellable) {
  // The name is percent-encoded so it stays a single path segment: "a/b" becomes "a%2Fb".
  BackendRequest request{
      "POST", "/functions/v1/" + percentEncode(name), std::nullopt, "application/json", {}};
  // Compact output; an invalid UTF-8 string in the body is replaced rather than thrown, and
  // non-ASCII stays as raw UTF-8.
  if (body) request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  FunctionResponse answer;
  answer.status = static_cast<int>(response.status);
  // A body that is empty or not JSON becomes null, so functionErrorText then finds nothing.
  answer.body = parseAnswerJson(response.body, 64);
  // A success may well carry a "message" of its own.
  if (!answer.ok()) answer.error = functionErrorText(answer.body);
  co_return answer;
}

std::optional<std::string> functionErrorText(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto text = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    // An empty string counts as missing, so {"error":"","message":"x"} still yields "x".
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return std::nullopt;
    return it->get<std::string>();
  };
  // Our functions answer {error}; others {error: {message}}; the hosted
  // gateway {code, message} (or {msg}) when the function never ran.
  if (auto said = text(body, "error")) return said;
  if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
    if (auto said = text(*error, "message")) return said;
  }
  if (auto said = text(body, "message")) return said;
  return text(body, "msg");
}

}  // namespace tamlo::platform::backend
