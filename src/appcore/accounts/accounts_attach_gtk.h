// The sign-in roads that arrive from outside the window, wired into the
// running app: a sign-in or recovery link, and the new-password page a
// recovery session asks for.
#pragma once

#include <memory>
#include <string>

#include "accounts/auth_service.h"
#include "platform/backend/auth_client.h"
#include "platform/task.h"

namespace tamlo::widgets {
class AppShell;
}  // namespace tamlo::widgets

namespace tamlo::accounts {

class AccountsAttachment {
 public:
  AccountsAttachment(widgets::AppShell& shell, platform::backend::AuthClient& auth, AuthService& service);

  // A sign-in or recovery link, from the start or handed over by a later start.
  platform::Task<void> handleCallbackLink(std::string link);
  // After the next frame, over whatever is shown; once for any number of links.
  void showPasswordReset();

 private:
  widgets::AppShell& shell_;
  platform::backend::AuthClient& auth_;
  AuthService& service_;
  platform::backend::AuthSubscription endedSubscription_;
  // One new-password page answers every recovery link: it saves through
  // the newest recovery session.
  bool resetPageOpen_ = false;
};

std::unique_ptr<AccountsAttachment> attachAccounts(widgets::AppShell& shell,
                                                   platform::backend::AuthClient& auth, AuthService& service);

}  // namespace tamlo::accounts
