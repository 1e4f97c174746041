// What the account page and its key and app screens ask of the backend: API
// keys (read from api_keys, changed by procedures), connected apps (the auth
// service's grants), the inbound mail address, blocked senders and the two
// mail switches of the profile. Failures reach the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_page/account_rules.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/preference_store.h"
#include "platform/task.h"

namespace tamlo::account {

// The two mail switches; nothing else is written through the flag calls.
enum class MailFlag { notifyNewTask, aiSummary };
const char* columnOf(MailFlag flag);
bool fallbackOf(MailFlag flag);

struct ConnectedApp {
  std::string clientId;
  std::optional<std::string> name;
  int64_t grantedAtMs = 0;
};
// Latest grant first; a grant without a readable time sorts last.
std::vector<ConnectedApp> connectedAppsFrom(const std::vector<platform::backend::OAuthGrant>& grants);

class AccountBackend {
 public:
  // Both clients must outlive the backend and every task it returns; cache,
  // when given, keeps the inbound mail address for offline starts.
  AccountBackend(platform::backend::RestClient& rest, platform::backend::AuthClient& auth,
                 std::shared_ptr<platform::PreferenceStore> cache = nullptr)
      : rest_(rest), auth_(auth), cache_(std::move(cache)) {}

  platform::Task<std::vector<ApiKeyInfo>> listKeys();
  // The secret, for the one dialog that shows it.
  platform::Task<std::string> createKey(std::string name);
  platform::Task<std::string> rotateKey(std::string id);
  platform::Task<void> revokeKey(std::string id);

  platform::Task<std::vector<ConnectedApp>> listApps();
  platform::Task<void> revokeApp(std::string clientId);

  // The address last read when the backend cannot be reached (then throws
  // only when none was cached).
  platform::Task<std::optional<std::string>> mailAddress(std::string userId);
  platform::Task<std::vector<std::string>> blockedSenders(std::string userId);
  platform::Task<void> unblockSender(std::string userId, std::string address);
  // None when the row or column is missing or not a boolean.
  platform::Task<std::optional<bool>> readFlag(std::string userId, MailFlag flag);
  // Throws when no row was written, so a refused write never looks stored.
  platform::Task<void> writeFlag(std::string userId, MailFlag flag, bool value);

 private:
  platform::backend::RestClient& rest_;
  platform::backend::AuthClient& auth_;
  std::shared_ptr<platform::PreferenceStore> cache_;
};

}  // namespace tamlo::account
