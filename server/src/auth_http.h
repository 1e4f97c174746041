// Request and answer helpers shared by the /auth/v1 handlers.
#pragma once

#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "jwt.h"
#include "pg_pool.h"
#include "request_context.h"

namespace tamlo::server::authhttp {

constexpr const char* kAppCallback = "velkanstrom-tamlo://callback";
constexpr std::size_t kMaxPasswordBytes = 1024;

std::int64_t nowSeconds();
const char* header(SoupServerMessage* msg, const char* name);
void respond(SoupServerMessage* msg, int status, const std::string& body);
// The published protocol's error object.
void fail(SoupServerMessage* msg, int status, const std::string& code, const std::string& text);
void dbFail(SoupServerMessage* msg, const PgError& e);
// A JSON object body, or an answered 400.
std::optional<nlohmann::json> objectBody(SoupServerMessage* msg);
std::string stringField(const nlohmann::json& j, const char* key);
std::map<std::string, std::string> queryParams(SoupServerMessage* msg);
// Lower-cased address, or empty when it is not a plain address.
std::string normalEmail(const std::string& raw);
// The app's own callback, or a redirect_to under the app's scheme.
std::string redirectTarget(const std::map<std::string, std::string>& params);
std::string escape(const std::string& v);
std::string text(const PGresult* r, int row, int col);
// The verified user token of the request, or an answered 401.
std::optional<VerifiedJwt> bearer(SoupServerMessage* msg, const std::string& secret);
// The session_id claim, when the token has one.
std::optional<std::string> sessionOf(const VerifiedJwt& token);
struct SessionCaller {
  VerifiedJwt token;
  std::string session;
};
// A user token that names its session, or an answered 401/403.
std::optional<SessionCaller> sessionCaller(SoupServerMessage* msg, const std::string& secret);

// The status object a procedure answered in its one column.
nlohmann::json resultJson(const PgOutcome& outcome, std::size_t statement = 0);

}  // namespace tamlo::server::authhttp
