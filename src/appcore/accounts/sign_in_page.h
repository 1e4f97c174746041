// The sign-in screen (with the second-factor step), the registration screen
// and the screen that waits for the address to be confirmed.
#pragma once

#include <gtkmm.h>

#include <string>

#include "accounts/auth_kit_widget.h"
#include "platform/task.h"

namespace tamlo {
class AuthService;
}

namespace tamlo::accounts {

class LoginPage : public AuthPage {
 public:
  // auth must outlive the page.
  explicit LoginPage(AuthService& auth);

 private:
  platform::Task<void> submit();
  // After the code screen closed: signed in at aal2, or the aal1 session ends.
  platform::Task<void> afterSecondFactor();
  platform::Task<void> endHalfSession();
  void finishSignIn();
  void setBusy(bool busy);

  AuthService& auth_;
  AuthField email_;
  AuthField password_;
  AuthButton submit_;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

class RegisterPage : public AuthPage {
 public:
  explicit RegisterPage(AuthService& auth);

 private:
  platform::Task<void> submit();

  AuthService& auth_;
  AuthField name_;
  AuthField email_;
  AuthField password_;
  AuthField confirmation_;
  AuthButton submit_;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

class VerifyEmailPage : public AuthPage {
 public:
  VerifyEmailPage(AuthService& auth, std::string email);

 private:
  platform::Task<void> resend();

  AuthService& auth_;
  std::string email_;
  Gtk::Stack resendSlot_;
  Gtk::Button resendButton_;
  Gtk::Spinner resendSpinner_;
  platform::Lifetime lifetime_;
};

// The logo with the word "tamlo", as the sign-in and registration screens show it.
Gtk::Widget* makeLogoRow();

}  // namespace tamlo::accounts
