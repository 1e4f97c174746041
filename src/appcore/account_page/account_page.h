// The account and settings page: signed out it invites to sign in or
// register; signed in it gathers the profile, the signature, the general
// settings, theme and language, security, mail, keys, connected apps, the
// account actions and the legal links. Ctrl+, on the list screen opens it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_page/account_backend.h"
#include "account_page/account_data_ports.h"
#include "account_page/account_rules.h"
#include "accounts/auth_kit_widget.h"
#include "accounts/auth_service.h"
#include "models/user_models.h"
#include "platform/task.h"
#include "richtext/rich_text_toolbar_widget.h"
#include "richtext/rich_text_widget.h"
#include "widgets/pane_activity.h"

namespace tamlo {
class SettingsService;
class TeamService;
}  // namespace tamlo

namespace tamlo::account {

struct DataDialogHost;

struct AccountPageDeps {
  // Null without a backend: the page then only offers the local settings.
  AuthService* auth = nullptr;
  AccountBackend* backend = nullptr;
  SettingsService& settings;
  const TeamService& teams;
  // Opens a web address outside; false when the desktop could not.
  std::function<platform::Task<bool>(std::string url)> openUrl{};
  // The native open dialog for one image; none when cancelled.
  std::function<platform::Task<std::optional<std::string>>()> pickImagePath{};
  // Sends theme and language to the signed-in user's profile.
  std::function<void()> pushSettings{};
  std::string version{};
  std::string mcpEndpoint{};
  std::string apiDocsUrl{};
  LegalAddresses legal = defaultLegalAddresses();
  // The language the screens are shown in ("de", "en", ...).
  std::function<std::string()> shownLanguage{};
  // Builds the teams block (a managed widget); unset: the page has none.
  std::function<Gtk::Widget*()> makeTeamsSection{};
  // The bytes of the user's picture at its storage path; none when it cannot be had.
  std::function<platform::Task<std::optional<std::string>>(std::string path)> fetchAvatar{};
  // Shown on the diagnostics page.
  std::string backendUrl{};
  // The page seven taps on the version line open; unset: the general report.
  std::function<Gtk::Widget*()> makeAdDiagnosticsPage{};
  // Import, export and deletion; null: their tiles say they are not available.
  AccountDataPorts* data = nullptr;
  // After an import: the devices' trees should pull the new rows.
  std::function<void()> onDataChanged{};
  // The signed-in account's changes not sent yet: a sign-out asks first.
  std::function<std::size_t()> unsentChanges{};
};

class AccountPage : public accounts::AuthPage {
 public:
  explicit AccountPage(AccountPageDeps deps);
  ~AccountPage() override;

 private:
  void rebuild();
  void scheduleRebuild();
  platform::Task<void> load();
  void buildSignedOut();
  void buildSignedIn();
  void buildProfile();
  void buildSettings();
  void buildThemeAndLanguage();
  void buildSecurity();
  void buildTeams();
  void buildMail();
  void buildDataAndAccount();
  void buildLegal();
  void buildFooter();
  void showThemeSheet();
  void showAvatarSheet();
  void showLanguageSheet();
  void showReminderTimeSheet();
  void showPasswordSheet();
  platform::Task<void> changePassword(std::string password);
  platform::Task<void> pickAvatar();
  platform::Task<void> removeAvatar();
  platform::Task<void> loadAvatarPicture(std::string url, std::string path);
  Gtk::Widget* makeAvatarFace(bool hasPicture);
  void openDiagnostics();
  platform::Task<void> saveDisplayName();
  platform::Task<void> saveSignature();
  platform::Task<void> disableTwoFactor();
  platform::Task<void> signOut();
  platform::Task<void> importData();
  platform::Task<void> exportData(bool deleteAfterExport);
  platform::Task<void> importExternal();
  platform::Task<void> openLegal(std::string url);
  platform::Task<void> loadMail(std::string userId);
  platform::Task<void> unblock(std::string address);
  void openTwoFactorSetup();
  void afterSettingChange();
  void pushPage(Gtk::Widget* page, std::function<void()> onPopped = {});
  void say(const std::string& text);
  DataDialogHost dataHost();
  std::string sessionUserId() const;
  void onSignatureEdited();
  void detachKeptWidgets();

  AccountPageDeps deps_;
  bool loading_ = true;
  std::optional<models::AppUser> user_;
  std::optional<std::string> signature_;
  bool twoFactor_ = false;
  bool avatarBusy_ = false;
  // The decoded picture, scaled for the avatar, of the avatar address it came from.
  std::string avatarPictureUrl_;
  Glib::RefPtr<Gdk::Pixbuf> avatarPicture_;
  VersionTapCounter versionTaps_;
  std::optional<std::string> notedUserId_;
  // Mail section state, kept across rebuilds.
  std::optional<std::string> mailUser_;
  std::optional<std::string> mailAddress_;
  std::optional<std::vector<std::string>> blocked_;
  bool blockedExpanded_ = false;
  std::unique_ptr<ProfileFlag> notifyFlag_;
  std::unique_ptr<ProfileFlag> summaryFlag_;
  // Fields that keep what the user typed across rebuilds.
  Gtk::Entry displayName_;
  Gtk::Button displayNameSave_;
  std::string displayNameInitial_;
  bool displayNameSaving_ = false;
  richtext::RichTextView signatureView_;
  Gtk::Box signatureBox_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Button signatureSave_;
  Gtk::Spinner signatureSpinner_;
  std::string savedSignature_;
  bool signatureSaving_ = false;
  widgets::IdleRebuild idleRebuild_{[this] { rebuild(); }};
  platform::backend::AuthSubscription accountEvents_;
  ListenerSubscription settingsSubscription_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::account
