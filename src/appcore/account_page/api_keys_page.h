// The user's API keys: create under a name, see the secret once, copy it,
// rotate and revoke; revoked keys stay listed for 90 days.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_page/account_backend.h"
#include "accounts/auth_kit_widget.h"
#include "platform/task.h"

namespace tamlo::account {

class ApiKeysPage : public accounts::AuthPage {
 public:
  // backend must outlive the page.
  ApiKeysPage(AccountBackend& backend, std::function<platform::Task<bool>(std::string)> openUrl,
              std::string docsUrl);

 private:
  platform::Task<void> reload();
  void showList();
  void showNameForm();
  void showSecret(std::string secret);
  void closeSecret();
  platform::Task<void> create(std::string name);
  platform::Task<void> rotate(ApiKeyInfo key);
  platform::Task<void> revoke(ApiKeyInfo key);
  void setBusy(bool busy);
  Gtk::Widget* keyRow(const ApiKeyInfo& key, bool revoked);

  AccountBackend& backend_;
  std::function<platform::Task<bool>(std::string)> openUrl_;
  std::string docsUrl_;
  Gtk::Button* createButton_ = nullptr;
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 8};
  // The one view of a new secret: a modal window that only its "saved"
  // button closes (neither Escape nor the window's close button).
  std::unique_ptr<Gtk::Window> secretWindow_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 8};
  std::optional<std::vector<ApiKeyInfo>> keys_;
  bool failed_ = false;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::account
