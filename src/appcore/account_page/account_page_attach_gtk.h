// The account page wired into the running app: opened from the list
// screens, over the signed-in session and the backend's clients.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_page/account_data_ports.h"
#include "accounts/auth_service.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/preference_store.h"
#include "platform/task.h"
#include "settings/settings_service.h"
#include "teams/team_service.h"

namespace tamlo::widgets {
class AppShell;
}  // namespace tamlo::widgets

namespace Gtk {
class Widget;
}  // namespace Gtk

namespace tamlo::ads {
class AdsService;
}

namespace tamlo::account {

class AccountBackend;

struct AccountPageAttachDependencies {
  widgets::AppShell& shell;
  AuthService& auth;
  platform::backend::AuthClient& authClient;
  platform::backend::RestClient& rest;
  platform::backend::StorageClient& storage;
  std::shared_ptr<platform::PreferenceStore> preferences;
  SettingsService& settings;
  const TeamService& teams;
  // Opens a web address outside; false when the desktop could not.
  std::function<platform::Task<bool>(std::string url)> openUrl;
  // The native open dialog for one image; none when cancelled.
  std::function<platform::Task<std::optional<std::string>>()> pickImagePath;
  // Sends theme and language to the signed-in user's profile.
  std::function<void()> pushSettings;
  // Builds the teams block (a managed widget).
  std::function<Gtk::Widget*()> makeTeamsSection;
  // The ad state the hidden diagnostics page shows; none: the general page.
  ads::AdsService* ads = nullptr;
  platform::Clock* clock = nullptr;
  // Import, export and deletion; null: not offered.
  AccountDataPorts* data = nullptr;
  std::function<void()> onDataChanged{};
  // The signed-in account's changes not sent yet; unset: none.
  std::function<std::size_t()> unsentChanges{};
};

class AccountPageAttachment {
 public:
  explicit AccountPageAttachment(AccountPageAttachDependencies deps);
  ~AccountPageAttachment();

  // Opens the account page over the current screen, unless it is on top.
  void open();

 private:
  // The bytes of the user's picture at its storage path; none when it cannot be had.
  platform::Task<std::optional<std::string>> fetchAvatar(std::string path);

  AccountPageAttachDependencies deps_;
  // Made at the first opening: most runs never show the page.
  std::unique_ptr<AccountBackend> backend_;
};

std::unique_ptr<AccountPageAttachment> attachAccountPage(AccountPageAttachDependencies deps);

}  // namespace tamlo::account
