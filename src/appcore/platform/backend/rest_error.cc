/*
 * Builds RestError, whose what() text joins the message, code and status. It can also be made from
 * a failed answer: when the body is a JSON object, it takes message (or error), code, details and
 * hint from it, and otherwise falls back to the HTTP reason.
 */
#include "platform/backend/rest_error.h"

#include <nlohmann/json.hpp>

namespace tamlo::platform::backend {
namespace {

// (404, "X1", "gone") gives "gone (X1, status 404)"; with no code or message it gives "request
// failed (status 500)".
std::string describe(int status, const std::string& code, const std::string& message) {
  std::string text = message.empty() ? "request failed" : message;
  text += " (";
  if (!code.empty()) text += code + ", ";
  return text + "status " + std::to_string(status) + ")";
}

std::string field(const nlohmann::json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RestError::RestError(int status, std::string code, std::string message, std::string details, std::string hint)
    : std::runtime_error(describe(status, code, message)),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

RestError RestError::fromResponse(int status, const std::string& reason, const std::string& body) {
  // Parsing does not throw; bad JSON yields a discarded value, which is not an object.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    std::string message = field(j, "message");
    if (message.empty()) message = field(j, "error");
    // The message falls back from "message" to "error" to the HTTP reason.
    return RestError(status, field(j, "code"), message.empty() ? reason : message, field(j, "details"),
                     field(j, "hint"));
  }
  return RestError(status, {}, reason);
}

}  // namespace tamlo::platform::backend
