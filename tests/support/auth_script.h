// Sessions, tokens and a scripted transport for tests of the authentication
// client and the services above it, without a server.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/auth_client.h"

namespace tamlo::testing {

std::string base64Url(const std::string& text);
// An unsigned token with the payload (the client never checks signatures).
std::string jwt(const nlohmann::json& payload);
// A token of user "u1" at the assurance level; tag makes tokens differ.
std::string token(const std::string& aal, const std::string& tag = "x");
nlohmann::json userJson(bool verifiedFactor = false);
nlohmann::json sessionJson(const std::string& access, const std::string& refresh, int64_t expiresAt,
                           bool verifiedFactor = false);

// Answers requests from a script and records them; without a scripted
// answer a request gets no answer.
struct ScriptedTransport {
  struct Answer {
    int status = 200;
    std::string body;
    bool noAnswer = false;
  };
  std::deque<Answer> answers;
  std::vector<platform::backend::AuthHttpRequest> requests;

  platform::backend::AuthTransport transport();
  // The paths of the recorded requests, in order.
  std::vector<std::string> paths() const;
};

}  // namespace tamlo::testing
