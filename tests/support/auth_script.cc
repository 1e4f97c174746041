/*
 * Builds the fake tokens and session JSON that authentication tests hand to the client, and turns
 * a ScriptedTransport's queue of answers into a transport. A token is the base64url header and
 * payload joined by dots with a fixed last segment, so only its payload carries meaning.
 * sessionJson nests userJson, so a session and its user share the id u1. The transport takes one
 * answer per request, in order, so a test scripts answers in the order the client will ask.
 */
#include "support/auth_script.h"

#include <glib.h>

namespace tamlo::testing {

using platform::HttpResponse;
using platform::Task;
using platform::backend::AuthError;
using platform::backend::AuthHttpRequest;

std::string base64Url(const std::string& text) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(b);
  g_free(b);
  // Switches to the URL alphabet and drops the padding: ">>>" encodes to "Pj4+" and comes out as
  // "Pj4-".
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string jwt(const nlohmann::json& payload) {
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload.dump()) + ".c2ln";
}

std::string token(const std::string& aal, const std::string& tag) {
  return jwt({{"sub", "u1"}, {"aal", aal}, {"tag", tag}});
}

nlohmann::json userJson(bool verifiedFactor) {
  nlohmann::json factors = nlohmann::json::array();
  if (verifiedFactor) factors.push_back({{"id", "f1"}, {"factor_type", "totp"}, {"status", "verified"}});
  return {{"id", "u1"}, {"email", "ann@example.test"}, {"factors", factors}};
}

nlohmann::json sessionJson(const std::string& access, const std::string& refresh, int64_t expiresAt,
                           bool verifiedFactor) {
  return {{"access_token", access},  {"token_type", "bearer"},   {"expires_in", 3600},
          {"expires_at", expiresAt}, {"refresh_token", refresh}, {"user", userJson(verifiedFactor)}};
}

platform::backend::AuthTransport ScriptedTransport::transport() {
  return [this](AuthHttpRequest r) -> Task<HttpResponse> {
    requests.push_back(r);
    // The request is recorded before this check, so paths() also lists a request that found the
    // script empty. An empty script and a noAnswer entry both end as a network-failure AuthError
    // with status 0.
    if (answers.empty()) throw AuthError(0, "network_failure", "no scripted answer");
    Answer a = answers.front();
    answers.pop_front();
    if (a.noAnswer) throw AuthError(0, "network_failure", "Could not connect: Connection refused");
    HttpResponse response;
    response.status = static_cast<unsigned>(a.status);
    response.body = a.body;
    co_return response;
  };
}

std::vector<std::string> ScriptedTransport::paths() const {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

}  // namespace tamlo::testing
