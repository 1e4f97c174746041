#include "accounts/accounts_attach_gtk.h"

#include <gtkmm.h>

#include "accounts/auth_forms.h"
#include "accounts/password_page.h"
#include "l10n/app_texts.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo::accounts {

std::unique_ptr<AccountsAttachment> attachAccounts(widgets::AppShell& shell,
                                                   platform::backend::AuthClient& auth,
                                                   AuthService& service) {
  return std::make_unique<AccountsAttachment>(shell, auth, service);
}

AccountsAttachment::AccountsAttachment(widgets::AppShell& shell, platform::backend::AuthClient& auth,
                                       AuthService& service)
    : shell_(shell), auth_(auth), service_(service) {}

platform::Task<void> AccountsAttachment::handleCallbackLink(std::string link) {
  const platform::backend::CallbackOutcome outcome = co_await auth_.handleCallbackLink(std::move(link));
  using Kind = platform::backend::CallbackOutcome::Kind;
  if (outcome.kind == Kind::failed) {
    widgets::SnackBar bar;
    bar.text = callbackFailureText(outcome, ui::texts());
    widgets::showSnackBarSafely(&shell_.snackBars(), std::move(bar));
  } else if (outcome.kind != Kind::ignored) {
    // The link came from the browser or a mail app: bring this window forward.
    if (auto* top = dynamic_cast<Gtk::Window*>(shell_.get_toplevel())) top->present();
  }
}

void AccountsAttachment::showPasswordReset() {
  if (resetPageOpen_) return;
  resetPageOpen_ = true;
  Glib::signal_idle().connect_once([this] {
    shell_.navigator().push(Gtk::make_managed<ResetPasswordPage>(service_),
                            [this] { resetPageOpen_ = false; });
  });
}

}  // namespace tamlo::accounts
