/*
 * Supplies server tests with the backend address and keys from environment variables, an HTTP
 * request helper over libsoup, random ids, test users and teams, and direct SQL on the test
 * database through libpq. request sends the anon key unless another is given and returns the
 * status, body and headers of any HTTP answer, throwing only when no answer arrives. createUser
 * and createTeam build on request, and createTeam adds members straight through adminSql. Each
 * adminSql call opens and closes its own connection; only the per-thread soup session outlives a
 * call.
 */
#include "backend_fixture.h"

#include <libpq-fe.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/backend/rest_query.h"

namespace tamlo::server::testing {
namespace {

// An unset variable reads as empty, which backendAvailable takes as no backend.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

SoupSession* session() {
  // libsoup sessions belong to the thread that made them.
  thread_local SoupSession* s = soup_session_new_with_options("timeout", 60, nullptr);
  return s;
}

}  // namespace

nlohmann::ordered_json Reply::json() const {
  // Throws if the body is not JSON; ordered_json keeps keys in the order of the reply.
  return nlohmann::ordered_json::parse(body);
}

bool backendAvailable() {
  return !env("TAMLO_BACKEND_URL").empty();
}
std::string backendUrl() {
  return env("TAMLO_BACKEND_URL");
}
std::string anonKey() {
  return env("TAMLO_BACKEND_ANON_KEY");
}
std::string serviceKey() {
  return env("TAMLO_BACKEND_SERVICE_KEY");
}
std::string jwtSecret() {
  return env("TAMLO_JWT_SECRET");
}

Reply request(const std::string& method, const std::string& pathAndQuery, const std::string& body,
              const RequestOptions& options) {
  const std::string url = backendUrl() + pathAndQuery;
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  if (msg == nullptr) throw std::runtime_error("bad url " + url);
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  // The apikey header is always sent: the anon key unless options name another.
  soup_message_headers_replace(h, "apikey",
                               options.apikey.empty() ? anonKey().c_str() : options.apikey.c_str());
  if (!options.token.empty()) {
    const std::string bearer = "Bearer " + options.token;
    soup_message_headers_replace(h, "Authorization", bearer.c_str());
  }
  if (!options.prefer.empty()) soup_message_headers_replace(h, "Prefer", options.prefer.c_str());
  if (!options.accept.empty()) soup_message_headers_replace(h, "Accept", options.accept.c_str());
  if (!options.range.empty()) soup_message_headers_replace(h, "Range", options.range.c_str());
  for (const auto& [k, v] : options.extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
  // An empty body sends no body at all, so an empty body and none cannot be told apart.
  if (!body.empty()) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  SoupSession* own = nullptr;
  // A local address gets its own one-off session bound to it, port 0 leaving the port to the
  // system; it is released right after the send.
  if (!options.from.empty()) {
    GSocketAddress* local = g_inet_socket_address_new_from_string(options.from.c_str(), 0);
    own = soup_session_new_with_options("timeout", 60, "local-address", local, nullptr);
    g_object_unref(local);
  }
  GBytes* answer = soup_session_send_and_read(own != nullptr ? own : session(), msg, nullptr, &error);
  if (own != nullptr) g_object_unref(own);
  Reply reply;
  // Only a failed transport throws; HTTP error statuses come back in the Reply.
  if (answer == nullptr) {
    std::string text = error ? error->message : "request failed";
    g_clear_error(&error);
    g_object_unref(msg);
    throw std::runtime_error(text);
  }
  reply.status = static_cast<int>(soup_message_get_status(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  reply.body.assign(data ? data : "", size);
  g_bytes_unref(answer);
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) reply.headers[name] = value;
  g_object_unref(msg);
  return reply;
}

// Eight random bytes become sixteen lowercase hex digits after the prefix and a dash: byte 0xa7
// adds "a7", so randomId("auto") gives auto- followed by sixteen such digits.
std::string randomId(const std::string& prefix) {
  unsigned char raw[8];
  RAND_bytes(raw, sizeof raw);
  std::string out = prefix + "-";
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TestUser createUser(const std::string& displayName) {
  nlohmann::json body = nlohmann::json::object();
  body["email"] = randomId("user") + "@test.invalid";
  if (!displayName.empty()) body["display_name"] = displayName;
  RequestOptions options;
  options.apikey = serviceKey();
  const Reply r = request("POST", "/_test/users", body.dump(), options);
  // Anything but 201 from the user hook throws with the reply body.
  if (r.status != 201) throw std::runtime_error("creating a test user failed: " + r.body);
  const auto j = nlohmann::json::parse(r.body);
  return TestUser{j["id"], j["email"], j["access_token"]};
}

// Tests encode values the way the client does.
std::string enc(const std::string& value) {
  return tamlo::platform::backend::percentEncode(value);
}

// Wraps the value in double quotes, putting a backslash before each quote or backslash: a"b
// becomes "a\"b".
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::vector<std::optional<std::string>>> adminSql(const std::string& sql,
                                                              const std::vector<std::string>& params) {
  // Each call opens a fresh connection and closes it on every path, error paths included.
  PGconn* conn = PQconnectdb(env("TAMLO_TEST_DATABASE_URL").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error(text);
  }
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  // Parameters go as text, in order, for $1, $2 and so on; results are read in text form.
  PGresult* r = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::string text = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
    throw std::runtime_error(text);
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::optional<std::string>> row;
    for (int k = 0; k < PQnfields(r); ++k) {
      // SQL NULL cells come back as nullopt; a statement returning no rows gives an empty vector.
      if (PQgetisnull(r, i, k)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(PQgetvalue(r, i, k));
      }
    }
    rows.push_back(std::move(row));
  }
  PQclear(r);
  PQfinish(conn);
  return rows;
}

bool statementWaitsForALock(const std::string& sqlPrefix) {
  // Polls up to 500 times, 20 ms apart, so it gives up after about ten seconds plus query time;
  // the count arrives as text and is compared with "0".
  for (int i = 0; i < 500; ++i) {
    const auto rows = adminSql(
        "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and starts_with(query, $1)",
        {sqlPrefix});
    if (rows[0][0] != "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string createTeam(const TestUser& admin,
                       const std::vector<std::pair<std::string, std::string>>& members) {
  RequestOptions options;
  options.token = admin.token;
  // The Prefer and Accept headers make the insert answer with the new row as one object, from
  // which the id is read.
  options.prefer = "return=representation";
  options.accept = "application/vnd.pgrst.object+json";
  nlohmann::json body = {{"name", "Team " + randomId()}, {"created_by", admin.id}};
  const Reply r = request("POST", "/rest/v1/teams", body.dump(), options);
  if (r.status != 201) throw std::runtime_error("creating a team failed: " + r.body);
  const std::string team = nlohmann::json::parse(r.body)["id"];
  // Members are inserted directly as accepted with an empty invited email; each pair is a user id
  // and a role.
  for (const auto& [user, role] : members) {
    adminSql(
        "insert into internal.team_members (team_id, invited_email, role, status, user_id)"
        " values ($1, '', $2, 'accepted', $3)",
        {team, role, user});
  }
  return team;
}

}  // namespace tamlo::server::testing
