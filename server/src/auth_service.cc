#include "auth_service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "body_shape.h"
#include "jwt.h"
#include "log.h"
#include "password_hash.h"

namespace tamlo::server {

struct AuthService::Call {
  SoupServerMessage* msg;
  bool gone = false;
  gulong handler = 0;
};

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kAppCallback = "velkanstrom-tamlo://callback";
constexpr std::size_t kMaxPasswordBytes = 1024;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool sameSecret(const std::string& a, const char* b) {
  if (b == nullptr) return false;
  const std::string other(b);
  return !a.empty() && a.size() == other.size() && CRYPTO_memcmp(a.data(), other.data(), a.size()) == 0;
}

const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

void respond(SoupServerMessage* msg, int status, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  if (body.empty()) {
    soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_COPY, nullptr, 0);
  } else {
    soup_server_message_set_response(msg, kJson, SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

// The published protocol's error object.
void fail(SoupServerMessage* msg, int status, const std::string& code, const std::string& text) {
  nlohmann::json body = {{"code", status}, {"error_code", code}, {"msg", text}};
  respond(msg, status, body.dump());
}

void dbFail(SoupServerMessage* msg, const PgError& e) {
  // Only the state and message: details could quote an address or a hash.
  log::line("auth", "database error " + e.sqlstate + ": " + e.message);
  fail(msg, 500, "unexpected_failure", "database error");
}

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

// A JSON object body, or an answered 400.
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

std::string stringField(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

// Lower-cased address, or empty when it is not a plain address (also keeps
// anything that could break a mail header out).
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
  const auto it = params.find("redirect_to");
  if (it != params.end() && it->second.rfind("velkanstrom-tamlo://", 0) == 0 &&
      it->second.find_first_of("#\r\n ") == std::string::npos)
    return it->second;
  return kAppCallback;
}

std::string escape(const std::string& v) {
  char* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// Compared against when the address is unknown, so both cases cost one hash.
const std::string& dummyHash() {
  static const std::string hash = hashPassword(randomToken(24));
  return hash;
}

std::string text(const PGresult* r, int row, int col) {
  return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col));
}

}  // namespace

AuthService::AuthService(const Config& config, PgPool& pool, std::string anonKey, std::string serviceKey)
    : config_(config), pool_(pool), anonKey_(std::move(anonKey)), serviceKey_(std::move(serviceKey)) {}

AuthService::Call* AuthService::begin(SoupServerMessage* msg) {
  auto* call = new Call{msg};
  g_object_ref(msg);
  call->handler =
      g_signal_connect_swapped(msg, "disconnected", G_CALLBACK(+[](Call* c) { c->gone = true; }), call);
  soup_server_message_pause(msg);
  return call;
}

void AuthService::end(Call* call) {
  if (!call->gone) soup_server_message_unpause(call->msg);
  g_signal_handler_disconnect(call->msg, call->handler);
  g_object_unref(call->msg);
  delete call;
}

void AuthService::query(Call* call, std::vector<PgStatement> statements, Next next) {
  pool_.run(std::move(statements), [this, call, next = std::move(next)](PgOutcome outcome) {
    if (call->gone) {
      end(call);
      return;
    }
    bool chained = false;
    try {
      if (outcome.error) {
        dbFail(call->msg, *outcome.error);
      } else {
        chained = next(call, outcome);
      }
    } catch (const std::exception& e) {
      log::line("auth", std::string("request failed: ") + e.what());
      fail(call->msg, 500, "unexpected_failure", "internal error");
    }
    if (!chained) end(call);
  });
}

namespace {

struct WorkerJob {
  std::function<std::string()> work;
  std::function<void(std::string)> done;
  std::string result;
};

}  // namespace

void AuthService::offLoop(Call* call, std::function<std::string()> work,
                          std::function<bool(Call*, std::string)> next) {
  auto* job = new WorkerJob;
  job->work = std::move(work);
  job->done = [this, call, next = std::move(next)](std::string result) {
    if (call->gone) {
      end(call);
      return;
    }
    bool chained = false;
    try {
      chained = next(call, std::move(result));
    } catch (const std::exception& e) {
      log::line("auth", std::string("request failed: ") + e.what());
      fail(call->msg, 500, "unexpected_failure", "internal error");
    }
    if (!chained) end(call);
  };
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        auto* j = static_cast<WorkerJob*>(data);
        j->done(std::move(j->result));
        delete j;
      },
      job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* j = static_cast<WorkerJob*>(data);
        try {
          j->result = j->work();
        } catch (...) {
          j->result.clear();
        }
        g_task_return_boolean(t, TRUE);
      });
  g_object_unref(task);
}

std::string AuthService::outboxDir() const {
  if (!config_.outboxDir.empty()) return config_.outboxDir;
  if (config_.dataDir.empty()) return {};
  return config_.dataDir + "/outbox";
}

bool AuthService::writeMail(const std::string& to, const std::string& subject, const std::string& body) {
  const std::string dir = outboxDir();
  if (dir.empty()) {
    log::line("mail", "no outbox folder configured (data_dir or outbox_dir)");
    return false;
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    log::line("mail", "cannot create the outbox folder");
    return false;
  }
  GDateTime* now = g_date_time_new_now_utc();
  char* stamp = g_date_time_format(now, "%Y%m%dT%H%M%S%f");
  char* date = g_date_time_format(now, "%a, %d %b %Y %H:%M:%S +0000");
  const std::string id = std::string(stamp) + "-" + sha256Hex(randomToken(12)).substr(0, 12);
  std::string mail = "From: velkanstrom tamlo <no-reply@tamlo.invalid>\r\nTo: <" + to +
                     ">\r\nSubject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: <" + id +
                     "@tamlo.invalid>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                     body;
  g_free(stamp);
  g_free(date);
  g_date_time_unref(now);
  // Written aside and renamed, so a reader never sees half a mail.
  const std::string path = dir + "/" + id + ".eml";
  const std::string tmp = dir + "/." + id + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << mail;
    if (!out) return false;
  }
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void AuthService::handle(SoupServerMessage* msg, const std::string& path) {
  const std::string method = soup_server_message_get_method(msg);
  const std::string name = path.substr(std::strlen("/auth/v1/"));
  // The confirmation link is opened from a mail, without keys.
  if (name == "verify" && method == "GET") {
    verify(msg);
    return;
  }
  const char* apikey = header(msg, "apikey");
  if (!sameSecret(anonKey_, apikey) && !sameSecret(serviceKey_, apikey)) {
    fail(msg, 401, "no_api_key", "Invalid API key");
    return;
  }
  if (name == "signup" && method == "POST") {
    signUp(msg);
  } else if (name == "token" && method == "POST") {
    const auto params = queryParams(msg);
    const auto grant = params.find("grant_type");
    const std::string type = grant == params.end() ? "" : grant->second;
    if (type == "password") {
      passwordGrant(msg);
    } else if (type == "refresh_token") {
      refreshGrant(msg);
    } else {
      fail(msg, 400, "validation_failed", "unsupported_grant_type");
    }
  } else if (name == "user" && method == "GET") {
    getUser(msg);
  } else if (name == "logout" && method == "POST") {
    logout(msg);
  } else {
    fail(msg, 404, "not_found", "no such endpoint");
  }
}

std::string AuthService::accessToken(const std::string& sessionJson, std::int64_t& expiresAt) const {
  const auto s = nlohmann::json::parse(sessionJson);
  const auto& user = s.at("user");
  const std::int64_t now = nowSeconds();
  expiresAt = now + config_.accessTokenSeconds;
  nlohmann::json claims = nlohmann::json::object();
  claims["iss"] = publicUrl_ + "/auth/v1";
  claims["sub"] = user.at("id");
  claims["aud"] = "authenticated";
  claims["exp"] = expiresAt;
  claims["iat"] = now;
  claims["email"] = user.at("email");
  claims["phone"] = "";
  claims["app_metadata"] = user.at("app_metadata");
  claims["user_metadata"] = user.at("user_metadata");
  claims["role"] = "authenticated";
  claims["aal"] = s.at("aal");
  claims["amr"] = nlohmann::json::array({{{"method", s.at("amr_method")}, {"timestamp", s.at("started")}}});
  claims["session_id"] = s.at("session_id");
  claims["is_anonymous"] = false;
  return signJwt(claims, config_.jwtSecret);
}

void AuthService::answerSession(SoupServerMessage* msg, const std::string& sessionJson,
                                const std::string& refreshToken) {
  std::int64_t expiresAt = 0;
  const std::string access = accessToken(sessionJson, expiresAt);
  nlohmann::json answer = nlohmann::json::object();
  answer["access_token"] = access;
  answer["token_type"] = "bearer";
  answer["expires_in"] = config_.accessTokenSeconds;
  answer["expires_at"] = expiresAt;
  answer["refresh_token"] = refreshToken;
  answer["user"] = nlohmann::json::parse(sessionJson).at("user");
  respond(msg, 200, answer.dump());
}

void AuthService::signUp(SoupServerMessage* msg) {
  const auto body = objectBody(msg);
  if (!body) return;
  const std::string email = normalEmail(stringField(*body, "email"));
  const std::string password = stringField(*body, "password");
  if (email.empty()) {
    fail(msg, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  if (password.size() < 6) {
    fail(msg, 422, "weak_password", "Password should be at least 6 characters.");
    return;
  }
  if (password.size() > kMaxPasswordBytes) {
    fail(msg, 422, "validation_failed", "Password is too long");
    return;
  }
  nlohmann::json meta = nlohmann::json::object();
  if (const auto it = body->find("data"); it != body->end() && !it->is_null()) {
    if (!it->is_object()) {
      fail(msg, 400, "validation_failed", "data must be an object");
      return;
    }
    meta = *it;
  }
  const bool confirmed = config_.autoConfirm;
  const std::string redirect = redirectTarget(queryParams(msg));
  Call* call = begin(msg);
  offLoop(
      call, [password] { return hashPassword(password); },
      [this, email, meta, confirmed, redirect](Call* c, std::string hash) {
        if (hash.empty()) {
          fail(c->msg, 500, "unexpected_failure", "could not hash the password");
          return false;
        }
        const std::string linkToken = confirmed ? "" : randomToken(32);
        const std::string refresh = confirmed ? randomToken(32) : "";
        PgStatement st;
        st.sql = "select internal.auth_sign_up($1, $2, $3::jsonb, $4, $5)";
        st.params = {email, hash, meta.dump(), confirmed ? std::nullopt : std::optional(sha256Hex(linkToken)),
                     confirmed ? std::optional(sha256Hex(refresh)) : std::nullopt};
        query(c, {std::move(st)},
              [this, email, linkToken, refresh, confirmed, redirect](Call* c2, PgOutcome& o) {
                return finishSignUp(c2->msg, o, email, linkToken, refresh, confirmed, redirect);
              });
        return true;
      });
}

bool AuthService::finishSignUp(SoupServerMessage* msg, PgOutcome& o, const std::string& email,
                               const std::string& linkToken, const std::string& refresh, bool confirmed,
                               const std::string& redirect) {
  PGresult* r = o.results[0].get();
  if (PQgetisnull(r, 0, 0)) {
    fail(msg, 422, "user_already_exists", "User already registered");
    return false;
  }
  const std::string result = PQgetvalue(r, 0, 0);
  if (confirmed) {
    answerSession(msg, result, refresh);
    return false;
  }
  const std::string link =
      publicUrl_ + "/auth/v1/verify?token=" + linkToken + "&type=signup&redirect_to=" + escape(redirect);
  if (!writeMail(email, "Confirm your signup",
                 "Follow this link to confirm your address:\r\n\r\n" + link + "\r\n")) {
    fail(msg, 500, "unexpected_failure", "Error sending confirmation email");
    return false;
  }
  respond(msg, 200, nlohmann::json::parse(result).at("user").dump());
  return false;
}

void AuthService::passwordGrant(SoupServerMessage* msg) {
  const auto body = objectBody(msg);
  if (!body) return;
  const std::string rawEmail = stringField(*body, "email");
  const std::string password = stringField(*body, "password");
  if (rawEmail.empty() || password.empty()) {
    fail(msg, 400, "validation_failed", "missing email or password");
    return;
  }
  const std::string email = normalEmail(rawEmail);
  if (email.empty() || password.size() > kMaxPasswordBytes) {
    fail(msg, 400, "invalid_credentials", "Invalid login credentials");
    return;
  }
  PgStatement st;
  st.sql = "select allowed, user_id, password_hash, confirmed from internal.auth_sign_in_begin($1, $2, $3)";
  st.params = {email, std::to_string(config_.signInWindowSeconds), std::to_string(config_.signInAttempts)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [this, email, password](Call* c, PgOutcome& o) {
    PGresult* r = o.results[0].get();
    if (PQntuples(r) != 1 || text(r, 0, 0) != "t") {
      fail(c->msg, 429, "over_request_rate_limit",
           "Too many sign-in attempts for this address; try again later");
      return false;
    }
    const std::string userId = text(r, 0, 1);
    const std::string stored = text(r, 0, 2);
    const bool confirmed = text(r, 0, 3) == "t";
    offLoop(
        c,
        [password, stored] {
          return verifyPassword(password, stored.empty() ? dummyHash() : stored) ? "1" : "";
        },
        [this, email, userId, stored, confirmed](Call* c1, std::string verdict) {
          return afterPasswordCheck(c1, email, userId, !verdict.empty() && !userId.empty() && !stored.empty(),
                                    confirmed);
        });
    return true;
  });
}

bool AuthService::afterPasswordCheck(Call* c, const std::string& email, const std::string& userId, bool ok,
                                     bool confirmed) {
  if (!ok) {
    fail(c->msg, 400, "invalid_credentials", "Invalid login credentials");
    return false;
  }
  PgStatement clear;
  clear.sql = "select internal.auth_sign_in_clear($1)";
  clear.params = {email};
  if (!confirmed) {
    query(c, {std::move(clear)}, [](Call* c2, PgOutcome&) {
      fail(c2->msg, 400, "email_not_confirmed", "Email not confirmed");
      return false;
    });
    return true;
  }
  const std::string refresh = randomToken(32);
  PgStatement start;
  start.sql = "select internal.auth_start_session($1, $2, 'password')";
  start.params = {userId, sha256Hex(refresh)};
  query(c, {std::move(clear), std::move(start)}, [this, refresh](Call* c2, PgOutcome& o2) {
    answerSession(c2->msg, PQgetvalue(o2.results[1].get(), 0, 0), refresh);
    return false;
  });
  return true;
}

void AuthService::refreshGrant(SoupServerMessage* msg) {
  const auto body = objectBody(msg);
  if (!body) return;
  const std::string old = stringField(*body, "refresh_token");
  if (old.empty()) {
    fail(msg, 400, "validation_failed", "refresh_token required");
    return;
  }
  const std::string refresh = randomToken(32);
  PgStatement st;
  st.sql = "select internal.auth_refresh($1, $2)";
  st.params = {sha256Hex(old), sha256Hex(refresh)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [this, refresh](Call* c, PgOutcome& o) {
    const std::string result = PQgetvalue(o.results[0].get(), 0, 0);
    const std::string status = nlohmann::json::parse(result).at("status");
    if (status == "not_found") {
      fail(c->msg, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    } else if (status == "reused") {
      fail(c->msg, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    } else {
      answerSession(c->msg, result, refresh);
    }
    return false;
  });
}

// The verified user token of the request, or an answered 401.
static std::optional<VerifiedJwt> bearer(SoupServerMessage* msg, const std::string& secret) {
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

static std::optional<std::string> sessionOf(const VerifiedJwt& token) {
  const auto it = token.claims.find("session_id");
  if (it == token.claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void AuthService::getUser(SoupServerMessage* msg) {
  const auto token = bearer(msg, config_.jwtSecret);
  if (!token) return;
  PgStatement st;
  st.sql =
      "select $2::text is null or exists (select 1 from auth.sessions s where s.id = $2 and s.user_id = $1),"
      " internal.auth_user_json($1)";
  st.params = {token->subject, sessionOf(*token)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    PGresult* r = o.results[0].get();
    if (PQgetisnull(r, 0, 1)) {
      fail(c->msg, 403, "user_not_found", "User from sub claim in JWT does not exist");
    } else if (text(r, 0, 0) != "t") {
      fail(c->msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    } else {
      respond(c->msg, 200, PQgetvalue(r, 0, 1));
    }
    return false;
  });
}

void AuthService::logout(SoupServerMessage* msg) {
  const auto token = bearer(msg, config_.jwtSecret);
  if (!token) return;
  const auto params = queryParams(msg);
  const auto it = params.find("scope");
  const std::string scope = it == params.end() ? "global" : it->second;
  if (scope != "global" && scope != "local" && scope != "others") {
    fail(msg, 400, "validation_failed", "scope must be global, local or others");
    return;
  }
  PgStatement st;
  st.sql =
      "delete from auth.sessions where user_id = $1 and case $3 when 'global' then true"
      " when 'local' then id = $2 else id is distinct from $2 end";
  st.params = {token->subject, sessionOf(*token), scope};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome&) {
    respond(c->msg, 204, "");
    return false;
  });
}

void AuthService::verify(SoupServerMessage* msg) {
  const auto params = queryParams(msg);
  const auto type = params.find("type");
  const auto token = params.find("token");
  if (type == params.end() || type->second != "signup") {
    fail(msg, 400, "validation_failed", "Verify requires a verification type");
    return;
  }
  const std::string redirect = redirectTarget(params);
  auto bounce = [redirect](SoupServerMessage* m, const std::string& fragment) {
    const std::string location = redirect + "#" + fragment;
    soup_server_message_set_redirect(m, 303, location.c_str());
  };
  const std::string denied = "error=access_denied&error_code=otp_expired&error_description=" +
                             escape("Email link is invalid or has expired");
  if (token == params.end() || token->second.empty() || token->second.size() > 512) {
    bounce(msg, denied);
    return;
  }
  const std::string refresh = randomToken(32);
  PgStatement st;
  st.sql = "select internal.auth_verify($1, 'signup', $2)";
  st.params = {sha256Hex(token->second), sha256Hex(refresh)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [this, refresh, bounce, denied](Call* c, PgOutcome& o) {
    const std::string result = PQgetvalue(o.results[0].get(), 0, 0);
    if (nlohmann::json::parse(result).at("status") != "ok") {
      bounce(c->msg, denied);
      return false;
    }
    std::int64_t expiresAt = 0;
    const std::string access = accessToken(result, expiresAt);
    bounce(c->msg, "access_token=" + access + "&expires_at=" + std::to_string(expiresAt) +
                       "&expires_in=" + std::to_string(config_.accessTokenSeconds) +
                       "&refresh_token=" + refresh + "&token_type=bearer&type=signup");
    return false;
  });
}

void AuthService::handleTestOutbox(SoupServerMessage* msg) {
  if (!sameSecret(serviceKey_, header(msg, "apikey")) ||
      std::string(soup_server_message_get_method(msg)) != "GET") {
    fail(msg, 403, "forbidden", "the outbox needs the service key and GET");
    return;
  }
  const auto params = queryParams(msg);
  const auto want = params.find("to");
  const std::string wantTo = want == params.end() ? "" : normalEmail(want->second);
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::string dir = outboxDir();
  if (!dir.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto split = mail.find("\r\n\r\n");
    const std::string head = mail.substr(0, split);
    auto field = [&](const std::string& name) {
      const auto at = head.find(name + ": ");
      if (at == std::string::npos) return std::string();
      const auto endLine = head.find("\r\n", at);
      return head.substr(at + name.size() + 2,
                         endLine == std::string::npos ? std::string::npos : endLine - at - name.size() - 2);
    };
    std::string to = field("To");
    if (to.size() >= 2 && to.front() == '<' && to.back() == '>') to = to.substr(1, to.size() - 2);
    if (want != params.end() && to != wantTo) continue;
    list.push_back({{"id", file.stem().string()},
                    {"to", to},
                    {"subject", field("Subject")},
                    {"text", split == std::string::npos ? "" : mail.substr(split + 4)}});
  }
  respond(msg, 200, list.dump());
}

}  // namespace tamlo::server
