// The sign-in screens for the harness, over the app's own services.
#include "screens/auth_screens.h"

#include <glib.h>

#include "accounts/password_page.h"
#include "accounts/sign_in_page.h"
#include "accounts/two_factor_page.h"
#include "platform/log.h"
#include "screens/screens_registry.h"

namespace tamlo::ui {
namespace {

// Brings up the backend the first time an auth screen is built. The endpoint URL comes from the
// environment and falls back to a local address when unset or empty. The key becomes empty only
// when unset. Returns null when the backend still isn't there, and the callers then push no page.
AuthService* authOf(AppServices& services) {
  if (!services.hasBackend()) {
    const char* url = g_getenv("TAMLO_BACKEND_URL");
    const char* key = g_getenv("TAMLO_BACKEND_ANON_KEY");
    platform::backend::BackendEndpoint endpoint{url && *url ? url : "http://127.0.0.1:54321", key ? key : ""};
    // In-memory stores without a session: this completes at once.
    platform::Completion<void> done = platform::start(services.initBackend(endpoint));
    // An unfinished start is only logged; the hasBackend check below decides whether a service is
    // returned.
    if (!done.isDone()) log::line("screens", "backend clients not ready");
  }
  return services.hasBackend() ? &services.backend().authService() : nullptr;
}

// The extra constructor arguments are captured by value, so each build constructs a fresh Page
// from the auth service followed by those same arguments. The fixture is ignored.
template <typename Page, typename... Args>
ScreenFactory pageScreen(Args... args) {
  return [args...](widgets::AppShell& shell, AppServices& services, const nlohmann::json&) {
    if (AuthService* auth = authOf(services)) shell.navigator().push(Gtk::make_managed<Page>(*auth, args...));
  };
}

}  // namespace

void registerAuthScreens() {
  // Finding "login" is taken to mean the whole set is registered, which makes a second call a
  // no-op.
  if (findScreen("login")) return;
  registerScreen("login", pageScreen<accounts::LoginPage>());
  registerScreen("register", pageScreen<accounts::RegisterPage>());
  registerScreen("forgot-password", pageScreen<accounts::ForgotPasswordPage>());
  registerScreen("reset-password", pageScreen<accounts::ResetPasswordPage>());
  // The verify page gets the literal string "factor" as its extra constructor argument.
  registerScreen("2fa-verify", pageScreen<accounts::TwoFactorVerifyPage>(std::string("factor")));
  registerScreen("2fa-setup", pageScreen<accounts::TwoFactorSetupPage>());
  registerScreen("verify-email",
                 [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
                   // Only an object fixture with a string "email" supplies the address; any other
                   // shape uses the fixed test address.
                   const std::string email = f.is_object() && f.contains("email") && f["email"].is_string()
                                                 ? f["email"].get<std::string>()
                                                 : "ann@example.test";
                   if (AuthService* auth = authOf(services))
                     shell.navigator().push(Gtk::make_managed<accounts::VerifyEmailPage>(*auth, email));
                 });
}

}  // namespace tamlo::ui
