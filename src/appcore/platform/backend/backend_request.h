// One request to a backend service (storage, functions) with the project's
// keys: apikey, and Authorization: Bearer with the access token (the anon key
// when signed out). The headers never reach an error text or a log.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/backend_endpoint.h"
#include "platform/http.h"
#include "platform/task.h"

namespace tamlo::platform::backend {

struct BackendRequest {
  std::string method;
  std::string path;  // "/storage/v1/…", already percent-encoded
  std::optional<std::string> body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Any HTTP status is an answer; transport failures throw GioError, a bad
// address RestError with status 0.
Task<HttpResponse> sendBackend(SoupSession* session, BackendEndpoint endpoint, std::string accessToken,
                               BackendRequest request, GCancellable* cancellable);

// An answer's JSON, with values nested deeper than maxDepth dropped while
// parsing (deep documents recurse when destroyed); null when it is not JSON.
nlohmann::json parseAnswerJson(const std::string& body, int maxDepth);

// A new session for a client that was given none.
SoupSession* newBackendSession();

}  // namespace tamlo::platform::backend
