/*
 * Talks to the backend's /auth/v1 endpoints and keeps one session in memory, in storage and fresh.
 * Requests go through call, which adds the apikey, adds a bearer where asked, refreshes a nearly
 * expired session first and turns a non-2xx answer into AuthError, and through sendRaw, which uses
 * the injected transport or libsoup. Each new session enters through adopt, which updates memory
 * and token listeners, persists, schedules the next refresh and only then emits the auth event;
 * dropSession is its counterpart. refreshSession and tryRecoverSession run one attempt at a time
 * and hand its result to waiting callers, since a refresh token must not be used twice. Coroutines
 * take an AliveToken first and check it after awaits, so work that ends after the client is
 * destroyed goes no further.
 */
#include "platform/backend/auth_client.h"

#include <algorithm>

#include "platform/backend/rest_client.h"
#include "platform/backend/rest_query.h"
#include "platform/log.h"

namespace tamlo::platform::backend {
namespace {

// The log tag for every message here.
constexpr const char* kTag = "auth";
// Used as the TOTP issuer and as the factor's name when the user has no email.
constexpr const char* kAppName = "velkanstrom tamlo";
// Prefixed to raw SVG so the QR code can be used as a data address.
constexpr const char* kSvgDataPrefix = "data:image/svg+xml;utf-8,";
// Retries after a failed automatic refresh start at 2 seconds and double up to at most 60 seconds.
constexpr int64_t kFirstRetryMs = 2'000;
constexpr int64_t kMaxRetryMs = 60'000;

// A missing or non-string member gives an empty string, e.g. {"code": 400} gives "" for "code".
std::string textOf(const nlohmann::json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Raised locally when a request needs a session and none is held; its code is the one
// legacyErrorCode gives the server's words for the same case.
AuthError missingSession() {
  return AuthError(400, "session_missing", "Auth session missing!");
}

// Status 200 because the HTTP exchange succeeded and only the content was unusable.
AuthError badAnswer(const char* what) {
  return AuthError(200, "bad_answer", what);
}

// A body that does not parse throws bad_answer rather than a JSON exception.
nlohmann::json parseAnswer(const std::string& body) {
  auto j = parseJsonBounded(body);
  if (!j) throw badAnswer("answer is not JSON");
  return std::move(*j);
}

// The callback address is percent-encoded so its own query characters stay inside the one
// parameter.
std::string redirectQuery(std::string_view linkState) {
  return "redirect_to=" + percentEncode(callbackAddress(linkState));
}

std::string trimmed(std::string text) {
  // Blank means space or the control characters tab through carriage return; all-blank text trims
  // to empty.
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// A value outside the enum falls back to "global".
const char* scopeName(SignOutScope scope) {
  switch (scope) {
    case SignOutScope::global:
      return "global";
    case SignOutScope::local:
      return "local";
    case SignOutScope::others:
      return "others";
  }
  return "global";
}

// Services from before error codes told their errors only in words (and
// {"error": "invalid_grant"} on the token endpoint): the same words get the
// codes the newer ones send, so every screen reads one form.
std::string legacyErrorCode(const nlohmann::json& body, const std::string& message) {
  // Prefixes of the lower-cased message. Order matters: "invalid refresh token: already used" must
  // come before "invalid refresh token", which would also match it, so "Invalid Refresh Token:
  // Already Used" maps to refresh_token_already_used.
  static const std::pair<std::string_view, std::string_view> kByWords[] = {
      {"invalid login credentials", "invalid_credentials"},
      {"email not confirmed", "email_not_confirmed"},
      {"user already registered", "user_already_exists"},
      {"a user with this email address has already been registered", "email_exists"},
      {"new password should be different", "same_password"},
      {"password should be", "weak_password"},
      {"invalid refresh token: already used", "refresh_token_already_used"},
      {"invalid refresh token", "refresh_token_not_found"},
      {"token has expired or is invalid", "otp_expired"},
      {"email link is invalid or has expired", "otp_expired"},
      {"invalid totp code", "mfa_verification_failed"},
      {"unable to validate email address", "email_address_invalid"},
      {"email rate limit exceeded", "over_email_send_rate_limit"},
      {"auth session missing", "session_missing"},
  };
  // A weak_password object in the body decides the code before any message is looked at.
  if (const auto weak = body.find("weak_password"); weak != body.end() && weak->is_object())
    return "weak_password";
  std::string lower = message;
  // ASCII-only lower-casing: 'A' (65) plus 32 gives 'a', and other bytes, including UTF-8, stay as
  // they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& [words, code] : kByWords) {
    // starts_with lets messages with extra detail after the known words still match.
    if (lower.starts_with(words)) return std::string(code);
  }
  return {};
}

// Maps an error to a sign-in outcome in this order: unconfirmed email, then rate limits by status
// 429 or code, then wrong credentials (invalid_grant is the token endpoint's older code), then
// retryable errors as network errors; anything else is failed.
PasswordSignIn::Outcome classify(const AuthError& e) {
  using O = PasswordSignIn::Outcome;
  if (e.code() == "email_not_confirmed") return O::emailNotConfirmed;
  if (e.status() == 429 || e.code() == "over_request_rate_limit") return O::rateLimited;
  if (e.code() == "invalid_credentials" || e.code() == "invalid_grant") return O::invalidCredentials;
  if (e.retryable()) return O::networkError;
  return O::failed;
}

}  // namespace

// ---- errors and events ------------------------------------------------------

AuthError::AuthError(int status, std::string code, std::string message)
    : std::runtime_error(message), status_(status), code_(std::move(code)), message_(std::move(message)) {}

// Codes are tried in order: error_code, code, a code derived from the message's words, then error.
// The message is msg, message, error_description, then the HTTP reason. For
// {"error":"invalid_grant","error_description":"Invalid login credentials"} the code becomes
// invalid_credentials, because the word mapping runs before "error" is read.
AuthError AuthError::fromResponse(int status, const std::string& reason, const std::string& body) {
  const auto j = parseJsonBounded(body);
  if (j && j->is_object()) {
    std::string code = textOf(*j, "error_code");
    if (code.empty()) code = textOf(*j, "code");  // the 2024-01-01 form; older ones hold the status
    std::string message = textOf(*j, "msg");
    if (message.empty()) message = textOf(*j, "message");
    if (message.empty()) message = textOf(*j, "error_description");
    if (code.empty()) code = legacyErrorCode(*j, message);
    if (code.empty()) code = textOf(*j, "error");
    if (message.empty()) message = reason;
    return AuthError(status, code, message);
  }
  // A body that is not a JSON object gives no code and the reason, or for example "request failed
  // (status 502)" when the reason is empty.
  return AuthError(status, {},
                   reason.empty() ? "request failed (status " + std::to_string(status) + ")" : reason);
}

// Names for logs; a value outside the enum gives "unknown".
const char* authChangeEventName(AuthChangeEvent event) {
  switch (event) {
    case AuthChangeEvent::signedIn:
      return "signedIn";
    case AuthChangeEvent::signedOut:
      return "signedOut";
    case AuthChangeEvent::passwordRecovery:
      return "passwordRecovery";
    case AuthChangeEvent::tokenRefreshed:
      return "tokenRefreshed";
    case AuthChangeEvent::userUpdated:
      return "userUpdated";
    case AuthChangeEvent::mfaChallengeVerified:
      return "mfaChallengeVerified";
  }
  return "unknown";
}

// ---- listeners ----------------------------------------------------------------

struct AuthClient::Listeners {
  // Ids come from one counter for both lists, so remove can erase an id from both without removing
  // another subscriber's entry.
  uint64_t next = 1;
  std::vector<std::pair<uint64_t, std::shared_ptr<AuthListener>>> auth;
  std::vector<std::pair<uint64_t, std::shared_ptr<TokenListener>>> token;

  // Called through the subscription; an unknown id changes nothing.
  void remove(uint64_t id) {
    std::erase_if(auth, [id](const auto& e) { return e.first == id; });
    std::erase_if(token, [id](const auto& e) { return e.first == id; });
  }
  // Used while notifying to skip listeners that unsubscribed during the same round.
  template <typename List>
  static bool has(const List& list, uint64_t id) {
    return std::any_of(list.begin(), list.end(), [id](const auto& e) { return e.first == id; });
  }
};

// The completions of callers that asked for a refresh while one was running; the running refresh
// resolves or rejects them all.
struct AuthClient::RefreshWaiters {
  std::vector<Completion<AuthSession>> waiting;
};

// The libsoup session uses a 60-second timeout; the client unrefs it in the destructor.
AuthClient::AuthClient(BackendEndpoint endpoint, std::shared_ptr<SessionStore> storage, Clock& clock,
                       AuthTransport transport)
    : endpoint_(std::move(endpoint)),
      storage_(std::move(storage)),
      http_(soup_session_new_with_options("timeout", 60, nullptr)),
      transport_(std::move(transport)),
      listeners_(std::make_shared<Listeners>()),
      clock_(clock) {}

AuthClient::~AuthClient() {
  // Expire the tokens before anything else: ending the HTTP session answers
  // pending requests at once, and their coroutines must find the client gone.
  lifetime_.cancelAll();
  // No timer may fire into a client that is being destroyed.
  cancelRefreshTimer();
  g_object_unref(http_);
}

// The subscription gets the shared list and a function that removes this id from it, so
// unsubscribing works through the list rather than the client.
AuthSubscription AuthClient::onAuthStateChange(AuthListener listener) {
  const uint64_t id = listeners_->next++;
  listeners_->auth.emplace_back(id, std::make_shared<AuthListener>(std::move(listener)));
  return AuthSubscription(
      listeners_, [](void* list, uint64_t i) { static_cast<Listeners*>(list)->remove(i); }, id);
}

// The new listener hears the current token at once, so it starts in step without waiting for a
// change.
AuthSubscription AuthClient::onAccessTokenChanged(TokenListener listener) {
  const uint64_t id = listeners_->next++;
  auto fn = std::make_shared<TokenListener>(std::move(listener));
  listeners_->token.emplace_back(id, fn);
  (*fn)(accessToken());
  return AuthSubscription(
      listeners_, [](void* list, uint64_t i) { static_cast<Listeners*>(list)->remove(i); }, id);
}

// The binding holds the RestClient weakly, so it does not keep it alive; a gone client is skipped.
// The subscription stays in bindings_ for the client's lifetime.
void AuthClient::bindRestClient(const std::shared_ptr<RestClient>& rest) {
  std::weak_ptr<RestClient> weak = rest;
  bindings_.push_back(onAccessTokenChanged([weak](const std::string& token) {
    if (auto r = weak.lock()) r->setAccessToken(token);
  }));
}

// Listeners hear the session held at the moment of emitting, or null when signed out.
void AuthClient::emit(AuthChangeEvent event) {
  // Listeners may subscribe, unsubscribe or end the client's owner.
  std::shared_ptr<Listeners> list = listeners_;
  const auto snapshot = list->auth;
  const AuthSession* session = session_ ? &*session_ : nullptr;
  for (const auto& [id, fn] : snapshot) {
    // Listeners removed during this round are skipped, although the snapshot still holds them.
    if (!Listeners::has(list->auth, id)) continue;
    try {
      (*fn)(event, session);
    } catch (const std::exception& e) {
      // A throwing listener is logged and the others are still called.
      log::error(kTag, "listener failed", e.what());
    }
  }
}

// The only place session_ is replaced; token listeners are told only when the token text changes,
// so a change that keeps the same token calls none of them.
void AuthClient::setSessionInMemory(std::optional<AuthSession> session) {
  session_ = std::move(session);
  const std::string token = accessToken();
  if (token == lastToken_) return;
  lastToken_ = token;
  std::shared_ptr<Listeners> list = listeners_;
  const auto snapshot = list->token;
  for (const auto& [id, fn] : snapshot) {
    if (!Listeners::has(list->token, id)) continue;
    try {
      (*fn)(token);
    } catch (const std::exception& e) {
      log::error(kTag, "token listener failed", e.what());
    }
  }
}

AssuranceLevels AuthClient::assuranceLevel() const {
  return session_ ? assuranceLevels(*session_) : AssuranceLevels{};
}

// ---- requests -------------------------------------------------------------------

Task<HttpResponse> AuthClient::sendRaw(AuthHttpRequest request) {
  // An injected transport replaces libsoup completely.
  if (transport_) co_return co_await transport_(std::move(request));
  const std::string url = endpoint_.url + request.path;
  SoupMessage* msg = soup_message_new(request.method.c_str(), url.c_str());
  // soup_message_new gives null for an address it cannot parse.
  if (msg == nullptr) throw AuthError(0, "client", "bad backend address");
  // The shared pointer releases the message when the coroutine ends, whichever way it ends.
  std::shared_ptr<SoupMessage> keep(msg, g_object_unref);
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  for (const auto& [k, v] : request.headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  if (request.body) {
    // The body is copied into GBytes; the message keeps its own reference, so the local one is
    // released at once.
    GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  std::optional<std::string> transportFailure;
  HttpResponse response;
  try {
    // The cancellable belongs to the client's lifetime, so destroying the client ends this
    // request.
    response = co_await sendHttp(http_, msg, lifetime_.cancellable());
  } catch (const GioError& e) {
    transportFailure = e.what();
  }
  // A transport failure becomes AuthError with status 0 and code network_failure.
  if (transportFailure) throw AuthError(0, "network_failure", *transportFailure);
  co_return response;
}

Task<std::string> AuthClient::call(std::string method, std::string path, std::optional<nlohmann::json> body,
                                   Bearer bearer) {
  const AliveToken alive = lifetime_.token();
  // A required bearer with no session fails before any request is sent.
  if (bearer == Bearer::required && !session_) throw missingSession();
  // A session near expiry is refreshed first, so the request carries a valid token; Bearer::none
  // requests never trigger this.
  if (bearer != Bearer::none && session_ && session_->needsRefresh(clock_.nowMs())) {
    co_await refreshSession();
    // The client ended during the refresh, so nothing of it may be touched.
    if (!alive) throw CancelledError();
  }
  AuthHttpRequest request;
  request.method = std::move(method);
  request.path = "/auth/v1" + path;
  if (body) {
    // Requests other than GET with no body send "{}", and only requests with a body get a
    // Content-Type.
    request.body = body->dump();
  } else if (request.method != "GET") {
    request.body = "{}";
  }
  request.headers.emplace_back("apikey", endpoint_.anonKey);
  // With Bearer::ifSignedIn and no session, the request goes out with the apikey alone.
  if (bearer != Bearer::none && session_)
    request.headers.emplace_back("Authorization", "Bearer " + session_->accessToken);
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  HttpResponse response = co_await sendRaw(std::move(request));
  if (response.status < 200 || response.status >= 300) {
    // Any status outside 200 to 299 throws, carrying the service's code and message.
    throw AuthError::fromResponse(static_cast<int>(response.status), response.reason, response.body);
  }
  co_return std::move(response.body);
}

Task<AuthSession> AuthClient::sessionFromAnswer(std::string body) {
  // A body that does not parse or is not a session throws bad_answer.
  const nlohmann::json j = parseAnswer(body);
  try {
    co_return AuthSession::fromJson(j, clock_.nowMs());
  } catch (const std::invalid_argument& e) {
    throw badAnswer("answer is not a session");
  }
}

Task<AuthSession> AuthClient::refreshWith(std::string refreshToken) {
  const AliveToken alive = lifetime_.token();
  nlohmann::json body = {{"refresh_token", std::move(refreshToken)}};
  // Bearer::none because the refresh token in the body is the credential; it also keeps call from
  // starting a refresh of its own, which would lead back here.
  std::string answer =
      co_await call("POST", "/token?grant_type=refresh_token", std::move(body), Bearer::none);
  if (!alive) throw CancelledError();
  co_return co_await sessionFromAnswer(std::move(answer));
}

// ---- session keeping --------------------------------------------------------------

Task<void> AuthClient::persist() {
  // Without storage or a session there is nothing to store.
  if (!storage_ || !session_) co_return;
  const AliveToken alive = lifetime_.token();
  std::optional<std::string> failure;
  try {
    co_await storage_->persistSession(session_->toDocument());
  } catch (const CancelledError&) {
    // Cancellation passes through; other storage errors are only logged.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The session still works for this run; the next change stores it again.
  if (failure && alive) log::error(kTag, "session could not be stored", *failure);
}

// Callers may rely on this order: the retry count is reset, token listeners hear the new token,
// storage is attempted, the next refresh is scheduled and only then do auth listeners hear the
// event. A storage failure is only logged, so the event still follows.
Task<void> AuthClient::adopt(AuthSession session, std::optional<AuthChangeEvent> event) {
  const AliveToken alive = lifetime_.token();
  cancelRefreshTimer();
  refreshFailures_ = 0;
  setSessionInMemory(std::move(session));
  co_await persist();
  if (!alive) throw CancelledError();
  scheduleRefresh();
  if (event) emit(*event);
}

// The backup is cleared only when it holds this refresh token; a backup with any other token
// stays.
Task<void> AuthClient::forgetBackupOf(std::string refreshToken) {
  if (!storage_) co_return;
  try {
    const std::optional<std::string> backup = co_await storage_->backupSession();
    const auto j = backup ? parseJsonBounded(*backup) : std::nullopt;
    // A missing or unparsable backup is left alone.
    if (j && j->is_object() && j->value("refresh_token", "") == refreshToken)
      co_await storage_->clearBackup();
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    // Storage errors other than cancellation are logged and not passed on.
    log::error(kTag, "removing the refused backup failed", e.what());
  }
}

// The session leaves memory before storage is touched, so token listeners hear the empty token
// first.
Task<void> AuthClient::dropSession(bool announce) {
  const AliveToken alive = lifetime_.token();
  cancelRefreshTimer();
  setSessionInMemory(std::nullopt);
  // The details gathered for this ending move to lastEnd_, and endingNow_ starts empty for the
  // next one.
  lastEnd_ = std::exchange(endingNow_, SessionEnd{});
  std::exception_ptr failure;
  if (storage_) {
    try {
      co_await storage_->removePersistedSession();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!alive) throw CancelledError();
  if (announce) emit(AuthChangeEvent::signedOut);
  if (failure) std::rethrow_exception(failure);
}

// Turning it on schedules a refresh for the current session at once; turning it off cancels any
// pending one.
void AuthClient::setAutoRefresh(bool on) {
  autoRefresh_ = on;
  if (on) {
    scheduleRefresh();
  } else {
    cancelRefreshTimer();
  }
}

void AuthClient::scheduleRefresh() {
  if (!autoRefresh_ || !session_) return;
  // The refresh falls a margin before expiry; a past due time gives 0. For example, expiry at
  // 1,000,000 ms with a margin of 30,000 and now at 980,000 gives due 970,000 and a delay of 0.
  const int64_t due = session_->expiresAtMs() - session_->refreshMarginMs();
  scheduleRefreshIn(std::max<int64_t>(0, due - clock_.nowMs()));
}

void AuthClient::scheduleRefreshIn(int64_t delayMs) {
  cancelRefreshTimer();
  const AliveToken alive = lifetime_.token();
  // The timer captures the alive token, so firing after destruction does nothing.
  refreshTimer_ = clock_.schedule(delayMs, [this, alive] {
    if (!alive) return;
    // Zeroed before spawning, so a later cancelRefreshTimer does not cancel a timer that has
    // already fired.
    refreshTimer_ = 0;
    spawn(autoRefresh(), kTag);
  });
}

void AuthClient::cancelRefreshTimer() {
  if (refreshTimer_ != 0) clock_.cancel(std::exchange(refreshTimer_, 0));
}

Task<void> AuthClient::autoRefresh() {
  // Without a session there is nothing to refresh, and no retry is scheduled.
  if (!session_) co_return;
  const AliveToken alive = lifetime_.token();
  std::optional<std::string> retryReason;
  try {
    co_await refreshSession();
    co_return;
  } catch (const AuthError& e) {
    if (!e.retryable()) {
      // refreshSession has dropped the session and its backup of the same tokens.
      if (alive) log::error(kTag, "token refresh refused", e.message());
      co_return;
    }
    // Only retryable AuthErrors lead to a retry; other exceptions leave the coroutine.
    retryReason = e.message();
  }
  // No retry once the client is gone or the session was dropped meanwhile.
  if (!alive || !session_) co_return;
  log::error(kTag, "token refresh failed, trying again", *retryReason);
  ++refreshFailures_;
  // Backoff doubles per failure with the shift capped at 5: failures 1 to 5 wait 2, 4, 8, 16 and
  // 32 seconds, and from the sixth on 2,000 << 5 = 64,000 is cut to 60,000.
  const int shift = std::min(refreshFailures_ - 1, 5);
  scheduleRefreshIn(std::min(kMaxRetryMs, kFirstRetryMs << shift));
}

Task<AuthSession> AuthClient::refreshSession() {
  if (!session_) throw missingSession();
  if (refreshing_) {
    // One refresh at a time: a second use of the same refresh token would end the session.
    Completion<AuthSession> mine;
    refreshing_->waiting.push_back(mine);
    // The waiter gets the same session, or the same error, as the running refresh.
    co_return co_await mine;
  }
  const AliveToken alive = lifetime_.token();
  // Shared, so the running refresh can still answer its waiters after the client is gone.
  auto waiters = std::make_shared<RefreshWaiters>();
  refreshing_ = waiters;
  std::exception_ptr failure;
  std::optional<AuthSession> fresh;
  bool refused = false;
  try {
    fresh = co_await refreshWith(session_->refreshToken);
  } catch (const AuthError& e) {
    // Only a non-retryable AuthError counts as a refusal; network failures and other exceptions
    // fail without ending the session.
    refused = !e.retryable();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive && fresh && !session_) {
    // Signed out meanwhile: the new tokens are not taken up.
    failure = std::make_exception_ptr(missingSession());
    fresh.reset();
  }
  try {
    if (!alive) throw CancelledError();
    if (fresh) {
      // A fresh session replaces the old one, and auth listeners hear tokenRefreshed.
      co_await adopt(*fresh, AuthChangeEvent::tokenRefreshed);
    } else if (refused && session_) {
      // The backup holds the same refused tokens: nothing could recover from
      // it, and it must be gone before anyone hears of the sign-out.
      const std::string deadToken = session_->refreshToken;
      const std::string level = assuranceLevels(*session_).current;
      co_await forgetBackupOf(deadToken);
      // Recorded before dropSession, which moves endingNow_ into lastEnd_.
      endingNow_.refusedByServer = true;
      endingNow_.level = level;
      co_await dropSession(true);
    }
  } catch (...) {
    // A refusal stays the answer when removing the stored session fails too.
    if (!alive || !failure) failure = std::current_exception();
    fresh.reset();
  }
  // The waiters hear of the end even when the client is gone: they hold no client.
  if (alive && refreshing_ == waiters) refreshing_.reset();
  for (auto& w : waiters->waiting) {
    if (fresh) {
      w.resolve(*fresh);
    } else {
      w.reject(failure);
    }
  }
  // The waiters have been answered; now the caller gets the same result.
  if (failure) std::rethrow_exception(failure);
  co_return *fresh;
}

// Restores the stored session at start-up. A session due for refresh is refreshed first: a refusal
// removes it from storage, while an unreachable service keeps it for the refresh timer. A restored
// session whose second factor is still missing is ended locally and on the server instead of being
// announced.
Task<void> AuthClient::initialize() {
  if (!storage_) co_return;
  const AliveToken alive = lifetime_.token();
  // Storage is asked whether it holds a token before the token is read.
  if (!co_await storage_->hasAccessToken() || !alive) co_return;
  const std::optional<std::string> text = co_await storage_->accessToken();
  if (!alive || !text) co_return;
  std::optional<AuthSession> stored;
  if (auto j = parseJsonBounded(*text)) {
    try {
      stored = AuthSession::fromJson(*j, clock_.nowMs());
    } catch (const std::invalid_argument& e) {
      log::error(kTag, "stored session unreadable", e.what());  // names a field, never its value
    }
  }
  if (!stored) {
    log::line(kTag, "stored session is unreadable; starting signed out");
    co_return;
  }
  if (stored->needsRefresh(clock_.nowMs())) {
    std::optional<AuthError> failure;
    try {
      stored = co_await refreshWith(stored->refreshToken);
    } catch (const AuthError& e) {
      failure = e;
    }
    if (!alive) co_return;
    if (failure && !failure->retryable()) {
      log::error(kTag, "stored session refused", failure->message());
      co_await storage_->removePersistedSession();
      co_return;
    }
    // Unreachable: keep the session; the refresh timer tries again.
    if (failure) log::error(kTag, "stored session not refreshed yet", failure->message());
  }
  // No event yet: signedIn follows only after the assurance check below.
  co_await adopt(std::move(*stored), std::nullopt);
  if (!alive) co_return;
  if (!assuranceLevel().reached()) {
    // Nobody finishes it later: its copies go from the keyring and the
    // server revokes it, so its refresh token is good for nothing.
    log::line(kTag, "stored session still waits for its second factor; ended here and on the server");
    // The token is taken before dropSession clears the session, so the server can still be told.
    const std::string token = accessToken();
    co_await dropSession(false);
    if (!alive) co_return;
    try {
      co_await storage_->clearBackup();
      if (!alive) co_return;
      // Scope local ends only this session on the server.
      co_await logoutOnServer(token, SignOutScope::local);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::error(kTag, "ending the unfinished session failed", e.what());
    }
    co_return;
  }
  emit(AuthChangeEvent::signedIn);
}

// ---- accounts -----------------------------------------------------------------------

Task<SignUpResult> AuthClient::signUp(std::string email, std::string password, std::string displayName,
                                      std::string linkState) {
  const AliveToken alive = lifetime_.token();
  nlohmann::json body = {{"email", std::move(email)}, {"password", std::move(password)}};
  // The name is trimmed and, when blank, not sent at all.
  const std::string name = trimmed(std::move(displayName));
  if (!name.empty()) body["data"] = {{"display_name", name}};
  const std::string answer =
      co_await call("POST", "/signup?" + redirectQuery(linkState), std::move(body), Bearer::none);
  if (!alive) throw CancelledError();
  const nlohmann::json j = parseAnswer(answer);
  SignUpResult result;
  // An answer carrying an access token signs the user in at once; otherwise the address awaits
  // confirmation.
  if (j.is_object() && j.contains("access_token")) {
    AuthSession session = co_await sessionFromAnswer(answer);
    result.user = session.user;
    co_await adopt(std::move(session), AuthChangeEvent::signedIn);
    co_return result;
  }
  try {
    // The user may be nested under "user" or be the whole answer.
    result.user = AuthUser::fromJson(j.is_object() && j.contains("user") ? j.at("user") : j);
  } catch (const std::invalid_argument&) {
    throw badAnswer("sign-up answer without a user");
  }
  result.confirmationPending = true;
  co_return result;
}

// Service errors do not throw here; they become the outcome with the error attached. Unusable
// answers and cancellation still throw.
Task<PasswordSignIn> AuthClient::signInWithPassword(std::string email, std::string password) {
  const AliveToken alive = lifetime_.token();
  PasswordSignIn result;
  nlohmann::json body = {{"email", std::move(email)}, {"password", std::move(password)}};
  std::optional<std::string> answer;
  try {
    answer = co_await call("POST", "/token?grant_type=password", std::move(body), Bearer::none);
  } catch (const AuthError& e) {
    result.outcome = classify(e);
    result.error = e;
  }
  if (!alive) throw CancelledError();
  if (!answer) co_return result;
  const nlohmann::json j = parseAnswer(*answer);
  if (!j.is_object() || !j.contains("access_token")) {
    // An answer without a session: the address still waits for its confirmation.
    result.outcome = PasswordSignIn::Outcome::emailNotConfirmed;
    result.error = AuthError(200, "email_not_confirmed", "Email not confirmed");
    co_return result;
  }
  AuthSession session = co_await sessionFromAnswer(std::move(*answer));
  co_await adopt(std::move(session), AuthChangeEvent::signedIn);
  result.outcome = PasswordSignIn::Outcome::signedIn;
  co_return result;
}

Task<AuthUser> AuthClient::getUser() {
  const std::string answer = co_await call("GET", "/user", std::nullopt, Bearer::required);
  try {
    co_return AuthUser::fromJson(parseAnswer(answer));
  } catch (const std::invalid_argument&) {
    throw badAnswer("answer is not a user");
  }
}

Task<AuthUser> AuthClient::updatePassword(std::string password) {
  const AliveToken alive = lifetime_.token();
  nlohmann::json body = {{"password", std::move(password)}};
  const std::string answer = co_await call("PUT", "/user", std::move(body), Bearer::required);
  if (!alive) throw CancelledError();
  AuthUser user;
  try {
    user = AuthUser::fromJson(parseAnswer(answer));
  } catch (const std::invalid_argument&) {
    throw badAnswer("answer is not a user");
  }
  // Only the session of the same user is updated; its token is unchanged, so token listeners are
  // not called, and after storing it auth listeners hear userUpdated.
  if (session_ && session_->user.id == user.id) {
    session_->user = user;
    co_await persist();
    if (!alive) throw CancelledError();
    emit(AuthChangeEvent::userUpdated);
  }
  co_return user;
}

Task<void> AuthClient::resendSignupConfirmation(std::string email, std::string linkState) {
  nlohmann::json body = {{"type", "signup"}, {"email", std::move(email)}};
  // The redirect tells the service where the confirmation link leads back to.
  co_await call("POST", "/resend?" + redirectQuery(linkState), std::move(body), Bearer::none);
}

Task<void> AuthClient::resetPasswordForEmail(std::string email, std::string linkState) {
  nlohmann::json body = {{"email", std::move(email)}};
  co_await call("POST", "/recover?" + redirectQuery(linkState), std::move(body), Bearer::none);
}

// Ends the local session first (except for scope others, which keeps it), then asks the server
// with the token captured before. Without a token there is nothing to tell the server, and scope
// others then fails as missing a session. When both steps fail, the local failure is the one
// rethrown.
Task<void> AuthClient::signOut(SignOutScope scope) {
  const AliveToken alive = lifetime_.token();
  const std::string token = accessToken();
  std::exception_ptr failure;
  if (scope != SignOutScope::others) {
    try {
      co_await dropSession(true);
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!alive) throw CancelledError();
  if (token.empty()) {
    if (scope == SignOutScope::others) throw missingSession();
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  try {
    co_await logoutOnServer(token, scope);
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Built by hand rather than through call: the session may already be dropped, so the token is
// passed explicitly and no refresh is attempted.
Task<void> AuthClient::logoutOnServer(std::string token, SignOutScope scope) {
  AuthHttpRequest request;
  request.method = "POST";
  request.path = std::string("/auth/v1/logout?scope=") + scopeName(scope);
  request.body = "{}";
  request.headers = {{"apikey", endpoint_.anonKey},
                     {"Authorization", "Bearer " + std::move(token)},
                     {"Content-Type", "application/json"}};
  const HttpResponse response = co_await sendRaw(std::move(request));
  const unsigned s = response.status;
  // The session is already gone on the server: nothing left to end.
  const bool gone = s == 401 || s == 403 || s == 404;
  if ((s < 200 || s >= 300) && !gone)
    throw AuthError::fromResponse(static_cast<int>(s), response.reason, response.body);
}

// ---- second factor --------------------------------------------------------------------

Task<TotpEnrollment> AuthClient::enrollTotp() {
  if (!session_) throw missingSession();
  // An empty email falls back to the app name as the factor's name.
  const std::string friendly = session_->user.email.empty() ? kAppName : session_->user.email;
  nlohmann::json body = {{"factor_type", "totp"}, {"issuer", kAppName}, {"friendly_name", friendly}};
  const std::string answer = co_await call("POST", "/factors", std::move(body), Bearer::required);
  const nlohmann::json j = parseAnswer(answer);
  TotpEnrollment e;
  // The id is read and tested in one step; an answer without it is refused.
  if (!j.is_object() || (e.id = textOf(j, "id")).empty())
    throw badAnswer("enrolment answer without a factor id");
  e.friendlyName = textOf(j, "friendly_name");
  if (const auto totp = j.find("totp"); totp != j.end() && totp->is_object()) {
    e.qrCode = textOf(*totp, "qr_code");
    // The service sends raw SVG; the data address is the client's, as in its libraries.
    if (!e.qrCode.empty() && !e.qrCode.starts_with("data:")) e.qrCode = kSvgDataPrefix + e.qrCode;
    e.secret = textOf(*totp, "secret");
    e.uri = textOf(*totp, "uri");
  }
  co_return e;
}

Task<std::string> AuthClient::challenge(std::string factorId) {
  const std::string answer = co_await call("POST", "/factors/" + percentEncode(factorId) + "/challenge",
                                           std::nullopt, Bearer::required);
  const nlohmann::json j = parseAnswer(answer);
  // A non-object answer or one without an id throws bad_answer.
  const std::string id = j.is_object() ? textOf(j, "id") : std::string();
  if (id.empty()) throw badAnswer("challenge answer without an id");
  co_return id;
}

Task<AuthSession> AuthClient::verify(std::string factorId, std::string challengeId, std::string code) {
  const AliveToken alive = lifetime_.token();
  nlohmann::json body = {{"challenge_id", std::move(challengeId)}, {"code", std::move(code)}};
  std::string answer = co_await call("POST", "/factors/" + percentEncode(factorId) + "/verify",
                                     std::move(body), Bearer::required);
  if (!alive) throw CancelledError();
  AuthSession session = co_await sessionFromAnswer(std::move(answer));
  // The verified session replaces the current one, and listeners hear mfaChallengeVerified.
  co_await adopt(session, AuthChangeEvent::mfaChallengeVerified);
  co_return session;
}

Task<AuthSession> AuthClient::challengeAndVerify(std::string factorId, std::string code) {
  // Asks for a challenge, then verifies the code against it.
  std::string challengeId = co_await challenge(factorId);
  co_return co_await verify(std::move(factorId), std::move(challengeId), std::move(code));
}

Task<void> AuthClient::unenroll(std::string factorId) {
  co_await call("DELETE", "/factors/" + percentEncode(factorId), std::nullopt, Bearer::required);
}

Task<FactorList> AuthClient::listFactors() {
  // Refreshing first gives a session whose user carries a current factor list.
  const AuthSession session = co_await refreshSession();
  FactorList list;
  list.all = session.user.factors;
  for (const AuthFactor& f : list.all) {
    // The TOTP list holds only verified factors.
    if (f.verified() && f.factorType == "totp") list.totp.push_back(f);
  }
  co_return list;
}

// ---- connected apps ------------------------------------------------------------------

Task<std::vector<OAuthGrant>> AuthClient::listOAuthGrants() {
  // Bearer::ifSignedIn: the request goes without a bearer when signed out.
  const std::string answer = co_await call("GET", "/user/oauth/grants", std::nullopt, Bearer::ifSignedIn);
  const nlohmann::json j = parseAnswer(answer);
  if (!j.is_array()) throw badAnswer("grants answer is not a list");
  std::vector<OAuthGrant> grants;
  for (const auto& g : j) {
    const auto client = g.is_object() ? g.find("client") : g.end();
    // A single grant without a client id refuses the whole answer.
    if (!g.is_object() || client == g.end() || !client->is_object() || textOf(*client, "id").empty()) {
      throw badAnswer("grant without a client id");
    }
    OAuthGrant grant;
    grant.clientId = textOf(*client, "id");
    // A missing or non-string name leaves clientName unset.
    if (const auto name = client->find("name"); name != client->end() && name->is_string()) {
      grant.clientName = name->get<std::string>();
    }
    grant.grantedAt = textOf(g, "granted_at");
    if (const auto scopes = g.find("scopes"); scopes != g.end() && scopes->is_array()) {
      for (const auto& s : *scopes) {
        if (s.is_string()) grant.scopes.push_back(s.get<std::string>());
      }
    }
    grants.push_back(std::move(grant));
  }
  co_return grants;
}

Task<void> AuthClient::revokeOAuthGrant(std::string clientId) {
  // The client id travels percent-encoded in the query; the body is an empty object.
  co_await call("DELETE", "/user/oauth/grants?client_id=" + percentEncode(clientId), nlohmann::json::object(),
                Bearer::ifSignedIn);
}

// ---- links and recovery -------------------------------------------------------------------

Task<CallbackOutcome> AuthClient::handleCallbackLink(std::string url, CallbackApproval approve) {
  const AliveToken alive = lifetime_.token();
  CallbackLink link = parseCallbackLink(url);
  // The link text is cleared once parsed; from here on only link holds its tokens.
  url.clear();
  CallbackOutcome outcome;
  switch (link.kind) {
    case CallbackLink::Kind::NotCallback:
      co_return outcome;
    case CallbackLink::Kind::Error:
    case CallbackLink::Kind::Malformed:
      outcome.kind = CallbackOutcome::Kind::failed;
      // A link without its own error text gets "link refused".
      outcome.error = link.error.empty() ? "link refused" : link.error;
      if (link.kind == CallbackLink::Kind::Error) {
        outcome.code = link.code;
        outcome.linkText = link.error;
      } else {
        outcome.code = "malformed_link";
      }
      log::error(kTag, "callback link refused", outcome.error);
      co_return outcome;
    case CallbackLink::Kind::Session:
      break;
  }
  // The fragment carries no user: ask for it with the link's token.
  AuthHttpRequest request;
  request.method = "GET";
  request.path = "/auth/v1/user";
  request.headers = {{"apikey", endpoint_.anonKey}, {"Authorization", "Bearer " + link.accessToken}};
  std::optional<std::string> failure;
  std::optional<AuthUser> user;
  try {
    const HttpResponse response = co_await sendRaw(std::move(request));
    // A refused token gives the service's message and code; an unparsable body gives "answer is
    // not a user".
    if (response.status < 200 || response.status >= 300) {
      const AuthError error =
          AuthError::fromResponse(static_cast<int>(response.status), response.reason, response.body);
      failure = error.message();
      outcome.code = error.code();
    } else if (auto j = parseJsonBounded(response.body)) {
      user = AuthUser::fromJson(*j);
    } else {
      failure = "answer is not a user";
    }
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
    // A transport error, or a body that is not a user, counts as network_failure here.
    outcome.code = "network_failure";
  }
  if (!alive) throw CancelledError();
  if (!user) {
    outcome.kind = CallbackOutcome::Kind::failed;
    outcome.error = failure.value_or("link refused");
    log::error(kTag, "callback link refused", outcome.error);
    co_return outcome;
  }
  // Without an approval callback the link is taken up directly; a refusal declines it and adopts
  // nothing.
  if (approve && !co_await approve(link, *user)) {
    if (!alive) throw CancelledError();
    outcome.kind = CallbackOutcome::Kind::declined;
    log::line(kTag, "callback link declined");
    co_return outcome;
  }
  if (!alive) throw CancelledError();
  AuthSession session;
  session.accessToken = std::move(link.accessToken);
  session.refreshToken = std::move(link.refreshToken);
  session.expiresIn = link.expiresIn;
  // expiresAt is in seconds: with now at 1,700,000,000,000 ms and expiresIn 3600, it becomes
  // 1,700,003,600.
  session.expiresAt = link.expiresAt.value_or(clock_.nowMs() / 1000 + link.expiresIn);
  session.user = std::move(*user);
  // A recovery link signs in as well, but listeners hear passwordRecovery.
  const bool recovery = link.type == "recovery";
  co_await adopt(std::move(session),
                 recovery ? AuthChangeEvent::passwordRecovery : AuthChangeEvent::signedIn);
  outcome.kind = recovery ? CallbackOutcome::Kind::passwordRecovery : CallbackOutcome::Kind::signedIn;
  co_return outcome;
}

// Takes a stored session document: an unreadable one drops the current session and throws
// missing-session, an unexpired one is adopted as it is, and an expired one is refreshed first.
Task<void> AuthClient::recoverSession(std::string document) {
  const AliveToken alive = lifetime_.token();
  std::optional<AuthSession> stored;
  if (auto j = parseJsonBounded(document)) {
    try {
      stored = AuthSession::fromJson(*j, clock_.nowMs());
    } catch (const std::invalid_argument& e) {
      log::error(kTag, "stored session unreadable", e.what());  // names a field, never its value
    }
  }
  if (!stored) {
    // The sign-out is announced only when a session was actually held.
    co_await dropSession(session_.has_value());
    throw missingSession();
  }
  // Compared against expiry rather than the refresh margin, so a session inside its margin is
  // adopted and left to the refresh timer.
  if (clock_.nowMs() < stored->expiresAtMs()) {
    co_await adopt(std::move(*stored), AuthChangeEvent::signedIn);
    co_return;
  }
  AuthSession fresh = co_await refreshWith(stored->refreshToken);
  if (!alive) throw CancelledError();
  co_await adopt(std::move(fresh), AuthChangeEvent::signedIn);
}

// Runs one recovery at a time; every failure, cancellation included, is passed on as the
// exception, and waiters get the same answer as the running attempt.
Task<bool> AuthClient::tryRecoverSession() {
  if (session_) co_return true;
  if (recovering_) {
    // Two recoveries of one expired backup would use its refresh token twice.
    Completion<bool> mine;
    recovering_->push_back(mine);
    co_return co_await mine;
  }
  const AliveToken alive = lifetime_.token();
  auto waiters = std::make_shared<std::vector<Completion<bool>>>();
  recovering_ = waiters;
  bool result = false;
  std::exception_ptr cancelled;
  try {
    result = co_await recoverFromBackup();
  } catch (...) {
    cancelled = std::current_exception();
  }
  // Cleared only while alive, since recovering_ belongs to the client.
  if (alive && recovering_ == waiters) recovering_.reset();
  for (auto& w : *waiters) {
    if (cancelled) {
      w.reject(cancelled);
    } else {
      w.resolve(result);
    }
  }
  if (cancelled) std::rethrow_exception(cancelled);
  co_return result;
}

// Restores the backup session; true only for a session whose assurance level is reached. A backup
// still waiting for its second factor is dropped and cleared. A refusal by the service clears the
// backup, while network failures keep it for a later try.
Task<bool> AuthClient::recoverFromBackup() {
  if (session_) co_return true;
  if (!storage_) co_return false;
  const AliveToken alive = lifetime_.token();
  std::exception_ptr failure;
  try {
    const std::optional<std::string> backup = co_await storage_->backupSession();
    if (!alive || !backup) co_return false;
    co_await recoverSession(*backup);
    if (session_ && assuranceLevel().reached()) co_return true;
    // Still waiting for the second factor: nobody counts as signed in with it.
    if (session_) co_await dropSession(true);
    co_await storage_->clearBackup();
    co_return false;
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return false;
  bool refused = false;
  try {
    // Rethrown only to sort the failure by type: a non-retryable AuthError is a refusal, and
    // everything else counts as a network failure.
    std::rethrow_exception(failure);
  } catch (const AuthError& e) {
    refused = !e.retryable();
    if (refused) {
      log::line(kTag, std::string("tryRecoverSession failed (auth): ") + e.message());
    } else {
      log::line(kTag, std::string("tryRecoverSession failed (network): ") + e.what());
    }
  } catch (const std::exception& e) {
    log::line(kTag, std::string("tryRecoverSession failed (network): ") + e.what());
  } catch (...) {
    log::line(kTag, "tryRecoverSession failed (network): unknown error");
  }
  if (refused) {
    try {
      // A refused backup can never succeed, so it is removed; failing to remove it is only logged.
      co_await storage_->clearBackup();
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::error(kTag, "backup session could not be deleted", e.what());
    }
  }
  co_return false;
}

}  // namespace tamlo::platform::backend
