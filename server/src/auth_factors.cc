// The TOTP second factor: enrolment, challenge, verification (which raises the
// session to aal2) and removal.
#include <glib.h>

#include <cstring>

#include "auth_http.h"
#include "auth_service.h"
#include "log.h"
#include "password_hash.h"
#include "totp.h"

namespace tamlo::server {

using namespace authhttp;

namespace {

// Sent to the enrolment procedure as text; the procedure counts the user's factors and answers
// "too_many" at this limit, so the cap is enforced in the database.
constexpr int kMaxFactors = 10;
// Challenge lifetime in seconds; auth_challenge turns it into the expires_at it returns.
constexpr int kChallengeSeconds = 300;
// Limit in bytes, not characters, for friendly_name and issuer.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxIdBytes = 64;

// Accepts 1 to 64 ASCII letters, digits and hyphens, so a random UUID string like the one
// enrolFactor makes passes, while a path piece with a dot, slash or percent sign is refused before
// any query runs.
bool plainId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    if (!g_ascii_isalnum(c) && c != '-') return false;
  }
  return true;
}

// A text field that may be absent; false when it is there but not a short text without control characters.
bool shortText(const nlohmann::json& body, const char* key, std::string& out) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  if (out.size() > kMaxNameBytes) return false;
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Which secret a sealed factor secret belongs to: a copied row does not open elsewhere.
std::string sealContext(const std::string& factorId, const std::string& userId) {
  // For factor "f1" and user "u9" this gives "totp:f1:u9"; enrolment and verification must build
  // it from the same two ids or openSecret cannot open the sealed key.
  return "totp:" + factorId + ":" + userId;
}

// The answers the factor procedures share; true when it answered.
bool failedStatus(SoupServerMessage* msg, const std::string& status) {
  if (status == "session_not_found") {
    fail(msg, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
  } else if (status == "factor_not_found") {
    fail(msg, 404, "mfa_factor_not_found", "Factor not found");
  } else if (status == "challenge_not_found") {
    fail(msg, 404, "mfa_challenge_not_found", "Challenge not found");
  } else if (status == "challenge_expired") {
    fail(msg, 422, "mfa_challenge_expired", "MFA challenge has expired, verify against another challenge");
  } else if (status == "insufficient_aal") {
    fail(msg, 403, "insufficient_aal", "AAL2 required for this factor operation");
  } else if (status == "rate_limited") {
    fail(msg, 429, "over_request_rate_limit",
         "Too many verification attempts for this factor; try again later");
  } else if (status == "code_used") {
    fail(msg, 422, "mfa_verification_failed", "Invalid TOTP code entered");
  } else if (status != "ok") {
    fail(msg, 500, "unexpected_failure", "unexpected factor state");
  } else {
    return false;
  }
  return true;
}

std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  const char* host = g_uri_get_host(uri);
  std::string out = host ? host : "";
  g_uri_unref(uri);
  return out;
}

}  // namespace

// rest is the path after "factors/", split at its first slash: "abc/verify" gives id "abc" and
// action "verify", "abc" gives an empty action, and "abc/verify/x" gives action "verify/x", which
// matches nothing. A bad id answers factor-not-found whatever the method.
void AuthService::routeFactor(SoupServerMessage* msg, const std::string& method, const std::string& rest) {
  const auto slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (!plainId(id)) {
    fail(msg, 404, "mfa_factor_not_found", "Factor not found");
  } else if (action.empty() && method == "DELETE") {
    unenrollFactor(msg, id);
  } else if (action == "challenge" && method == "POST") {
    challengeFactor(msg, id);
  } else if (action == "verify" && method == "POST") {
    verifyFactor(msg, id);
  } else {
    fail(msg, 404, "not_found", "no such endpoint");
  }
}

// Request checks come before the key is made. The random key is sealed under the JWT secret with a
// context tied to the new factor id and the user, and only the sealed form is sent to the
// database; the base32 secret, URI and QR code appear only in this answer.
void AuthService::enrollFactor(SoupServerMessage* msg) {
  const auto caller = sessionCaller(msg, config_.jwtSecret);
  if (!caller) return;
  const VerifiedJwt& token = caller->token;
  const std::string& session = caller->session;
  const auto body = objectBody(msg);
  if (!body) return;
  if (stringField(*body, "factor_type") != "totp") {
    fail(msg, 422, "validation_failed", "factor_type must be totp");
    return;
  }
  std::string friendlyName, issuer;
  if (!shortText(*body, "friendly_name", friendlyName) || !shortText(*body, "issuer", issuer)) {
    fail(msg, 422, "validation_failed", "friendly_name and issuer must be short texts");
    return;
  }
  // An absent or empty issuer falls back to the host of the public URL.
  if (issuer.empty()) issuer = hostOf(publicUrl_);
  // The authenticator's account label: the email claim when it is a non-empty string, otherwise
  // the token subject.
  const auto claimed = token.claims.find("email");
  const std::string account =
      claimed != token.claims.end() && claimed->is_string() && !claimed->get<std::string>().empty()
          ? claimed->get<std::string>()
          : token.subject;
  // The factor id is made here, before the insert, because the seal context needs it.
  char* uuid = g_uuid_string_random();
  const std::string factorId = uuid;
  g_free(uuid);
  const std::string key = newTotpKey();
  const std::string sealed =
      key.empty() ? "" : sealSecret(key, config_.jwtSecret, sealContext(factorId, token.subject));
  // Covers both an empty key and a failed seal.
  if (sealed.empty()) {
    fail(msg, 500, "unexpected_failure", "could not make a factor secret");
    return;
  }
  const std::string secret = base32Encode(key);
  const std::string uri = totpUri(issuer, account, secret);
  PgStatement st;
  st.sql = "select internal.auth_enroll_factor($1, $2, $3, $4, $5, $6)";
  // An empty friendly name goes to the procedure as SQL null.
  st.params = {token.subject, session,
               factorId,      friendlyName.empty() ? std::nullopt : std::optional(friendlyName),
               sealed,        std::to_string(kMaxFactors)};
  Call* call = begin(msg);
  // secret and uri are captured by value because this function has returned by the time the query
  // finishes.
  query(call, {std::move(st)}, [secret, uri](Call* c, PgOutcome& o) {
    const auto result = resultJson(o);
    const std::string status = result.value("status", "");
    // Checked before failedStatus, which would turn these two statuses into a 500.
    if (status == "name_conflict") {
      fail(c->msg, 422, "mfa_factor_name_conflict", "A factor with this friendly name already exists");
    } else if (status == "too_many") {
      fail(c->msg, 422, "too_many_enrolled_mfa_factors",
           "Maximum number of enrolled factors reached, unenroll to continue");
    } else if (!failedStatus(c->msg, status)) {
      nlohmann::json answer = nlohmann::json::object();
      answer["id"] = result.at("id");
      answer["type"] = "totp";
      answer["friendly_name"] = result.contains("friendly_name") ? result.at("friendly_name") : nullptr;
      answer["totp"] = {{"qr_code", qrCodeSvg(uri)}, {"secret", secret}, {"uri", uri}};
      respond(c->msg, 200, answer.dump());
    }
    // False lets query end the call after the answer.
    return false;
  });
}

// The procedure checks the session and factor and answers with the challenge id and expires_at,
// kChallengeSeconds after creation.
void AuthService::challengeFactor(SoupServerMessage* msg, const std::string& factorId) {
  const auto caller = sessionCaller(msg, config_.jwtSecret);
  if (!caller) return;
  const VerifiedJwt& token = caller->token;
  const std::string& session = caller->session;
  PgStatement st;
  st.sql = "select internal.auth_challenge($1, $2, $3, $4)";
  st.params = {token.subject, session, factorId, std::to_string(kChallengeSeconds)};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    const auto result = resultJson(o);
    if (!failedStatus(c->msg, result.value("status", ""))) {
      nlohmann::json answer = {
          {"id", result.at("id")}, {"type", "totp"}, {"expires_at", result.at("expires_at")}};
      respond(c->msg, 200, answer.dump());
    }
    return false;
  });
}

// Runs two queries on one Call. auth_verify_begin checks session, factor and challenge, applies
// the configured attempt window, and returns the sealed secret and last used step. The code is
// then matched here, and auth_verify_finish records the step and the new refresh token hash before
// the session is answered.
void AuthService::verifyFactor(SoupServerMessage* msg, const std::string& factorId) {
  const auto caller = sessionCaller(msg, config_.jwtSecret);
  if (!caller) return;
  const VerifiedJwt& token = caller->token;
  const std::string& session = caller->session;
  const auto body = objectBody(msg);
  if (!body) return;
  const std::string challengeId = stringField(*body, "challenge_id");
  const std::string code = stringField(*body, "code");
  // Only presence is checked for the code; matchTotp decides whether it matches.
  if (!plainId(challengeId) || code.empty()) {
    fail(msg, 422, "validation_failed", "challenge_id and code are required");
    return;
  }
  // Copied so the callbacks own it after caller goes out of scope.
  const std::string userId = token.subject;
  PgStatement st;
  st.sql = "select internal.auth_verify_begin($1, $2, $3, $4, $5, $6)";
  st.params = {userId,
               session,
               factorId,
               challengeId,
               std::to_string(config_.signInWindowSeconds),
               std::to_string(config_.signInAttempts)};
  Call* call = begin(msg);
  query(call, {std::move(st)},
        [this, userId, session = session, factorId, challengeId, code](Call* c, PgOutcome& o) {
          const auto result = resultJson(o);
          if (failedStatus(c->msg, result.value("status", ""))) return false;
          // Same context as at enrolment; a secret sealed under another JWT secret or for another
          // factor or user fails here.
          const auto key =
              openSecret(result.value("secret", ""), config_.jwtSecret, sealContext(factorId, userId));
          if (!key) {
            log::line("auth", "a factor secret could not be opened (was the JWT secret changed?)");
            fail(c->msg, 500, "unexpected_failure", "the factor cannot be checked");
            return false;
          }
          // Stays empty when the field is absent or not an integer, and is passed to matchTotp
          // with the code and current time.
          std::optional<std::int64_t> lastUsed;
          if (const auto it = result.find("last_used_step"); it != result.end() && it->is_number_integer())
            lastUsed = it->get<std::int64_t>();
          const auto step = matchTotp(*key, code, nowSeconds(), lastUsed);
          if (!step) {
            fail(c->msg, 422, "mfa_verification_failed", "Invalid TOTP code entered");
            return false;
          }
          // The plain token goes only to the client; the database receives its SHA-256 hex.
          const std::string refresh = randomToken(32);
          PgStatement finish;
          finish.sql = "select internal.auth_verify_finish($1, $2, $3, $4, $5, $6)";
          finish.params = {userId, session, factorId, challengeId, std::to_string(*step), sha256Hex(refresh)};
          // Statuses from the finish step, such as code_used, are answered through failedStatus.
          query(c, {std::move(finish)}, [this, refresh](Call* c2, PgOutcome& o2) {
            const auto done = resultJson(o2);
            if (!failedStatus(c2->msg, done.value("status", "")))
              answerSession(c2->msg, done.dump(), refresh);
            return false;
          });
          // True keeps the Call open for the finish query.
          return true;
        });
}

// Answers with the removed factor's id; statuses like insufficient_aal come from the procedure and
// are mapped by failedStatus.
void AuthService::unenrollFactor(SoupServerMessage* msg, const std::string& factorId) {
  const auto caller = sessionCaller(msg, config_.jwtSecret);
  if (!caller) return;
  const VerifiedJwt& token = caller->token;
  const std::string& session = caller->session;
  PgStatement st;
  st.sql = "select internal.auth_unenroll($1, $2, $3)";
  st.params = {token.subject, session, factorId};
  Call* call = begin(msg);
  query(call, {std::move(st)}, [](Call* c, PgOutcome& o) {
    const auto result = resultJson(o);
    if (!failedStatus(c->msg, result.value("status", ""))) {
      respond(c->msg, 200, nlohmann::json{{"id", result.at("id")}}.dump());
    }
    return false;
  });
}

}  // namespace tamlo::server
