// The owner's page for sharing one list: the read-only link (on and off,
// with or without details, copy and renew), invitations by address with a
// permission, and the invited people (resend, revoke, change permission).
// Every change goes through the sharing service; a failed one leaves the
// page as it was and says why.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/shared_list_models.h"
#include "platform/task.h"
#include "sharing/sharing_service.h"
#include "widgets/snack_bar.h"

namespace tamlo::sharing {

struct ShareSettingsDependencies {
  SharingService& sharing;
  std::string listId;
  std::string listTitle;
  std::string userId;  // the owner written into every invitation
  // Puts a text on the clipboard; the desktop clipboard when empty.
  std::function<void(const std::string&)> copyText{};
};

class ShareSettingsPage : public Gtk::Box {
 public:
  explicit ShareSettingsPage(ShareSettingsDependencies deps);
  ~ShareSettingsPage() override;

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const std::optional<models::SharedListConfig>& config() const { return config_; }
  bool readOnlyChoice() const { return readOnly_; }
  std::vector<std::string> shownSuggestions() const;

  // What the page's controls do (tests and keyboard run them directly).
  void setAddress(const std::string& text) { address_.set_text(text); }
  std::string address() const { return address_.get_text(); }
  void setReadOnlyChoice(bool readOnly);
  platform::Task<void> invite();
  platform::Task<void> toggleLink(bool on);
  platform::Task<void> toggleWithDetails(bool on);
  void copyLink();
  platform::Task<void> renewLink();
  platform::Task<void> setMemberReadOnly(models::SharedListMember member, bool readOnly);
  platform::Task<void> revoke(models::SharedListMember member);
  platform::Task<void> resend(models::SharedListMember member);

 private:
  platform::Task<void> load();
  platform::Task<void> loadPreviousInvitees();
  // Makes the configuration on first need; false when that failed.
  platform::Task<bool> ensureConfig();
  // Every change: busy while the call runs, applied only when it worked and
  // the page is still shown, else its error said. False when it failed.
  platform::Task<bool> change(platform::Task<void> call, std::function<void()> applied);
  void beginBusy();
  void endBusy();
  void showSnack(widgets::SnackBar bar);
  void showError(const std::string& text);
  void showSuccess(const std::string& text);
  void scheduleRebuild();
  void rebuild();
  void close();
  Gtk::Widget* header();
  Gtk::Widget* linkCard();
  Gtk::Widget* inviteCard();
  Gtk::Widget* memberCard(const models::SharedListMember& member);
  void fillSuggestions();
  void detachKeptWidgets();
  // A rebuild replaces the controls; the keyboard stays on the same one.
  void followFocus();
  void noteFocus(Gtk::Widget* focused);
  void restoreFocus();

  ShareSettingsDependencies deps_;
  std::optional<models::SharedListConfig> config_;
  std::vector<std::string> previous_;
  bool loading_ = true;
  bool busy_ = false;
  bool readOnly_ = true;
  Gtk::Entry address_;
  Gtk::Box suggestions_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 8};
  sigc::connection pendingRebuild_;
  sigc::connection focusWatch_;
  // The names on the way from the page to the last control it had focused.
  std::vector<std::string> focusPath_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::sharing
