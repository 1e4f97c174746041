// The client of the authentication service (/auth/v1): holds the session,
// stores it through a SessionStore, refreshes it before expiry on the
// injectable clock, reads sessions from "velkanstrom-tamlo://callback" links
// (implicit flow) and announces every change as an auth event. Other backend
// clients get the access token through a token listener.
//
// Failures of requests throw AuthError; a request that got no answer is an
// AuthError with status 0. Nothing here logs a token, a password, a code, a
// factor secret, a link with tokens or an Authorization header.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend/auth_session.h"
#include "platform/backend/backend_endpoint.h"
#include "platform/backend/session_store.h"
#include "platform/http.h"
#include "platform/task.h"

namespace tamlo::platform::backend {

class RestClient;

class AuthError : public std::runtime_error {
 public:
  // status 0: the request got no answer.
  AuthError(int status, std::string code, std::string message);
  int status() const { return status_; }
  // The service's error code ("invalid_credentials", "email_not_confirmed", ...).
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // No answer, too many requests for now (429), or a server failure (500
  // and above): worth trying again later, never a refusal of the session.
  bool retryable() const { return status_ == 0 || status_ == 429 || status_ >= 500; }

  static AuthError fromResponse(int status, const std::string& reason, const std::string& body);

 private:
  int status_;
  std::string code_;
  std::string message_;
};

enum class AuthChangeEvent {
  signedIn,
  signedOut,
  passwordRecovery,
  tokenRefreshed,
  userUpdated,
  mfaChallengeVerified,
};
const char* authChangeEventName(AuthChangeEvent event);

enum class SignOutScope { global, local, others };

struct PasswordSignIn {
  enum class Outcome { signedIn, emailNotConfirmed, invalidCredentials, rateLimited, networkError, failed };
  Outcome outcome = Outcome::failed;
  // Every outcome but signedIn carries the service's error (its message is
  // what the screens show).
  std::optional<AuthError> error;
};

struct SignUpResult {
  // True when the service mailed a confirmation link and gave no session.
  bool confirmationPending = false;
  AuthUser user;
};

struct TotpEnrollment {
  std::string id;
  std::string friendlyName;
  std::string qrCode;  // "data:image/svg+xml;utf-8,..."
  std::string secret;
  std::string uri;  // otpauth://...
};

struct FactorList {
  std::vector<AuthFactor> all;
  std::vector<AuthFactor> totp;  // verified TOTP factors only
};

struct OAuthGrant {
  std::string clientId;
  std::optional<std::string> clientName;
  std::string grantedAt;  // ISO-8601 as sent
  std::vector<std::string> scopes;
};

struct CallbackOutcome {
  // declined: the link's session was not taken (nothing changed).
  enum class Kind { ignored, signedIn, passwordRecovery, failed, declined };
  Kind kind = Kind::ignored;
  std::string error;  // failed: why, for the log
  // failed: the service's error code when there is one ("otp_expired"),
  // "malformed_link" for a link that could not be read, "network_failure".
  std::string code;
  // failed: the link's own description of its error, outside text.
  std::string linkText;
};

// Asked before a callback link's session replaces whatever the client holds:
// false keeps everything as it is. The user is the link's, as the server
// confirmed it.
using CallbackApproval = std::function<Task<bool>(const CallbackLink& link, const AuthUser& linkUser)>;

// How a session ended.
struct SessionEnd {
  // The server refused the session's refresh (it was ended elsewhere).
  bool refusedByServer = false;
  // The dropped session's level ("aal1", "aal2", "").
  std::string level;
};

// One request of the client, before it reaches HTTP (tests replace the transport).
struct AuthHttpRequest {
  std::string method;
  std::string path;  // "/auth/v1/..." with its query
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
};
using AuthTransport = std::function<Task<HttpResponse>(AuthHttpRequest)>;

// Removes its listener when it goes away; safe when the client went first.
class AuthSubscription {
 public:
  AuthSubscription() = default;
  AuthSubscription(std::weak_ptr<void> list, std::function<void(void*, uint64_t)> remove, uint64_t id)
      : list_(std::move(list)), remove_(std::move(remove)), id_(id) {}
  ~AuthSubscription() { reset(); }
  AuthSubscription(AuthSubscription&& o) noexcept
      : list_(std::move(o.list_)), remove_(std::move(o.remove_)), id_(std::exchange(o.id_, 0)) {}
  AuthSubscription& operator=(AuthSubscription&& o) noexcept {
    if (this != &o) {
      reset();
      list_ = std::move(o.list_);
      remove_ = std::move(o.remove_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  AuthSubscription(const AuthSubscription&) = delete;
  AuthSubscription& operator=(const AuthSubscription&) = delete;
  void reset() {
    if (auto list = list_.lock(); list && remove_) remove_(list.get(), id_);
    list_.reset();
    remove_ = nullptr;
    id_ = 0;
  }

 private:
  std::weak_ptr<void> list_;
  std::function<void(void*, uint64_t)> remove_;
  uint64_t id_ = 0;
};

class AuthClient {
 public:
  using AuthListener = std::function<void(AuthChangeEvent, const AuthSession*)>;
  using TokenListener = std::function<void(const std::string& accessToken)>;

  // storage nullptr: the session lives in memory only. clock drives expiry
  // and the refresh timer and must outlive the client. transport empty:
  // requests go over HTTP to the endpoint.
  AuthClient(BackendEndpoint endpoint, std::shared_ptr<SessionStore> storage, Clock& clock,
             AuthTransport transport = {});
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // Off: no refresh timer is kept (expired sessions are still refreshed on use).
  void setAutoRefresh(bool on);

  // ---- state ---------------------------------------------------------------
  const std::optional<AuthSession>& currentSession() const { return session_; }
  const AuthUser* currentUser() const { return session_ ? &session_->user : nullptr; }
  bool hasSession() const { return session_.has_value(); }
  // Empty without a session.
  std::string accessToken() const { return session_ ? session_->accessToken : std::string(); }
  // Both empty without a session.
  AssuranceLevels assuranceLevel() const;

  // How the last session ended, read when signedOut is heard.
  const SessionEnd& lastSessionEnd() const { return lastEnd_; }

  // Called with every event; the session is null for signedOut.
  AuthSubscription onAuthStateChange(AuthListener listener);
  // Called at once with the current token and then with every change ("" = none).
  AuthSubscription onAccessTokenChanged(TokenListener listener);
  // Keeps the REST client's token equal to the session's for as long as both live.
  void bindRestClient(const std::shared_ptr<RestClient>& rest);

  // Start-up: restores the stored session, refreshing it when expired. A
  // refused refresh removes the stored session; an unreachable server keeps
  // it (the refresh is tried again later). A restored session still waiting
  // for its second factor is ended locally.
  Task<void> initialize();

  // ---- accounts ------------------------------------------------------------
  // metadata display_name only when the trimmed name is not empty. The
  // mailed links lead back to the callback address with linkState.
  Task<SignUpResult> signUp(std::string email, std::string password, std::string displayName,
                            std::string linkState = {});
  Task<PasswordSignIn> signInWithPassword(std::string email, std::string password);
  // Rotates the refresh token; a refusal drops the session (signed out) and throws.
  Task<AuthSession> refreshSession();
  Task<AuthUser> getUser();
  // The new password as the only changed attribute; emits userUpdated.
  Task<AuthUser> updatePassword(std::string password);
  Task<void> resendSignupConfirmation(std::string email, std::string linkState = {});
  Task<void> resetPasswordForEmail(std::string email, std::string linkState = {});
  // global/local: the local session goes first (stored session removed,
  // signedOut emitted), then the server is told; 401, 403 and 404 count as
  // success. others: only the other sessions end.
  Task<void> signOut(SignOutScope scope = SignOutScope::global);

  // ---- second factor -------------------------------------------------------
  Task<TotpEnrollment> enrollTotp();
  Task<std::string> challenge(std::string factorId);
  // Replaces the session by the one at aal2; emits mfaChallengeVerified.
  Task<AuthSession> verify(std::string factorId, std::string challengeId, std::string code);
  Task<AuthSession> challengeAndVerify(std::string factorId, std::string code);
  Task<void> unenroll(std::string factorId);
  // Refreshes the session, then reads the refreshed user's factors.
  Task<FactorList> listFactors();

  // ---- connected apps -------------------------------------------------------
  Task<std::vector<OAuthGrant>> listOAuthGrants();
  Task<void> revokeOAuthGrant(std::string clientId);

  // ---- links and recovery ----------------------------------------------------
  // A "velkanstrom-tamlo://callback#..." link: a session from it and the
  // passwordRecovery (type=recovery) or signedIn event. Other links are ignored.
  // approve, when given, decides after the link's user is known and before
  // anything changes.
  Task<CallbackOutcome> handleCallbackLink(std::string url, CallbackApproval approve = {});
  // Adopts a session document: unexpired at once, expired through a refresh.
  // A document without session data fails with a definitive AuthError after
  // the current session has been dropped.
  Task<void> recoverSession(std::string document);
  // From the storage's backup: true when a session (at its next level) exists
  // afterwards. A refusal logs "(auth)" and deletes the backup; anything else
  // logs "(network)" and keeps it. Never throws (cancellation aside).
  Task<bool> tryRecoverSession();

 private:
  struct Listeners;
  struct RefreshWaiters;

  Task<HttpResponse> sendRaw(AuthHttpRequest request);
  // 2xx answer body, else AuthError.
  enum class Bearer { none, required, ifSignedIn };
  Task<std::string> call(std::string method, std::string path, std::optional<nlohmann::json> body,
                         Bearer bearer);
  Task<AuthSession> refreshWith(std::string refreshToken);
  Task<AuthSession> sessionFromAnswer(std::string body);
  // Stores the session, schedules its refresh, tells token listeners, then emits event.
  Task<void> adopt(AuthSession session, std::optional<AuthChangeEvent> event);
  // Drops the session: stored session removed, signedOut emitted when announce.
  // lastSessionEnd() says afterwards what endingNow_ said.
  Task<void> dropSession(bool announce);
  // Deletes the session store's backup when it holds refreshToken.
  Task<void> forgetBackupOf(std::string refreshToken);
  // Ends the session of token on the server; one already gone there is no failure.
  Task<void> logoutOnServer(std::string token, SignOutScope scope);
  Task<void> persist();
  void setSessionInMemory(std::optional<AuthSession> session);
  void emit(AuthChangeEvent event);
  void scheduleRefresh();
  void scheduleRefreshIn(int64_t delayMs);
  void cancelRefreshTimer();
  Task<void> autoRefresh();
  Task<bool> recoverFromBackup();

  BackendEndpoint endpoint_;
  std::shared_ptr<SessionStore> storage_;
  SoupSession* http_;
  AuthTransport transport_;
  std::optional<AuthSession> session_;
  std::string lastToken_;
  std::shared_ptr<Listeners> listeners_;
  std::shared_ptr<RefreshWaiters> refreshing_;
  std::shared_ptr<std::vector<Completion<bool>>> recovering_;
  Clock& clock_;
  TimerId refreshTimer_ = 0;
  std::vector<AuthSubscription> bindings_;
  int refreshFailures_ = 0;
  SessionEnd lastEnd_;
  SessionEnd endingNow_;
  bool autoRefresh_ = true;
  Lifetime lifetime_;
};

}  // namespace tamlo::platform::backend
