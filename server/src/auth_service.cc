/*
 * Implements the /auth/v1 endpoints on AuthService. A handler that needs the database calls begin,
 * which pauses the message and wraps it in a Call, then query or offLoop. query runs statements on
 * the pool, and offLoop runs password hashing on a worker thread. Each takes a continuation on the
 * same Call that returns true when it has started another step and false when it has answered; on
 * false, end unpauses and frees the Call. A client disconnect sets gone, and the next step then
 * ends the Call without answering.
 */
#include "auth_service.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "auth_http.h"
#include "jwt.h"
#include "log.h"
#include "mail_outbox.h"
#include "password_hash.h"
#include "request_context.h"

namespace tamlo::server {

using namespace authhttp;

namespace {

// Compared against when the address is unknown, so both cases cost one hash.
const std::string& dummyHash() {
  // Built once, on first use, from a random password, so no submitted password is expected to
  // match it; function-local static init is thread-safe, and it is first reached on an offLoop
  // worker thread.
  static const std::string hash = hashPassword(randomToken(24));
  return hash;
}

}  // namespace

AuthService::AuthService(const Config& config, PgPool& pool, std::string anonKey, std::string serviceKey)
    : config_(config), pool_(pool), anonKey_(std::move(anonKey)), serviceKey_(std::move(serviceKey)) {}

// The extra reference keeps msg alive until end, pausing stops libsoup from answering when the
// handler returns, and the disconnected handler only marks the Call gone.
AuthService::Call* AuthService::begin(SoupServerMessage* msg) {
  auto* call = new Call{msg};
  g_object_ref(msg);
  call->handler =
      g_signal_connect_swapped(msg, "disconnected", G_CALLBACK(+[](Call* c) { c->gone = true; }), call);
  soup_server_message_pause(msg);
  return call;
}

// A gone message is not unpaused. The handler is disconnected before the unref and delete so the
// signal can no longer reach the freed Call.
void AuthService::end(Call* call) {
  if (!call->gone) soup_server_message_unpause(call->msg);
  g_signal_handler_disconnect(call->msg, call->handler);
  g_object_unref(call->msg);
  delete call;
}

// The continuation runs only for a connected message without a database error; a database error
// answers 500 through dbFail. An exception from next, such as json at() on a missing key, is
// logged and answered with 500. The Call ends unless next returned true.
void AuthService::query(Call* call, std::vector<PgStatement> statements, Next next) {
  pool_.run(poolCaller(call->msg), std::move(statements),
            [this, call, next = std::move(next)](PgOutcome outcome) {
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

// Owned by the GTask; the completion callback deletes it after calling done.
struct WorkerJob {
  std::function<std::string()> work;
  std::function<void(std::string)> done;
  std::string result;
};

}  // namespace

// work runs on GLib's thread pool; an exception there leaves an empty result, so continuations
// read "" as failure. done runs back in the calling thread's main context, with the same gone,
// exception and chaining rules as query.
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
  // No destroy function: the job is freed only in the completion callback.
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
  // The running task holds its own reference until it completes, so this unref does not cancel it.
  g_object_unref(task);
}

bool AuthService::writeMail(const std::string& to, const std::string& subject, const std::string& body) {
  return writeOutboxMail(config_, to, subject, body);
}

// path must start with "/auth/v1/", which is cut off by length. Every route except GET verify
// needs the anon or service key in the apikey header.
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
    // grant_type is read from the query string, not from the body.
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
  } else if (name == "user" && method == "PUT") {
    updateUser(msg);
  } else if (name == "logout" && method == "POST") {
    logout(msg);
  } else if (name == "resend" && method == "POST") {
    resend(msg);
  } else if (name == "recover" && method == "POST") {
    recover(msg);
  } else if (name == "user/oauth/grants" && method == "GET") {
    listGrants(msg);
  } else if (name == "user/oauth/grants" && method == "DELETE") {
    revokeGrant(msg);
  } else if (name == "factors" && method == "POST") {
    enrollFactor(msg);
  } else if (name.rfind("factors/", 0) == 0) {
    routeFactor(msg, method, name.substr(std::strlen("factors/")));
  } else {
    fail(msg, 404, "not_found", "no such endpoint");
  }
}

// Test hooks require the service key itself; the anon key gets 403.
void AuthService::handleTest(SoupServerMessage* msg, const std::string& path) {
  if (!sameSecret(serviceKey_, header(msg, "apikey"))) {
    fail(msg, 403, "forbidden", "test hooks need the service key");
    return;
  }
  if (path == "/_test/outbox") {
    handleTestOutbox(msg);
  } else if (path == "/_test/oauth-grants") {
    seedGrants(msg);
  } else {
    fail(msg, 404, "not_found", "no such test hook");
  }
}

// Throws when the session JSON lacks user, aal, amr or session_id. With now 1000 and
// accessTokenSeconds 3600, exp is 4000, and expiresAt is set to the same value for the caller.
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
  claims["amr"] = s.at("amr");
  claims["session_id"] = s.at("session_id");
  claims["is_anonymous"] = false;
  return signJwt(claims, config_.jwtSecret);
}

// The answered user is the same object the token's claims were taken from.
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

// Email format is checked before password length, which must be 6 to 1024 bytes. Hashing runs off
// the loop. With autoConfirm the procedure gets a refresh token hash and starts a session;
// otherwise it gets the hash of a link token that is mailed.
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
        // Only the hashes are stored; the plain link token goes into the mail and the plain
        // refresh token into the answer.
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

// A null result means the address is taken. Every branch answers, so it always returns false.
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
  if (!sendLinkMail(email, "signup", linkUrl(linkToken, "signup", redirect))) {
    fail(msg, 500, "unexpected_failure", "Error sending confirmation email");
    return false;
  }
  respond(msg, 200, nlohmann::json::parse(result).at("user").dump());
  return false;
}

// A missing field answers validation_failed, but a malformed address or an overlong password gets
// the same invalid_credentials answer as a wrong password. auth_sign_in_begin applies the attempt
// limit and returns the stored hash, which is empty for an unknown address.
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
          // Success needs a matching password, a known user id and a stored hash, so a match
          // against the dummy hash still fails.
          return afterPasswordCheck(c1, email, userId, !verdict.empty() && !userId.empty() && !stored.empty(),
                                    confirmed);
        });
    return true;
  });
}

// After a correct password the attempt count is cleared even for an unconfirmed address, which
// then gets email_not_confirmed. Otherwise clearing and session start go in one batch, and the
// session JSON is read from the second statement's result.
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

// The new token is made before the lookup; auth_refresh receives both hashes, answering not_found,
// reused or a session object for the new token.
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

// A token without a session claim sends null, which passes the session check. A null user JSON is
// checked first, so a missing user answers user_not_found even when the session check also fails.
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

// scope defaults to global. global deletes all the user's sessions, local only the token's, and
// others every other one; with no session claim, local deletes nothing and others deletes all. The
// answer is always 204.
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

// Opened from a mail link without an API key, it answers only by 303 redirect to the allowed
// target with a fragment. A missing token, or one over 512 bytes, gets the denied fragment without
// a query; a database status other than ok gets the same one.
void AuthService::verify(SoupServerMessage* msg) {
  const auto params = queryParams(msg);
  const auto type = params.find("type");
  const auto token = params.find("token");
  if (type == params.end() || (type->second != "signup" && type->second != "recovery")) {
    fail(msg, 400, "validation_failed", "Verify requires a verification type");
    return;
  }
  const std::string kind = type->second;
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
  st.sql = "select internal.auth_verify($1, $2, $3)";
  st.params = {sha256Hex(token->second), kind, sha256Hex(refresh)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [this, refresh, bounce, denied, kind](Call* c, PgOutcome& o) {
    const std::string result = PQgetvalue(o.results[0].get(), 0, 0);
    if (nlohmann::json::parse(result).at("status") != "ok") {
      bounce(c->msg, denied);
      return false;
    }
    std::int64_t expiresAt = 0;
    const std::string access = accessToken(result, expiresAt);
    bounce(c->msg, "access_token=" + access + "&expires_at=" + std::to_string(expiresAt) +
                       "&expires_in=" + std::to_string(config_.accessTokenSeconds) +
                       "&refresh_token=" + refresh + "&token_type=bearer&type=" + kind);
    return false;
  });
}

// Without "to" the whole outbox is returned; a "to" that is not a plain address gives an empty
// list.
void AuthService::handleTestOutbox(SoupServerMessage* msg) {
  if (std::string(soup_server_message_get_method(msg)) != "GET") {
    fail(msg, 405, "method_not_allowed", "the outbox is read with GET");
    return;
  }
  const auto params = queryParams(msg);
  const auto want = params.find("to");
  if (want == params.end()) {
    respond(msg, 200, readOutbox(config_, "").dump());
    return;
  }
  const std::string to = normalEmail(want->second);
  respond(msg, 200, to.empty() ? "[]" : readOutbox(config_, to).dump());
}

}  // namespace tamlo::server
