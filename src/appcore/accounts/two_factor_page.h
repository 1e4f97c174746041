// Two-factor setup (enrol a TOTP factor: QR code, secret to copy, code to
// confirm) and the code screen that raises a password sign-in to aal2.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/auth_kit_widget.h"
#include "platform/backend/auth_client.h"
#include "platform/task.h"

namespace tamlo {
class AuthService;
}

namespace tamlo::accounts {

// Draws the enrolment's QR code on white at the widget's size with crisp
// modules and a quiet zone of four modules, whatever margin the source had:
// from an SVG (its modules read back from a raster of it) or, without one,
// encoded from a text.
class QrCodeView : public Gtk::DrawingArea {
 public:
  // False when the SVG holds no readable QR code or the text cannot be encoded.
  bool setSvg(const std::string& svg);
  bool setText(const std::string& text);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void setModules(int modules, std::vector<bool> dark);
  int modules_ = 0;
  std::vector<bool> dark_;
};

class TwoFactorSetupPage : public AuthPage {
 public:
  // onDone runs when the user leaves through the success view's button.
  TwoFactorSetupPage(AuthService& auth, std::function<void()> onDone = {});
  // Starts the enrolment (once the page is in a window, for its reports).
  void start();

 private:
  platform::Task<void> startEnrollment();
  platform::Task<void> verify();
  void showSetup();
  void showSuccess();
  void copySecret();
  void clearColumn();

  AuthService& auth_;
  std::function<void()> onDone_;
  std::optional<platform::backend::TotpEnrollment> enrollment_;
  Gtk::Spinner spinner_;
  CodeEntry code_{"tamlo-2fa-setup-code"};
  AuthButton enable_;
  bool verifying_ = false;
  bool started_ = false;
  platform::Lifetime lifetime_;
};

class TwoFactorVerifyPage : public AuthPage {
 public:
  // factorId empty: the sign-in found no TOTP factor.
  TwoFactorVerifyPage(AuthService& auth, std::string factorId);

 private:
  platform::Task<void> verify();
  platform::Task<void> signOut();

  AuthService& auth_;
  std::string factorId_;
  CodeEntry code_{"tamlo-2fa-verify-code"};
  AuthButton confirm_;
  bool busy_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::accounts
