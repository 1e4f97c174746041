/*
 * Connects the account flows that start outside the window to the running app shell. The
 * constructor subscribes to auth state changes and shows a long snack bar when the server, not the
 * user, ended the session. handleCallbackLink passes a link to the auth client, asking through the
 * shell's confirm dialog before a link signs into a different account, then reports a failure or
 * raises the window. showPasswordReset pushes one reset page on idle, and resetPageOpen_ blocks
 * further pushes until the navigator's close callback clears it.
 */
#include "accounts/accounts_attach_gtk.h"

#include <gtkmm.h>

#include "accounts/auth_forms.h"
#include "accounts/callback_states.h"
#include "accounts/password_page.h"
#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo::accounts {

// The attachment holds shell, auth and service by reference and its lambdas capture this, so all
// three must outlive the returned object.
std::unique_ptr<AccountsAttachment> attachAccounts(widgets::AppShell& shell,
                                                   platform::backend::AuthClient& auth,
                                                   AuthService& service) {
  return std::make_unique<AccountsAttachment>(shell, auth, service);
}

AccountsAttachment::AccountsAttachment(widgets::AppShell& shell, platform::backend::AuthClient& auth,
                                       AuthService& service)
    : shell_(shell), auth_(auth), service_(service) {
  // A session the server stopped taking ends without the user's doing: say why.
  endedSubscription_ = auth_.onAuthStateChange([this](platform::backend::AuthChangeEvent event, const auto*) {
    // Every other event is ignored.
    if (event != platform::backend::AuthChangeEvent::signedOut) return;
    const auto& end = auth_.lastSessionEnd();
    // A sign-out the server did not refuse leaves no message.
    if (!end.refusedByServer) return;
    widgets::SnackBar bar;
    // A session that ended at level "aal1" gets the changed-elsewhere text; any other level gets
    // the generic session-ended text.
    bar.text =
        end.level == "aal1" ? ui::texts().authSignedOutChangedElsewhere() : ui::texts().authSessionEnded();
    // Twelve seconds, three times the 4000 ms default of showAuthMessage.
    bar.durationMs = 12000;
    bar.keepUnderOthers = true;
    widgets::showSnackBarSafely(&shell_.snackBars(), std::move(bar));
  });
}

platform::Task<void> AccountsAttachment::handleCallbackLink(std::string link) {
  // The callback's bool answers whether the link may go on: true at once unless linkNeedsConsent
  // asks for the user's confirmation, else the dialog's answer.
  const platform::backend::CallbackOutcome outcome = co_await auth_.handleCallbackLink(
      std::move(link),
      [this](const platform::backend::CallbackLink& callback,
             const platform::backend::AuthUser& linkUser) -> platform::Task<bool> {
        const auto* current = auth_.currentUser();
        // The link counts as asked for only when a state store exists and consume accepts its
        // state; without a store no link counts as asked for.
        const bool asked = service_.linkStates() && service_.linkStates()->consume(callback.state);
        // current is null when nobody is signed in, so no current id is passed then.
        if (!linkNeedsConsent(asked, current ? &current->id : nullptr, linkUser.id)) co_return true;
        if (auto* top = dynamic_cast<Gtk::Window*>(shell_.get_toplevel())) top->present();
        auto& t = ui::texts();
        widgets::ConfirmDialogArgs args;
        args.title = t.authLinkOtherAccountTitle();
        args.message = t.authLinkOtherAccountMessage(
            isolatedOutsideText(linkUser.email.empty() ? linkUser.id : linkUser.email));
        args.confirmLabel = t.signIn();
        args.warning = true;
        co_return co_await shell_.confirm(std::move(args));
      });
  using Kind = platform::backend::CallbackOutcome::Kind;
  // Only a failed outcome gets a message; kinds other than these three do nothing here.
  if (outcome.kind == Kind::failed) {
    widgets::SnackBar bar;
    bar.text = callbackFailureText(outcome, ui::texts());
    widgets::showSnackBarSafely(&shell_.snackBars(), std::move(bar));
  } else if (outcome.kind == Kind::signedIn || outcome.kind == Kind::passwordRecovery) {
    // The link came from the browser or a mail app: bring this window forward.
    if (auto* top = dynamic_cast<Gtk::Window*>(shell_.get_toplevel())) top->present();
  }
}

void AccountsAttachment::showPasswordReset() {
  // Calls while the page is up return here, so many recovery links still open one page.
  if (resetPageOpen_) return;
  resetPageOpen_ = true;
  // Deferred to idle so the push lands over whatever is shown once the current frame is done.
  Glib::signal_idle().connect_once([this] {
    // The close callback clears the flag, so a later link can open the page again.
    shell_.navigator().push(Gtk::make_managed<ResetPasswordPage>(service_),
                            [this] { resetPageOpen_ = false; });
  });
}

}  // namespace tamlo::accounts
