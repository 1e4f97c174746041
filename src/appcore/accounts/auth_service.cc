/*
 * Implements the account service over an auth client, a profile backend and local storage. Client
 * events are narrowed to account events, and a sign-in counts only once its assurance level is
 * reached. Sign-in, registration, password and second-factor calls pass through to the client,
 * adding a link state where one is issued; profile and avatar calls go through ProfileBackend and
 * keep the cached user and a per-user avatar address map in step. Most awaiting methods take an
 * alive token first and throw CancelledError after an await when the service is gone. Sign-out
 * clears local state before ending the session under an explicit sign-out scope.
 */
#include "accounts/auth_service.h"

#include <cctype>

#include "accounts/auth_forms.h"
#include "accounts/resilient_local_storage.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tamlo {
namespace {

using platform::Task;
using platform::backend::AuthChangeEvent;
using platform::backend::AuthError;
using platform::backend::AuthFactor;
using platform::backend::PasswordSignIn;

constexpr const char* kTag = "auth";
// Longer "extensions" are no image type; they would only lengthen the path.
constexpr std::size_t kMaxExtension = 8;

// After an await: the service may have gone meanwhile.
void throwIfGone(const platform::AliveToken& alive) {
  // Raised as cancellation, which failureOf and the catch blocks below pass on rather than log.
  if (!alive) throw platform::CancelledError();
}

std::optional<std::string> textAt(const nlohmann::json& j, const char* key) {
  // Non-objects, missing keys and non-string values, a JSON null among them, all read as none.
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> avatarFromAnswer(const nlohmann::json& answer) {
  // The answer may be a list of rows or one row; an empty list has no avatar, and only a list's
  // first row is read.
  if (answer.is_array()) return answer.empty() ? std::nullopt : textAt(answer.front(), "avatar_url");
  return textAt(answer, "avatar_url");
}

}  // namespace

// Fixed names in an "Enum.value" form; a value outside the three cases falls back to the success
// name.
std::string signInResultText(SignInResult result) {
  switch (result) {
    case SignInResult::success:
      return "SignInResult.success";
    case SignInResult::emailNotVerified:
      return "SignInResult.emailNotVerified";
    case SignInResult::mfaRequired:
      return "SignInResult.mfaRequired";
  }
  return "SignInResult.success";
}

void UserNotifier::set(std::optional<models::AppUser> user) {
  // Setting an equal value notifies nobody.
  if (user == value_) return;
  value_ = std::move(user);
  notifyListeners();
}

std::optional<std::string> avatarObjectPath(const std::string& userId, int64_t nowMs,
                                            const std::string& extension) {
  std::string ext;
  for (const char c : extension) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Keeps only ASCII letters and digits, lower-cased: ".JPG" becomes "jpg" and "tar.gz" becomes
    // "targz".
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) ext += lower;
  }
  // Rejected when nothing survives the filter, when more than 8 characters do, or without a user
  // id. Example: user "u1", time 1700, "PNG" gives "u1/avatar/1700.png".
  if (ext.empty() || ext.size() > kMaxExtension || userId.empty()) return std::nullopt;
  return userId + "/avatar/" + std::to_string(nowMs) + "." + ext;
}

// linkStates may be null; then newLinkState issues no state.
AuthService::AuthService(platform::backend::AuthClient& client, ResilientLocalStorage& storage,
                         ProfileBackend& profiles, platform::Clock& clock, SignOutCleanup cleanup,
                         accounts::CallbackStates* linkStates)
    : client_(client),
      storage_(storage),
      profiles_(profiles),
      clock_(clock),
      cleanup_(std::move(cleanup)),
      linkStates_(linkStates) {}

std::string AuthService::newLinkState() {
  // An empty string when there is no state store.
  return linkStates_ ? linkStates_->issue() : std::string();
}

std::string AuthService::sessionUserIdOrEmpty() const {
  // Read from the client's current session, without a request.
  const auto* user = client_.currentUser();
  return user ? user->id : std::string();
}

std::optional<std::string> AuthService::sessionUserId() const {
  const auto* user = client_.currentUser();
  return user ? std::optional<std::string>(user->id) : std::nullopt;
}

Task<std::string> AuthService::fetchProfileUserId() {
  // Asks the server, unlike sessionUserId, which reads the local session.
  platform::backend::AuthUser user = co_await client_.getUser();
  co_return user.id;
}

std::optional<std::string> AuthService::cachedUserId() const {
  // The id of the cached profile, which may differ from the session until the cache is updated.
  return user_.value() ? std::optional<std::string>(user_.value()->id) : std::nullopt;
}

std::shared_ptr<void> AuthService::listen(Listener listener) {
  // Wrapped in shared_ptr<void> so a caller holds the subscription without naming its type; only
  // signedIn comes with the session's user id.
  return std::make_shared<platform::backend::AuthSubscription>(
      onAccountEvent([this, listener = std::move(listener)](AccountEvent event) {
        listener(event, event == AccountEvent::signedIn ? sessionUserId() : std::nullopt);
      }));
}

platform::backend::AuthSubscription AuthService::onAccountEvent(std::function<void(AccountEvent)> listener) {
  return client_.onAuthStateChange(
      [this, listener = std::move(listener)](AuthChangeEvent event, const platform::backend::AuthSession*) {
        switch (event) {
          case AuthChangeEvent::signedIn:
            // A sign-in whose assurance level is not yet reached is not reported; a verified
            // second factor is reported as signed in instead.
            if (client_.assuranceLevel().reached()) listener(AccountEvent::signedIn);
            break;
          case AuthChangeEvent::mfaChallengeVerified:
            listener(AccountEvent::signedIn);
            break;
          case AuthChangeEvent::signedOut:
            listener(AccountEvent::signedOut);
            break;
          case AuthChangeEvent::passwordRecovery:
            listener(AccountEvent::passwordRecovery);
            break;
          // Every other client event is ignored.
          default:
            break;
        }
      });
}

// ---- sign-in and registration ---------------------------------------------------

Task<SignInOutcome> AuthService::signIn(std::string email, std::string password) {
  const platform::AliveToken alive = lifetime_.token();
  const PasswordSignIn answer = co_await client_.signInWithPassword(std::move(email), std::move(password));
  // Checked before touching the answer, since the service may have been destroyed during the
  // await.
  throwIfGone(alive);
  SignInOutcome outcome;
  // An unconfirmed address is a result, not an error.
  if (answer.outcome == PasswordSignIn::Outcome::emailNotConfirmed) {
    outcome.result = SignInResult::emailNotVerified;
    co_return outcome;
  }
  // Any other unsuccessful outcome throws the error the client returned with it.
  if (answer.outcome != PasswordSignIn::Outcome::signedIn) throw *answer.error;
  // A sign-in that left no session is reported like an unconfirmed address.
  if (!client_.hasSession()) {
    outcome.result = SignInResult::emailNotVerified;
    co_return outcome;
  }
  const auto levels = client_.assuranceLevel();
  // No second factor is needed when the next level is not "aal2" or the session already has it;
  // the outcome is returned as built.
  if (levels.next != "aal2" || levels.current == "aal2") co_return outcome;
  // The aal1 session stays: the caller raises it with a code or ends it.
  const std::vector<AuthFactor> totp = co_await listFactors();
  outcome.result = SignInResult::mfaRequired;
  // With no TOTP factor listed, factorId stays unset while mfaRequired is still reported.
  if (!totp.empty()) outcome.factorId = totp.front().id;
  co_return outcome;
}

Task<void> AuthService::signUp(std::string email, std::string password, std::string displayName) {
  // The name passes through cleanName first; each mail-sending call carries a fresh link state.
  co_await client_.signUp(std::move(email), std::move(password), cleanName(displayName), newLinkState());
}

Task<void> AuthService::resendVerification(std::string email) {
  co_await client_.resendSignupConfirmation(std::move(email), newLinkState());
}

Task<void> AuthService::resetPassword(std::string email) {
  co_await client_.resetPasswordForEmail(std::move(email), newLinkState());
}

Task<void> AuthService::updatePassword(std::string password) {
  co_await client_.updatePassword(std::move(password));
}

Task<void> AuthService::endRecoverySession() {
  // The server revokes the recovery session; a backup copy of it would
  // otherwise sign the user in again with a dead session.
  ExplicitSignOutScope scope(storage_);
  // The scope lives across the await, so the storage sees an explicit sign-out while the client
  // drops the session.
  co_await client_.signOut(platform::backend::SignOutScope::local);
}

// ---- second factor ----------------------------------------------------------------

Task<void> AuthService::removeStaleEnrolments() {
  const platform::AliveToken alive = lifetime_.token();
  const platform::backend::FactorList list = co_await client_.listFactors();
  // Only unverified TOTP factors are removed; the alive check runs before each removal.
  for (const AuthFactor& f : list.all) {
    throwIfGone(alive);
    if (f.factorType == "totp" && !f.verified()) co_await client_.unenroll(f.id);
  }
}

Task<platform::backend::TotpEnrollment> AuthService::enrollTotp() {
  // An abandoned enrolment keeps its name on the server and would refuse
  // every later one with the same name.
  const platform::AliveToken alive = lifetime_.token();
  // Runs first, so the new enrolment does not meet an abandoned one's name.
  co_await removeStaleEnrolments();
  throwIfGone(alive);
  co_return co_await client_.enrollTotp();
}

Task<void> AuthService::verifyTotp(std::string factorId, std::string code) {
  co_await client_.challengeAndVerify(std::move(factorId), std::move(code));
}

Task<std::vector<AuthFactor>> AuthService::listFactors() {
  platform::backend::FactorList list = co_await client_.listFactors();
  // Only the TOTP list, moved out of the answer.
  co_return std::move(list.totp);
}

Task<void> AuthService::unenrollFactor(std::string factorId) {
  co_await client_.unenroll(std::move(factorId));
}

Task<bool> AuthService::tryRecoverSession() {
  co_return co_await client_.tryRecoverSession();
}

// ---- profile ---------------------------------------------------------------------------

Task<std::optional<models::AppUser>> AuthService::fetchProfile() {
  const std::string id = sessionUserIdOrEmpty();
  // Signed out: none, without asking the server.
  if (id.empty()) co_return std::nullopt;
  const std::optional<nlohmann::json> row = co_await profiles_.readProfile(id);
  if (!row) co_return std::nullopt;
  co_return models::AppUser::fromMap(*row);
}

Task<bool> AuthService::writeProfile(std::string userId, nlohmann::json values, const char* operation) {
  const std::exception_ptr failure =
      co_await accounts::failureOf(profiles_.updateProfile(std::move(userId), std::move(values)));
  if (failure) log::error(kTag, std::string(operation) + " failed", describeError(failure));
  co_return !failure;
}

Task<bool> AuthService::updateDisplayName(std::string name) {
  const std::string id = sessionUserIdOrEmpty();
  if (id.empty()) co_return false;
  // Stored once, shown on every device of everyone who gets a mail from it.
  const std::string trimmed = cleanName(name);
  // An empty cleaned name is stored as JSON null, which clears the field.
  nlohmann::json values = {{"display_name", trimmed.empty() ? nlohmann::json() : nlohmann::json(trimmed)}};
  const platform::AliveToken alive = lifetime_.token();
  if (!co_await writeProfile(id, std::move(values), "updateDisplayName")) co_return false;
  throwIfGone(alive);
  // The cached user changes only after the write succeeded, and only when one is cached.
  if (auto user = cachedUser()) {
    user->displayName = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    setCachedUser(std::move(user));
  }
  co_return true;
}

Task<std::optional<std::string>> AuthService::fetchMailSignature() {
  const std::string id = sessionUserIdOrEmpty();
  if (id.empty()) co_return std::nullopt;
  std::optional<std::string> failure;
  std::optional<nlohmann::json> row;
  try {
    row = co_await profiles_.readProfile(id);
    // A missing row and a read error are both logged and give none; a row without a signature also
    // gives none, but unlogged.
    if (!row) failure = "no profile row";
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    log::error(kTag, "fetchMailSignature failed", *failure);
    co_return std::nullopt;
  }
  co_return textAt(*row, "mail_signature");
}

Task<bool> AuthService::updateMailSignature(std::optional<std::string> signature) {
  const std::string id = sessionUserIdOrEmpty();
  if (id.empty()) co_return false;
  // None is written as JSON null, clearing the signature.
  nlohmann::json values = {{"mail_signature", signature ? nlohmann::json(*signature) : nlohmann::json()}};
  co_return co_await writeProfile(id, std::move(values), "updateMailSignature");
}

Task<void> AuthService::storeAvatar(std::string userId, std::string path, std::string bytes,
                                    std::string contentType) {
  const platform::AliveToken alive = lifetime_.token();
  // Upload first, then point the profile at it; a failed upload leaves the profile as it was.
  co_await profiles_.uploadObject(path, std::move(bytes), std::move(contentType));
  throwIfGone(alive);
  // Both the public address and the storage path are saved; the path is what a later removal uses.
  nlohmann::json values = {{"avatar_url", profiles_.publicUrl(path)}, {"avatar_path", path}};
  co_await profiles_.updateProfile(std::move(userId), std::move(values));
}

Task<std::optional<std::string>> AuthService::uploadAvatar(std::string bytes, std::string extension) {
  const std::string id = sessionUserIdOrEmpty();
  if (id.empty()) co_return std::nullopt;
  const std::optional<std::string> path = avatarObjectPath(id, clock_.nowMs(), extension);
  if (!path) {
    log::line(kTag, "uploadAvatar failed: the picture has no usable file type");
    co_return std::nullopt;
  }
  // The part after the last dot of the cleaned path, so the content type uses the filtered form:
  // "PNG" gives "image/png".
  const std::string ext = path->substr(path->rfind('.') + 1);
  const platform::AliveToken alive = lifetime_.token();
  // Read before the upload, since setCachedUser replaces it afterwards.
  const std::optional<std::string> oldPath = cachedUser() ? cachedUser()->avatarPath : std::nullopt;
  const std::exception_ptr failure =
      co_await accounts::failureOf(storeAvatar(id, *path, std::move(bytes), "image/" + ext));
  throwIfGone(alive);
  if (failure) {
    log::error(kTag, "uploadAvatar failed", describeError(failure));
    co_return std::nullopt;
  }
  // Built again from the same path storeAvatar stored. Failures removing the old object below are
  // ignored, so it may remain.
  const std::string url = profiles_.publicUrl(*path);
  // Only now that the profile points at the new picture may the old one go.
  if (oldPath && !oldPath->empty() && *oldPath != *path)
    co_await accounts::failureOf(profiles_.removeObject(*oldPath));
  throwIfGone(alive);
  // The map entry lets fetchAvatarUrlFor answer for this user without a request.
  if (auto user = cachedUser()) setCachedUser(user->copyWith(*path, url, true));
  avatarCache_[id] = url;
  co_return url;
}

Task<void> AuthService::removeAvatar() {
  const std::string id = sessionUserIdOrEmpty();
  if (id.empty()) co_return;
  const std::optional<std::string> oldPath = cachedUser() ? cachedUser()->avatarPath : std::nullopt;
  const platform::AliveToken alive = lifetime_.token();
  // Failures are ignored: the profile is cleared either way.
  if (oldPath && !oldPath->empty()) co_await accounts::failureOf(profiles_.removeObject(*oldPath));
  throwIfGone(alive);
  // Both fields are nulled even when removing the object failed.
  nlohmann::json values = {{"avatar_url", nullptr}, {"avatar_path", nullptr}};
  co_await accounts::failureOf(profiles_.updateProfile(id, std::move(values)));
  throwIfGone(alive);
  if (auto user = cachedUser()) setCachedUser(user->copyWith(std::nullopt, std::nullopt, true));
  // A cached none, so later lookups for this user make no request.
  avatarCache_[id] = std::nullopt;
}

Task<std::optional<std::string>> AuthService::fetchAvatarUrlFor(std::string userId) {
  if (userId.empty()) co_return std::nullopt;
  // A cached none is a hit too: a user without a picture is asked for once.
  if (const auto it = avatarCache_.find(userId); it != avatarCache_.end()) co_return it->second;
  const platform::AliveToken alive = lifetime_.token();
  std::optional<std::string> url;
  try {
    url = avatarFromAnswer(co_await profiles_.userAvatar(userId));
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::error(kTag, "avatar address not read", e.what());
    // A failed read is cached as none like a missing picture, so later calls for this user do not
    // ask again.
    url.reset();
  }
  throwIfGone(alive);
  avatarCache_[userId] = url;
  co_return url;
}

// ---- sign-out ------------------------------------------------------------------------------

void AuthService::clearLocalUserState() {
  // The cached user goes first, even when the cache cleanup below fails.
  setCachedUser(std::nullopt);
  if (!cleanup_.clearUserCaches) return;
  // A failing cleanup is logged, not thrown, so the sign-out goes on.
  try {
    cleanup_.clearUserCaches();
  } catch (const std::exception& e) {
    log::error(kTag, "clearing the user's caches failed", e.what());
  }
}

Task<void> AuthService::signOut() {
  // Read before clearing local state, while the session still names the user.
  const std::string id = sessionUserIdOrEmpty();
  if (!id.empty() && cleanup_.resetWatermark) {
    try {
      cleanup_.resetWatermark(id);
    } catch (const std::exception& e) {
      log::error(kTag, "resetting the pull watermark failed", e.what());
    }
  }
  // Local state is cleared before the request, so it is gone even when the server call fails.
  clearLocalUserState();
  // While set, every removal of the stored session takes its backup along.
  ExplicitSignOutScope scope(storage_);
  // Global scope, unlike endRecoverySession's local scope.
  co_await client_.signOut(platform::backend::SignOutScope::global);
}

}  // namespace tamlo
