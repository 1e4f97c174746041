/*
 * ForgotPasswordPage checks the address, asks AuthService for the recovery mail and on success
 * replaces its content with a sent notice; ResetPasswordPage checks both password fields, saves
 * the new password, ends the recovery session and closes. Both use busy_ to turn away a second
 * submit while one is running. Both take a token from lifetime_ before waiting and stop when the
 * page is gone by the time the request answers.
 */
#include "accounts/password_page.h"

#include "accounts/auth_forms.h"
#include "accounts/auth_service.h"
#include "l10n/app_texts.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tamlo::accounts {
namespace {

using ui::texts;

}  // namespace

// ---- the recovery mail -----------------------------------------------------------------

ForgotPasswordPage::ForgotPasswordPage(AuthService& auth)
    : AuthPage({.name = "tamlo-forgot-page", .titleBar = true, .backButton = true}),
      auth_(auth),
      email_({.label = texts().authEmail(),
              .name = "tamlo-forgot-email",
              .email = true,
              .validator = [](const std::string& s) { return checkEmail(s, texts()); },
              .onActivate = [this] { spawn(submit(), "auth"); }}),
      submit_(texts().sendLink(), "tamlo-forgot-submit", [this] { spawn(submit(), "auth"); }) {
  addText(texts().authResetPassword(), 22, true);
  addText(texts().resetPasswordHint(), 14);
  form_.pack_start(email_, false, false);
  form_.pack_start(submit_, false, false);
  column().pack_start(form_, false, false);
}

void ForgotPasswordPage::showSent(const std::string& email) {
  // The form is removed so that the notice stands alone; show_all is needed for the widgets added
  // afterwards to appear.
  for (Gtk::Widget* child : column().get_children()) column().remove(*child);
  addIcon("mail-read-symbolic");
  addText(texts().emailSentTitle(), 22, true, true);
  addText(texts().resetLinkSentTo(email), 14, false, true);
  addTextButton(texts().backToLogin(), "tamlo-forgot-back", [this] { popPage(*this); });
  column().show_all();
}

platform::Task<void> ForgotPasswordPage::submit() {
  // The button and Enter in the field both start submit, so busy_ keeps a second request from
  // starting while the first runs.
  if (busy_ || !email_.validate()) co_return;
  // Taken before the first wait: if the page is destroyed while the mail is being requested, alive
  // turns false and no member is touched afterwards.
  const platform::AliveToken alive = lifetime_.token();
  busy_ = true;
  submit_.setLoading(true);
  // The trimmed address is both sent and shown in the notice.
  const std::string email(trimText(email_.text()));
  // failureOf catches what the request throws, so a refusal or an unreachable server becomes a
  // message on the page instead of ending the task.
  const std::exception_ptr failure = co_await failureOf(auth_.resetPassword(email));
  if (!alive) co_return;
  busy_ = false;
  submit_.setLoading(false);
  if (failure) {
    showAuthMessage(*this, failureText(failure, texts().forgotSendError(), texts()));
  } else {
    showSent(email);
  }
}

// ---- the new password ---------------------------------------------------------------------

ResetPasswordPage::ResetPasswordPage(AuthService& auth)
    : AuthPage({.name = "tamlo-reset-page", .titleBar = true}),
      auth_(auth),
      password_({.label = texts().resetNewPasswordTitle(),
                 .name = "tamlo-reset-password",
                 .obscure = true,
                 .eyeButton = true,
                 .validator = [](const std::string& s) { return checkResetPassword(s, texts()); },
                 .onActivate = [this] { confirmation_.entry().grab_focus(); }}),
      confirmation_(
          {.label = texts().resetConfirmPasswordLabel(),
           .name = "tamlo-reset-confirm",
           .obscure = true,
           .eyeButton = true,
           .validator =
               [this](const std::string& s) { return checkConfirmation(s, password_.text(), true, texts()); },
           .onActivate = [this] { spawn(submit(), "auth"); }}),
      submit_(texts().resetSavePasswordButton(), "tamlo-reset-submit", [this] { spawn(submit(), "auth"); }) {
  addText(texts().resetNewPasswordTitle(), 22, true);
  addText(texts().passwordHintReset(), 14);
  column().pack_start(password_, false, false);
  column().pack_start(confirmation_, false, false);
  column().pack_start(submit_, false, false);
}

platform::Task<void> ResetPasswordPage::submit() {
  if (busy_) co_return;
  // Both fields are validated before either result is used, so each shows its own error even when
  // the first one fails.
  const bool first = password_.validate();
  if (!confirmation_.validate() || !first) co_return;
  const platform::AliveToken alive = lifetime_.token();
  busy_ = true;
  submit_.setLoading(true);
  std::exception_ptr failure = co_await failureOf(auth_.updatePassword(password_.text()));
  if (!alive) co_return;
  // Ends the recovery session with its backup, so it never comes back. The
  // password is saved by now: a stored copy that could not be removed (no
  // keyring, say) is logged, not shown as a failed save; the server revoked it.
  if (!failure) {
    // Runs only after a successful save; the line is logged only when ending failed and the page
    // still exists.
    if (const auto ended = co_await failureOf(auth_.endRecoverySession()); ended && alive) {
      log::raw("[auth] the recovery session's stored copy could not be removed");
    }
  }
  // The second wait may also outlive the page, so the token is checked again before busy_ and the
  // button are reset.
  if (!alive) co_return;
  busy_ = false;
  submit_.setLoading(false);
  if (failure) {
    showAuthMessage(*this, failureText(failure, texts().resetSaveError(), texts()));
    // Without the recovery session nothing can be saved here: the page,
    // which has no way back, must not hold the user.
    if (!auth_.isLoggedIn()) popPage(*this);
    co_return;
  }
  // A saved password closes the page; the recovery session has been ended above whether or not its
  // stored copy went.
  popPage(*this);
}

}  // namespace tamlo::accounts
