// Where the backend session (access and refresh tokens) is kept: the secure
// store, under the session key and a backup copy that only an explicit
// sign-out removes. A session left in the preference store by earlier versions
// is moved over once. Session texts are never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend/session_store.h"
#include "platform/task.h"

namespace tamlo::platform {
class PreferenceStore;
class SecureStore;
}  // namespace tamlo::platform

namespace tamlo {

// A session document: non-empty JSON object holding "access_token" and
// "refresh_token" (their values are not checked).
bool isValidSession(std::string_view text);

// "sb-" + the first dot-separated label of the endpoint's host + "-auth-token".
std::string supabaseSessionKeyFor(std::string_view endpointUrl);

class ResilientLocalStorage final : public platform::backend::SessionStore {
 public:
  // prefs holds the session left there by earlier versions (moved once).
  ResilientLocalStorage(std::string sessionKey, std::shared_ptr<platform::SecureStore> secure,
                        std::shared_ptr<platform::PreferenceStore> prefs);

  const std::string& sessionKey() const { return sessionKey_; }
  const std::string& backupKey() const { return backupKey_; }

  // The one-time migration, then the backup restored to the session key when
  // that holds no valid session. A secure store that cannot be reached does
  // not fail it: one log line, and the storage reports no session until a
  // session is persisted again. The backup is left as it is.
  platform::Task<void> initialize();
  // Whether the session key holds a valid session.
  platform::Task<bool> hasAccessToken() override;
  // The whole session document under the session key.
  platform::Task<std::optional<std::string>> accessToken() override;
  // Writes the session key, then the backup.
  platform::Task<void> persistSession(std::string session) override;
  // Deletes the session key; during an explicit sign-out the backup too.
  platform::Task<void> removePersistedSession() override;
  // The backup copy when it is a valid session.
  platform::Task<std::optional<std::string>> backupSession() override;
  platform::Task<void> clearBackup() override;

  // initialize could not reach the secure store; cleared by a successful persistSession.
  bool storeUnavailable() const { return unavailable_; }

  // True only while the auth service signs out on the user's request.
  bool explicitSignOut() const { return explicitSignOut_; }
  void setExplicitSignOut(bool on) { explicitSignOut_ = on; }

 private:
  platform::SecureStore& secure() const;
  platform::PreferenceStore& prefs() const;
  platform::Task<void> migrate();

  std::string sessionKey_;
  std::string backupKey_;
  std::shared_ptr<platform::SecureStore> secure_;
  std::shared_ptr<platform::PreferenceStore> prefs_;
  bool unavailable_ = false;
  bool explicitSignOut_ = false;
};

// Sets the explicit sign-out flag for its lifetime (also when the sign-out throws).
class ExplicitSignOutScope {
 public:
  explicit ExplicitSignOutScope(ResilientLocalStorage& storage) : storage_(storage) {
    storage_.setExplicitSignOut(true);
  }
  ~ExplicitSignOutScope() { storage_.setExplicitSignOut(false); }
  ExplicitSignOutScope(const ExplicitSignOutScope&) = delete;
  ExplicitSignOutScope& operator=(const ExplicitSignOutScope&) = delete;

 private:
  ResilientLocalStorage& storage_;
};

}  // namespace tamlo
