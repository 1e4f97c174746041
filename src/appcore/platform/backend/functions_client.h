// The server-function client (/functions/v1/<name>) on libsoup and Task<T>:
// POST with an optional JSON body and the caller's access token. Every HTTP
// status is an answer (callers read it, some need exactly 200); transport
// failures throw GioError, cancellation CancelledError.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/backend/backend_endpoint.h"
#include "platform/task.h"

namespace tamlo::platform::backend {

struct FunctionResponse {
  int status = 0;
  // The answer's JSON; null when it was empty or not JSON.
  nlohmann::json body;
  // A refusal's error text, when its body has one (functionErrorText).
  std::optional<std::string> error;

  bool ok() const { return status >= 200 && status < 300; }
};

// The error text of a function's answer: {error: "…"}, {error: {message}},
// {code, message} or {msg}; none when the body holds no such text.
std::optional<std::string> functionErrorText(const nlohmann::json& body);

class FunctionsClient {
 public:
  explicit FunctionsClient(BackendEndpoint endpoint, SoupSession* session = nullptr);
  ~FunctionsClient();
  FunctionsClient(const FunctionsClient&) = delete;
  FunctionsClient& operator=(const FunctionsClient&) = delete;

  // The signed-in user's access token; empty = anonymous (the anon key).
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }

  // The body keeps its key order on the wire; none sends an empty POST.
  Task<FunctionResponse> invoke(std::string name, std::optional<nlohmann::ordered_json> body = std::nullopt,
                                GCancellable* cancellable = nullptr);

 private:
  BackendEndpoint endpoint_;
  SoupSession* session_;
  std::string accessToken_;
};

}  // namespace tamlo::platform::backend
