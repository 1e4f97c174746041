// The apps the user let in through a sign-in, with a way to withdraw them,
// and how to connect one (the endpoint address and a command to copy).
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "account_page/account_backend.h"
#include "accounts/auth_kit_widget.h"
#include "platform/task.h"

namespace tamlo::account {

class ConnectedAppsPage : public accounts::AuthPage {
 public:
  // backend must outlive the page.
  ConnectedAppsPage(AccountBackend& backend, std::string mcpEndpoint);

 private:
  platform::Task<void> reload();
  void showList();
  platform::Task<void> revoke(ConnectedApp app, std::string shownName);
  Gtk::Widget* copyable(const std::string& label, const std::string& value, const std::string& name);

  AccountBackend& backend_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 8};
  std::optional<std::vector<ConnectedApp>> apps_;
  bool failed_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::account
