// The two password reset screens: asking for the recovery mail, and setting
// the new password once the mailed link has opened a recovery session.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "accounts/auth_kit_widget.h"
#include "platform/task.h"
#include "widgets/page_navigator.h"

namespace tamlo {
class AuthService;
}

namespace tamlo::accounts {

class ForgotPasswordPage : public AuthPage {
 public:
  explicit ForgotPasswordPage(AuthService& auth);

 private:
  platform::Task<void> submit();
  void showSent(const std::string& email);

  AuthService& auth_;
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 14};
  AuthField email_;
  AuthButton submit_;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

// Opened by a recovery link: it offers no way back other than saving.
class ResetPasswordPage : public AuthPage, public widgets::EscapeGuardedPage {
 public:
  explicit ResetPasswordPage(AuthService& auth);

 private:
  platform::Task<void> submit();

  AuthService& auth_;
  AuthField password_;
  AuthField confirmation_;
  AuthButton submit_;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::accounts
