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
  BackendRequest request{
      "POST", "/functions/v1/" + percentEncode(name), std::nullopt, "application/json", {}};
  if (body) request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  FunctionResponse answer;
  answer.status = static_cast<int>(response.status);
  answer.body = parseAnswerJson(response.body, 64);
  if (answer.body.is_object()) {
    const auto error = answer.body.find("error");
    if (error != answer.body.end() && error->is_string()) answer.error = error->get<std::string>();
  }
  co_return answer;
}

}  // namespace tamlo::platform::backend
