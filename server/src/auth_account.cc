// Links by mail (resend, recovery), the user update and the OAuth grants of
// connected apps.
#include <cstring>

#include "auth_http.h"
#include "auth_service.h"
#include "log.h"
#include "password_hash.h"
#include "request_context.h"

namespace tamlo::server {

using namespace authhttp;

namespace {

// A signup link lives a day, a recovery link an hour; kMaxFieldBytes caps every text read through
// optionalText and the client_id of revokeGrant.
constexpr int kSignupLinkSeconds = 24 * 3600;
constexpr int kRecoveryLinkSeconds = 3600;
constexpr std::size_t kMaxFieldBytes = 2048;

// A missing or null key leaves out untouched and passes; a non-string or a text over 2048 bytes
// fails, e.g. {"email": 5}.
bool optionalText(const nlohmann::json& body, const char* key, std::optional<std::string>& out) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxFieldBytes) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// Only the redirect is escaped; token and kind go into the query as they are.
std::string AuthService::linkUrl(const std::string& token, const std::string& kind,
                                 const std::string& redirect) const {
  return publicUrl_ + "/auth/v1/verify?token=" + token + "&type=" + kind + "&redirect_to=" + escape(redirect);
}

// "recovery" gets the password text and any other kind the signup confirmation; lines end in CRLF,
// and the result is writeMail's.
bool AuthService::sendLinkMail(const std::string& email, const std::string& kind, const std::string& link) {
  if (kind == "recovery") {
    return writeMail(email, "Reset your password",
                     "Follow this link to choose a new password:\r\n\r\n" + link +
                         "\r\n\r\nIf you did not ask for this, ignore this mail.\r\n");
  }
  return writeMail(email, "Confirm your signup",
                   "Follow this link to confirm your address:\r\n\r\n" + link + "\r\n");
}

// Only the SHA-256 of the token goes to the database; the token itself travels only in the mailed
// link. The database applies the per-address and per-client limits over the configured window.
void AuthService::issueLink(SoupServerMessage* msg, const std::string& email, const std::string& kind,
                            int validSeconds, const std::string& redirect) {
  const std::string token = randomToken(32);
  PgStatement st;
  st.sql = "select internal.auth_request_link($1, $2, $3, $4, $5, $6, $7, $8)";
  st.params = {email,
               kind,
               sha256Hex(token),
               std::to_string(validSeconds),
               clientAddress(msg),
               std::to_string(config_.linkMailWindowSeconds),
               std::to_string(config_.linkMailsPerAddress),
               std::to_string(config_.linkMailsPerClient)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [this, email, kind, token, redirect](Call* c, PgOutcome& o) {
    const std::string outcome = text(o.results[0].get(), 0, 0);
    // "limited" gives 429 and "mail" sends the mail; any other outcome answers 200 "{}" without
    // mailing, just like a sent mail.
    if (outcome == "limited") {
      fail(c->msg, 429, "over_email_send_rate_limit", "Email rate limit exceeded");
      return false;
    }
    if (outcome == "mail" && !sendLinkMail(email, kind, linkUrl(token, kind, redirect))) {
      fail(c->msg, 500, "unexpected_failure",
           kind == "recovery" ? "Error sending recovery email" : "Error sending confirmation email");
      return false;
    }
    respond(c->msg, 200, "{}");
    return false;
  });
}

// Only type "signup" is accepted; an address that normalEmail turns into empty text is rejected
// before any database call.
void AuthService::resend(SoupServerMessage* msg) {
  const auto body = objectBody(msg);
  if (!body) return;
  if (stringField(*body, "type") != "signup") {
    fail(msg, 400, "validation_failed", "Missing one of these types: signup");
    return;
  }
  const std::string email = normalEmail(stringField(*body, "email"));
  if (email.empty()) {
    fail(msg, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  issueLink(msg, email, "signup", kSignupLinkSeconds, redirectTarget(queryParams(msg)));
}

// Same as resend, with no type field and the shorter recovery lifetime.
void AuthService::recover(SoupServerMessage* msg) {
  const auto body = objectBody(msg);
  if (!body) return;
  const std::string email = normalEmail(stringField(*body, "email"));
  if (email.empty()) {
    fail(msg, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  issueLink(msg, email, "recovery", kRecoveryLinkSeconds, redirectTarget(queryParams(msg)));
}

// Checks run in order: session, body, text types, email, data, password length; all come before
// hashing, so a rejected request never pays for a hash.
void AuthService::updateUser(SoupServerMessage* msg) {
  const auto caller = sessionCaller(msg, config_.jwtSecret);
  if (!caller) return;
  const VerifiedJwt& token = caller->token;
  const std::string& session = caller->session;
  const auto body = objectBody(msg);
  if (!body) return;
  std::optional<std::string> password;
  std::optional<std::string> email;
  if (!optionalText(*body, "password", password) || !optionalText(*body, "email", email)) {
    fail(msg, 400, "validation_failed", "password and email must be texts");
    return;
  }
  const auto claimed = token.claims.find("email");
  // An email is allowed only if, once normalized, it equals the token's email claim, so resending
  // the current address passes and any other gives 422.
  if (email && (claimed == token.claims.end() || !claimed->is_string() ||
                normalEmail(*email) != claimed->get<std::string>())) {
    fail(msg, 422, "validation_failed", "Changing the email address is not supported");
    return;
  }
  std::optional<std::string> meta;
  if (const auto it = body->find("data"); it != body->end() && !it->is_null()) {
    if (!it->is_object()) {
      fail(msg, 400, "validation_failed", "data must be an object");
      return;
    }
    // The data object is passed on as its JSON text and cast to jsonb in SQL.
    meta = it->dump();
  }
  if (password && password->size() < 6) {
    fail(msg, 422, "weak_password", "Password should be at least 6 characters.");
    return;
  }
  if (password && password->size() > kMaxPasswordBytes) {
    fail(msg, 422, "validation_failed", "Password is too long");
    return;
  }
  // store captures copies of the user, session and data, so it can run later from the hash
  // callback; it returns true because it issued a further query.
  auto store = [this, userId = token.subject, session = session, meta](Call* c,
                                                                       std::optional<std::string> hash) {
    PgStatement st;
    st.sql = "select internal.auth_update_user($1, $2, $3, $4::jsonb)";
    st.params = {userId, session, std::move(hash), meta};
    query(c, {std::move(st)}, [](Call* c2, PgOutcome& o) {
      const auto result = resultJson(o);
      const std::string status = result.value("status", "");
      if (status == "session_not_found") {
        fail(c2->msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
      } else if (status == "insufficient_aal") {
        fail(c2->msg, 403, "insufficient_aal",
             "AAL2 session is required to update email or password when MFA is enabled.");
      } else {
        // Any status other than the two errors answers with the result's "user" object.
        respond(c2->msg, 200, result.at("user").dump());
      }
      return false;
    });
    return true;
  };
  Call* call = begin(msg);
  // Without a password the hash parameter stays empty and no hashing runs; end is called if store
  // issued nothing.
  if (!password) {
    if (!store(call, std::nullopt)) end(call);
    return;
  }
  // Hashing runs off the main loop; an empty hash means it failed and gives a 500.
  offLoop(
      call, [pw = *password] { return hashPassword(pw); },
      [store](Call* c, std::string hash) {
        if (hash.empty()) {
          fail(c->msg, 500, "unexpected_failure", "could not hash the password");
          return false;
        }
        return store(c, std::move(hash));
      });
}

void AuthService::listGrants(SoupServerMessage* msg) {
  const auto token = bearer(msg, config_.jwtSecret);
  if (!token) return;
  PgStatement st;
  // When the token carries no session the check is skipped; when the session is gone for this user
  // the select gives null, which becomes 403.
  st.sql =
      "select case when $2::text is null or exists (select 1 from auth.sessions s where s.id = $2 and "
      "s.user_id = $1)"
      " then internal.auth_grants_json($1) end";
  st.params = {token->subject, sessionOf(*token)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    PGresult* r = o.results[0].get();
    if (PQgetisnull(r, 0, 0)) {
      fail(c->msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    } else {
      respond(c->msg, 200, PQgetvalue(r, 0, 0));
    }
    return false;
  });
}

void AuthService::revokeGrant(SoupServerMessage* msg) {
  const auto token = bearer(msg, config_.jwtSecret);
  if (!token) return;
  const auto params = queryParams(msg);
  const auto client = params.find("client_id");
  if (client == params.end() || client->second.empty() || client->second.size() > kMaxFieldBytes) {
    fail(msg, 400, "validation_failed", "client_id is required");
    return;
  }
  PgStatement st;
  // The delete runs only when live.ok holds, so one statement returns both the session check and
  // the number of grants removed.
  st.sql =
      "with live as (select $3::text is null or exists (select 1 from auth.sessions s"
      "   where s.id = $3 and s.user_id = $1) as ok),"
      " gone as (delete from auth.oauth_grants g using live"
      "   where live.ok and g.user_id = $1 and g.client_id = $2 returning 1)"
      " select (select ok from live), (select count(*) from gone)";
  st.params = {token->subject, client->second, sessionOf(*token)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    PGresult* r = o.results[0].get();
    // Postgres writes true as "t"; a live session with 0 rows deleted gives 404, otherwise 204
    // with no body.
    if (text(r, 0, 0) != "t") {
      fail(c->msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    } else if (text(r, 0, 1) == "0") {
      fail(c->msg, 404, "oauth_grant_not_found", "No grant for this client");
    } else {
      respond(c->msg, 204, "");
    }
    return false;
  });
}

// {user_id, client_id, client_name?, client_uri?, logo_uri?, scopes?, granted_at?}; replaces
// the user's grant of that client.
void AuthService::seedGrants(SoupServerMessage* msg) {
  if (std::string(soup_server_message_get_method(msg)) != "POST") {
    fail(msg, 405, "method_not_allowed", "grants are seeded with POST");
    return;
  }
  const auto body = objectBody(msg);
  if (!body) return;
  std::optional<std::string> userId, clientId, name, uri, logo, grantedAt;
  const bool textsOk = optionalText(*body, "user_id", userId) && optionalText(*body, "client_id", clientId) &&
                       optionalText(*body, "client_name", name) && optionalText(*body, "client_uri", uri) &&
                       optionalText(*body, "logo_uri", logo) && optionalText(*body, "granted_at", grantedAt);
  // user_id and client_id must be present and client_id must not be empty.
  if (!textsOk || !userId || !clientId || clientId->empty()) {
    fail(msg, 400, "validation_failed", "user_id and client_id are required texts");
    return;
  }
  if (grantedAt) {
    // The parsed time is used only to check the text and is released at once; with no default
    // zone, glib needs an offset in the text.
    GDateTime* parsed = g_date_time_new_from_iso8601(grantedAt->c_str(), nullptr);
    if (parsed == nullptr) {
      fail(msg, 400, "validation_failed", "granted_at must be an ISO-8601 time with an offset");
      return;
    }
    g_date_time_unref(parsed);
  }
  std::optional<std::string> scopes;
  if (const auto it = body->find("scopes"); it != body->end() && !it->is_null()) {
    bool ok = it->is_array();
    // The loop runs only over an array, and every element must be a string: ["read", 1] fails.
    for (const auto& s : ok ? *it : nlohmann::json::array()) ok = ok && s.is_string();
    if (!ok) {
      fail(msg, 400, "validation_failed", "scopes must be a list of texts");
      return;
    }
    scopes = it->dump();
  }
  PgStatement st;
  // Rows come from auth.users, so an unknown user inserts nothing and returns no row, answered as
  // 404. A repeated client replaces every field, granted_at included, and a missing granted_at
  // becomes now().
  st.sql =
      "insert into auth.oauth_grants (user_id, client_id, client_name, client_uri, logo_uri, scopes, "
      "granted_at)"
      " select u.id, $2, $3, $4, $5,"
      "   case when $6::jsonb is null then null else array(select jsonb_array_elements_text($6::jsonb)) end,"
      "   coalesce($7::timestamptz, now())"
      " from auth.users u where u.id = internal.user_id_of($1)"
      " on conflict (user_id, client_id) do update set client_name = excluded.client_name,"
      "   client_uri = excluded.client_uri, logo_uri = excluded.logo_uri, scopes = excluded.scopes,"
      "   granted_at = excluded.granted_at"
      " returning user_id";
  st.params = {userId, clientId, name, uri, logo, scopes, grantedAt};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    if (PQntuples(o.results[0].get()) == 0) {
      fail(c->msg, 404, "user_not_found", "no such user");
    } else {
      respond(c->msg, 201, "{}");
    }
    return false;
  });
}

}  // namespace tamlo::server
