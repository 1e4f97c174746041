/*
 * Shared helpers for the /auth/v1 handlers: reading the body, query string and headers, checking
 * the bearer token and its session claim, writing JSON answers and error objects, and reading the
 * one-column JSON results of database procedures. A function here that returns an empty optional
 * has already written the error answer, so its callers only need to return. Handlers answer
 * through respond or fail, which set status and body on the still-open message.
 */
#include "auth_http.h"

#include <chrono>
#include <cstring>

#include "body_shape.h"
#include "log.h"
#include "request_context.h"

namespace tamlo::server::authhttp {

namespace {
// Content type for every non-empty answer; respond sends nothing else.
constexpr const char* kJson = "application/json; charset=utf-8";

// Empty for a missing or zero-length body; otherwise the body is flattened into one buffer and
// copied out before the bytes are released.
std::string bodyText(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (body == nullptr || body->length == 0) return {};
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}
}  // namespace

// Unix time in whole seconds from the system clock, used for JWT checks and times.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Null when the header is absent.
const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

// The body is copied into the message, so the caller's string may go away afterwards. An empty
// body is sent with no content type.
void respond(SoupServerMessage* msg, int status, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  if (body.empty()) {
    soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_COPY, nullptr, 0);
  } else {
    soup_server_message_set_response(msg, kJson, SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

// fail(msg, 404, "not_found", "no such endpoint") writes code 404, error_code "not_found" and that
// msg, with status 404.
void fail(SoupServerMessage* msg, int status, const std::string& code, const std::string& text) {
  nlohmann::json body = {{"code", status}, {"error_code", code}, {"msg", text}};
  respond(msg, status, errorText(body));
}

void dbFail(SoupServerMessage* msg, const PgError& e) {
  // Only the state and message: details could quote an address or a hash.
  log::line("auth", "database error " + e.sqlstate + ": " + e.message);
  fail(msg, 500, "unexpected_failure", "database error");
}

// A missing or empty body counts as "{}", so it passes as an empty object. scanBody is called with
// 16 and must report an object before the text is parsed; the non-throwing parse must also give an
// object, and either failure answers 400.
std::optional<nlohmann::json> objectBody(SoupServerMessage* msg) {
  const std::string text = bodyText(msg);
  std::string error;
  const auto shape = scanBody(text.empty() ? "{}" : text, error, 16);
  if (!shape || shape->kind != BodyShape::Kind::Object) {
    fail(msg, 400, "bad_json", "Could not parse request body as JSON: expected an object");
    return std::nullopt;
  }
  auto json = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
  if (!json.is_object()) {
    fail(msg, 400, "bad_json", "Could not parse request body as JSON: expected an object");
    return std::nullopt;
  }
  return json;
}

// Absent, null and non-string values all come back empty, the same as an empty string.
std::string stringField(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decodes the URL query string into a map; when a key appears more than once, the map keeps one
// value, the one met last while walking the hash table.
std::map<std::string, std::string> queryParams(SoupServerMessage* msg) {
  std::map<std::string, std::string> out;
  const char* q = g_uri_get_query(soup_server_message_get_uri(msg));
  if (q == nullptr) return out;
  GHashTable* form = soup_form_decode(q);
  if (form == nullptr) return out;
  GHashTableIter it;
  gpointer k, v;
  g_hash_table_iter_init(&it, form);
  while (g_hash_table_iter_next(&it, &k, &v)) out[static_cast<char*>(k)] = static_cast<char*>(v);
  g_hash_table_destroy(form);
  return out;
}

// Also keeps anything that could break a mail header out.
std::string normalEmail(const std::string& raw) {
  if (raw.size() < 3 || raw.size() > 254) return {};
  std::string e;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::strchr("<>()[]\\,;:\"", c) != nullptr) return {};
    e += static_cast<char>(std::tolower(u));
  }
  const auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return {};
  const std::string domain = e.substr(at + 1);
  const auto dot = domain.find('.');
  if (dot == std::string::npos || dot == 0 || domain.back() == '.') return {};
  return e;
}

// Links only ever lead back into the app.
std::string redirectTarget(const std::map<std::string, std::string>& params) {
  // Accepted only when it starts with the app's scheme and holds no "#", CR, LF or space; verify
  // appends its own "#" fragment to the result.
  const auto it = params.find("redirect_to");
  if (it != params.end() && it->second.rfind("velkanstrom-tamlo://", 0) == 0 &&
      it->second.find_first_of("#\r\n ") == std::string::npos)
    return it->second;
  return kAppCallback;
}

// With no allowed characters given, every reserved character is escaped, so a space becomes "%20".
std::string escape(const std::string& v) {
  char* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// SQL null reads as an empty string, the same as an empty value.
std::string text(const PGresult* r, int row, int col) {
  return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col));
}

// The header must be "Bearer " in any letter case followed by at least one character. The token
// must verify, carry role "authenticated" and have a subject; an expired token gets its own
// message.
std::optional<VerifiedJwt> bearer(SoupServerMessage* msg, const std::string& secret) {
  const char* auth = header(msg, "Authorization");
  if (auth == nullptr || std::strlen(auth) < 8 || g_ascii_strncasecmp(auth, "Bearer ", 7) != 0) {
    fail(msg, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  auto result = verifyJwt(std::string(auth + 7), secret, nowSeconds());
  if (!result.token || result.token->role != "authenticated" || result.token->subject.empty()) {
    fail(msg, 401, "bad_jwt",
         result.error == JwtError::Expired ? "invalid JWT: token is expired" : "invalid JWT");
    return std::nullopt;
  }
  return result.token;
}

std::optional<std::string> sessionOf(const VerifiedJwt& token) {
  const auto it = token.claims.find("session_id");
  if (it == token.claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A valid token without a session_id string claim answers 403 session_not_found.
std::optional<SessionCaller> sessionCaller(SoupServerMessage* msg, const std::string& secret) {
  auto token = bearer(msg, secret);
  if (!token) return std::nullopt;
  auto session = sessionOf(*token);
  if (!session) {
    fail(msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return std::nullopt;
  }
  return SessionCaller{std::move(*token), std::move(*session)};
}

// No rows or a null first column give an empty object, whose missing status failedStatus treats as
// an error. Text that is not JSON throws, which query's handler turns into a 500.
nlohmann::json resultJson(const PgOutcome& outcome, std::size_t statement) {
  const PGresult* r = outcome.results.at(statement).get();
  if (PQntuples(r) < 1 || PQgetisnull(r, 0, 0)) return nlohmann::json::object();
  return nlohmann::json::parse(PQgetvalue(r, 0, 0));
}

}  // namespace tamlo::server::authhttp
