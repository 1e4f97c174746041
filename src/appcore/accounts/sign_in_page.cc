/*
 * Builds the sign-in screen, the registration screen and the screen that waits for the address to
 * be confirmed, each on an AuthPage column. Each page validates its fields, then runs an
 * AuthService call as a coroutine spawned under "auth", and takes a Lifetime token first so that
 * code after an await touches no member once the page is gone. Sign-in may push the second-factor
 * page and wait until it leaves the stack, then either finishes at aal2 or ends the password-only
 * session. Registration replaces itself with the confirmation page, which can resend the mail. All
 * navigation goes through the AppShell found from a widget.
 */
#include "accounts/sign_in_page.h"

#include "accounts/auth_forms.h"
#include "accounts/auth_service.h"
#include "accounts/password_page.h"
#include "accounts/two_factor_page.h"
#include "l10n/app_texts.h"
#include "platform/log.h"
#include "platform/text.h"
#include "theme/app_palette.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::accounts {
namespace {

using ui::texts;

// When anchor sits in no AppShell nothing is pushed and onPopped is dropped without being called.
void pushPage(Gtk::Widget& anchor, Gtk::Widget* page, std::function<void()> onPopped = {}) {
  if (widgets::AppShell* shell = widgets::AppShell::of(anchor))
    shell->navigator().push(page, std::move(onPopped));
}

}  // namespace

// Every widget is make_managed, so the returned row belongs to whichever container it is packed
// into.
Gtk::Widget* makeLogoRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(40), false, false);
  auto* word = Gtk::make_managed<Gtk::Label>("tamlo");
  Pango::AttrList attrs;
  // Pango sizes are in 1/PANGO_SCALE units, so this is a 26-point word.
  auto size = Pango::Attribute::create_attr_size(26 * PANGO_SCALE);
  attrs.insert(size);
  word->set_attributes(attrs);
  word->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  row->pack_start(*word, false, false);
  return row;
}

// ---- sign-in ----------------------------------------------------------------------------

LoginPage::LoginPage(AuthService& auth)
    : AuthPage({.name = "tamlo-login-page"}),
      auth_(auth),
      email_({.label = texts().authEmail(),
              .name = "tamlo-login-email",
              .email = true,
              .validator = [](const std::string& s) { return checkEmail(s, texts()); },
              .onActivate = [this] { password_.entry().grab_focus(); }}),
      password_({.label = texts().authPassword(),
                 .name = "tamlo-login-password",
                 .obscure = true,
                 .eyeButton = true,
                 .validator = [](const std::string& s) { return checkRequired(s, texts()); },
                 .onActivate = [this] { spawn(submit(), "auth"); }}),
      submit_(texts().signIn(), "tamlo-login-submit", [this] { spawn(submit(), "auth"); }) {
  // Packing order is the top-to-bottom layout; Enter in the email field moves to the password, and
  // Enter there submits exactly as the button does.
  Gtk::Box& c = column();
  c.pack_start(*makeLogoRow(), false, false);
  addText(texts().authLoginTitle(), 22, true);
  c.pack_start(email_, false, false);
  c.pack_start(password_, false, false);
  auto* forgot = Gtk::make_managed<Gtk::Button>(texts().authForgotPassword());
  forgot->set_name("tamlo-login-forgot");
  forgot->set_relief(Gtk::RELIEF_NONE);
  forgot->set_halign(Gtk::ALIGN_END);
  // Each click builds a new page on the same AuthService.
  forgot->signal_clicked().connect([this] { pushPage(*this, Gtk::make_managed<ForgotPasswordPage>(auth_)); });
  c.pack_start(*forgot, false, false);
  c.pack_start(submit_, false, false);
  auto* registerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  registerRow->set_halign(Gtk::ALIGN_CENTER);
  registerRow->pack_start(*Gtk::make_managed<Gtk::Label>(texts().noAccountYet()), false, false);
  auto* reg = Gtk::make_managed<Gtk::Button>(texts().authRegisterTitle());
  reg->set_name("tamlo-login-register");
  reg->set_relief(Gtk::RELIEF_NONE);
  reg->signal_clicked().connect([this] { pushPage(*this, Gtk::make_managed<RegisterPage>(auth_)); });
  registerRow->pack_start(*reg, false, false);
  c.pack_start(*registerRow, false, false);
}

// busy_ is what makes a second submit return at once while the button shows its loading state.
void LoginPage::setBusy(bool busy) {
  busy_ = busy;
  submit_.setLoading(busy);
}

// Goes back to the first page of the navigator, which ends the sign-in flow.
void LoginPage::finishSignIn() {
  popToFirst(*this);
}

// Cancellation still propagates; any other std::exception from the sign-out is only logged, so the
// caller goes on and clears its busy state.
platform::Task<void> LoginPage::endHalfSession() {
  try {
    co_await auth_.signOut();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::error("auth", "ending the unfinished sign-in failed", e.what());
  }
}

// Runs after the code page has left the stack, whether the code was accepted, back was pressed or
// that page signed out; only "aal2" counts as signed in.
platform::Task<void> LoginPage::afterSecondFactor() {
  if (auth_.assuranceLevel().current == "aal2") {
    finishSignIn();
    co_return;
  }
  // Back without a code: the password alone signs nobody in.
  if (auth_.isLoggedIn()) co_await endHalfSession();
}

// Password is validated unconditionally and email beforehand, so both fields show their errors at
// once.
platform::Task<void> LoginPage::submit() {
  if (busy_) co_return;
  const bool emailOk = email_.validate();
  if (!password_.validate() || !emailOk) co_return;
  // Taken before the first await; every later step checks it before touching the page.
  const platform::AliveToken alive = lifetime_.token();
  setBusy(true);
  std::optional<SignInOutcome> outcome;
  std::exception_ptr failure;
  // The failure is kept rather than thrown so the page can show it and clean up a half session;
  // cancellation is rethrown to unwind the coroutine.
  try {
    outcome = co_await auth_.signIn(std::string(trimText(email_.text())), password_.text());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The page was destroyed while signing in: nothing of it may be touched.
  if (!alive) co_return;
  if (failure) {
    // failureText picks the message from the exception, with loginFailedError as the fallback.
    showAuthMessage(*this, failureText(failure, texts().loginFailedError(), texts()));
    // The password was taken but the second-factor step failed: nobody stays half signed in.
    if (auth_.isLoggedIn() && !auth_.assuranceLevel().reached()) co_await endHalfSession();
  } else if (outcome->result == SignInResult::success) {
    // Password alone was enough: no second factor is set up.
    finishSignIn();
  } else if (outcome->result == SignInResult::emailNotVerified) {
    showAuthMessage(*this, texts().emailNotVerifiedError());
  } else {
    // Resolved by the onPopped callback when the code page leaves the stack; the lambda holds its
    // own copy and is mutable because resolve is not const. A missing factorId is passed on as an
    // empty string.
    platform::Completion<void> closed;
    pushPage(*this, Gtk::make_managed<TwoFactorVerifyPage>(auth_, outcome->factorId.value_or("")),
             [closed]() mutable { closed.resolve(); });
    // Suspends until the code page is popped, for whatever reason.
    co_await closed;
    if (!alive) co_return;
    co_await afterSecondFactor();
  }
  // Reached on every path except a destroyed page, so the form is usable again after any outcome.
  if (alive) setBusy(false);
}

// ---- registration -------------------------------------------------------------------------

RegisterPage::RegisterPage(AuthService& auth)
    : AuthPage({.name = "tamlo-register-page", .titleBar = true, .backButton = true}),
      auth_(auth),
      name_({.label = texts().displayNameFieldOptional(),
             .name = "tamlo-register-name",
             .onActivate = [this] { email_.entry().grab_focus(); }}),
      email_({.label = texts().authEmail(),
              .name = "tamlo-register-email",
              .email = true,
              .validator = [](const std::string& s) { return checkEmail(s, texts()); },
              .onActivate = [this] { password_.entry().grab_focus(); }}),
      password_({.label = texts().authPassword(),
                 .name = "tamlo-register-password",
                 .obscure = true,
                 .eyeButton = true,
                 .validator = [](const std::string& s) { return checkNewPassword(s, texts()); },
                 .onActivate = [this] { confirmation_.entry().grab_focus(); }}),
      confirmation_({.label = texts().confirmPasswordLabel(),
                     .name = "tamlo-register-confirm",
                     .obscure = true,
                     .validator =
                         [this](const std::string& s) {
                           // Compares with the password field's text at validation time, so a
                           // later password change is caught on the next submit.
                           return checkConfirmation(s, password_.text(), false, texts());
                         },
                     .onActivate = [this] { spawn(submit(), "auth"); }}),
      submit_(texts().createAccountTitle(), "tamlo-register-submit", [this] { spawn(submit(), "auth"); }) {
  // The optional name field has no validator and is never checked on submit.
  Gtk::Box& c = column();
  c.pack_start(*makeLogoRow(), false, false);
  addText(texts().createAccountTitle(), 22, true);
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&name_, &email_, &password_, &confirmation_, &submit_})
    c.pack_start(*w, false, false);
  // One flag for both password fields.
  password_.signalObscureToggled().connect([this](bool obscured) { confirmation_.setObscured(obscured); });
}

// Same busy guard and lifetime token as the sign-in page.
platform::Task<void> RegisterPage::submit() {
  if (busy_) co_return;
  bool valid = true;
  // validate is called before the &&, so every field shows its own error even after an earlier one
  // failed; swapping the operands would stop at the first failure.
  for (AuthField* f : {&email_, &password_, &confirmation_}) valid = f->validate() && valid;
  if (!valid) co_return;
  const platform::AliveToken alive = lifetime_.token();
  busy_ = true;
  submit_.setLoading(true);
  const std::string email(trimText(email_.text()));
  // failureOf yields a null exception_ptr on success. The trimmed email is the one the
  // confirmation page shows and resends to.
  const std::exception_ptr failure = co_await failureOf(auth_.signUp(email, password_.text(), name_.text()));
  if (!alive) co_return;
  // Cleared before the failure check so a failed attempt leaves the form editable.
  busy_ = false;
  submit_.setLoading(false);
  if (failure) {
    showAuthMessage(*this, failureText(failure, texts().registerFailedError(), texts()));
    co_return;
  }
  // Replaces this screen: "back to sign in" leads to the first page.
  widgets::AppShell* shell = widgets::AppShell::of(*this);
  // Without a shell the page simply stays after a successful sign-up.
  if (!shell) co_return;
  // Popping first leaves the confirmation page directly above the sign-in page.
  shell->navigator().pop();
  shell->navigator().push(Gtk::make_managed<VerifyEmailPage>(auth_, email));
}

// ---- waiting for the confirmation ---------------------------------------------------------------

VerifyEmailPage::VerifyEmailPage(AuthService& auth, std::string email)
    : AuthPage({.name = "tamlo-verify-email-page", .scrolls = false}), auth_(auth), email_(std::move(email)) {
  // The page does not scroll; the resend button and its spinner share a stack so swapping them
  // keeps the layout still.
  addIcon("mail-unread-symbolic");
  addText(texts().verifyEmailTitle(), 22, true, true);
  addText(texts().verifyEmailBody(email_), 14, false, true);
  resendButton_.set_label(texts().resend());
  resendButton_.set_name("tamlo-verify-email-resend");
  resendButton_.get_style_context()->add_class(theme::kCssOutlinedButton);
  resendButton_.signal_clicked().connect([this] { spawn(resend(), "auth"); });
  resendSlot_.add(resendButton_, "button");
  resendSlot_.add(resendSpinner_, "busy");
  resendSlot_.set_halign(Gtk::ALIGN_CENTER);
  column().pack_start(resendSlot_, false, false);
  // Returns to the first page, which after registration is the sign-in page.
  addTextButton(texts().backToLogin(), "tamlo-verify-email-back", [this] { popToFirst(*this); });
}

// No busy flag: while the request runs the stack shows the spinner, so the button cannot be
// clicked again.
platform::Task<void> VerifyEmailPage::resend() {
  const platform::AliveToken alive = lifetime_.token();
  resendSlot_.set_visible_child("busy");
  resendSpinner_.start();
  const std::exception_ptr failure = co_await failureOf(auth_.resendVerification(email_));
  if (!alive) co_return;
  resendSpinner_.stop();
  resendSlot_.set_visible_child("button");
  if (!failure) {
    showAuthMessage(*this, texts().emailResentSnack());
    co_return;
  }
  // Only the service's own refusals have words worth showing here.
  try {
    // Rethrown only to sort it by type: AuthError messages go to the user with no fallback text,
    // anything else is only logged and the user sees no message.
    std::rethrow_exception(failure);
  } catch (const platform::backend::AuthError&) {
    showAuthMessage(*this, failureText(failure, "", texts()));
  } catch (...) {
    log::error("auth", "confirmation mail not resent", describeError(failure));
  }
}

}  // namespace tamlo::accounts
