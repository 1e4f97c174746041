// The one gateway between the app and the authentication service: sign-in
// with the second-factor decision, registration and its mails, the TOTP
// factor, session recovery, the signed-in user's profile and avatar, and the
// sign-out with its local clean-up. The session itself lives in the
// AuthClient; this service keeps only the cached profile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/account_port.h"
#include "accounts/callback_states.h"
#include "accounts/profile_backend.h"
#include "models/user_models.h"
#include "platform/backend/auth_client.h"
#include "platform/clock.h"
#include "platform/task.h"
#include "settings/settings_service.h"

namespace tamlo {

class ResilientLocalStorage;

enum class SignInResult { success, emailNotVerified, mfaRequired };
// "SignInResult.success" and so on.
std::string signInResultText(SignInResult result);

struct SignInOutcome {
  SignInResult result = SignInResult::success;
  // Only with mfaRequired; none when the user has no verified TOTP factor.
  std::optional<std::string> factorId;
};

// The three account events the root page reacts to. A sign-in counts only
// once the session has reached its next assurance level.
using AccountEvent = AccountPort::Event;

// The signed-in user's profile as the screens see it; none while signed out
// or not loaded yet.
class UserNotifier : public ChangeNotifier {
 public:
  const std::optional<models::AppUser>& value() const { return value_; }
  // Listeners hear of it only when the value changed.
  void set(std::optional<models::AppUser> user);

 private:
  std::optional<models::AppUser> value_;
};

// What a sign-out clears outside the accounts; an empty hook is skipped.
struct SignOutCleanup {
  // So that the user's next sign-in starts with a full pull.
  std::function<void(const std::string& userId)> resetWatermark;
  // Task badges and teams of the signed-out user.
  std::function<void()> clearUserCaches;
};

class AuthService final : public AccountPort {
 public:
  // Everything must outlive the service. linkStates: where the mails' links
  // get their state (without it they carry none, and every link is asked about).
  AuthService(platform::backend::AuthClient& client, ResilientLocalStorage& storage, ProfileBackend& profiles,
              platform::Clock& clock, SignOutCleanup cleanup = {},
              accounts::CallbackStates* linkStates = nullptr);

  // ---- session -------------------------------------------------------------
  bool isLoggedIn() const override { return client_.hasSession(); }
  const platform::backend::AuthUser* currentUser() const { return client_.currentUser(); }
  const std::optional<platform::backend::AuthSession>& currentSession() const {
    return client_.currentSession();
  }
  platform::backend::AssuranceLevels assuranceLevel() const { return client_.assuranceLevel(); }
  UserNotifier& userNotifier() { return user_; }
  const std::optional<models::AppUser>& cachedUser() const { return user_.value(); }
  void setCachedUser(std::optional<models::AppUser> user) { user_.set(std::move(user)); }

  // The client's events as the root page needs them: a sign-in still waiting
  // for its second factor is no sign-in; a verified factor is one.
  platform::backend::AuthSubscription onAccountEvent(std::function<void(AccountEvent)> listener);

  // ---- the root page's view of the account ------------------------------------
  std::optional<std::string> sessionUserId() const override;
  // The session's user as the backend confirms it.
  platform::Task<std::string> fetchProfileUserId() override;
  std::optional<std::string> cachedUserId() const override;
  // The same events as onAccountEvent, with the session's user on a sign-in.
  std::shared_ptr<void> listen(Listener listener) override;

  // ---- sign-in and registration ----------------------------------------------
  // A refusal, a limit or an unreachable server throws the client's AuthError.
  platform::Task<SignInOutcome> signIn(std::string email, std::string password);
  platform::Task<void> signUp(std::string email, std::string password, std::string displayName);
  platform::Task<void> resendVerification(std::string email);
  platform::Task<void> resetPassword(std::string email);
  // The new password from the recovery screen.
  platform::Task<void> updatePassword(std::string password);
  // Ends the recovery session on this device, its backup copy included, so
  // that nothing restores the revoked session later.
  platform::Task<void> endRecoverySession();

  // ---- second factor -----------------------------------------------------------
  // Removes the user's unverified TOTP factors (abandoned enrolments) first.
  platform::Task<platform::backend::TotpEnrollment> enrollTotp();
  platform::Task<void> verifyTotp(std::string factorId, std::string code);
  // Verified TOTP factors only.
  platform::Task<std::vector<platform::backend::AuthFactor>> listFactors();
  platform::Task<void> unenrollFactor(std::string factorId);
  // True when a session (at its next level) exists afterwards. Never throws.
  platform::Task<bool> tryRecoverSession() override;

  // ---- profile -------------------------------------------------------------------
  platform::Task<std::optional<models::AppUser>> fetchProfile();
  platform::Task<bool> updateDisplayName(std::string name);
  platform::Task<std::optional<std::string>> fetchMailSignature();
  platform::Task<bool> updateMailSignature(std::optional<std::string> signature);
  platform::Task<std::optional<std::string>> uploadAvatar(std::string bytes, std::string extension);
  platform::Task<void> removeAvatar();
  platform::Task<std::optional<std::string>> fetchAvatarUrlFor(std::string userId);

  accounts::CallbackStates* linkStates() const { return linkStates_; }

  // ---- sign-out ----------------------------------------------------------------------
  // Local state first, then the stored session with its backup, then every
  // session on the server. Fails (after the local clean-up) only when the
  // session store or the server fails.
  platform::Task<void> signOut();
  void clearLocalUserState();

 private:
  // Empty while signed out.
  std::string sessionUserIdOrEmpty() const;
  // Uploads the picture, then points the profile at it.
  platform::Task<void> storeAvatar(std::string userId, std::string path, std::string bytes,
                                   std::string contentType);
  // One logged line and false when the write fails.
  platform::Task<bool> writeProfile(std::string userId, nlohmann::json values, const char* operation);
  platform::Task<void> removeStaleEnrolments();
  std::string newLinkState();

  platform::backend::AuthClient& client_;
  ResilientLocalStorage& storage_;
  ProfileBackend& profiles_;
  platform::Clock& clock_;
  SignOutCleanup cleanup_;
  accounts::CallbackStates* linkStates_;
  UserNotifier user_;
  std::map<std::string, std::optional<std::string>> avatarCache_;
  // Requests may answer after the service is gone (the app closing).
  platform::Lifetime lifetime_;
};

// The object path of a new avatar, or none when the extension has nothing
// usable: "<user id>/avatar/<ms>.<ext>", ext lower-cased and cut to [a-z0-9].
std::optional<std::string> avatarObjectPath(const std::string& userId, int64_t nowMs,
                                            const std::string& extension);

}  // namespace tamlo
