/*
 * Builds the account page on demand from the running app's services and pushes it onto the shell's
 * navigator. open() makes one AccountBackend at the first opening and hands the same one to every
 * later page. It then copies the callbacks into AccountPageDeps and routes picture downloads
 * through this attachment's storage client. Because the page's fetchAvatar and diagnostics
 * callbacks capture this, the attachment has to outlive any page it pushed.
 */
#include "account_page/account_page_attach_gtk.h"

#include "account_page/account_backend.h"
#include "account_page/account_page.h"
#include "account_page/ad_diagnostics_page.h"
#include "l10n/app_texts.h"
#include "platform/log.h"
#include "widgets/app_shell.h"

namespace tamlo::account {

std::unique_ptr<AccountPageAttachment> attachAccountPage(AccountPageAttachDependencies deps) {
  return std::make_unique<AccountPageAttachment>(std::move(deps));
}

AccountPageAttachment::AccountPageAttachment(AccountPageAttachDependencies deps) : deps_(std::move(deps)) {}

AccountPageAttachment::~AccountPageAttachment() = default;

void AccountPageAttachment::open() {
  auto& navigator = deps_.shell.navigator();
  // While an account page is already the top screen, a further open does nothing, so repeated
  // opens never stack two pages.
  if (dynamic_cast<AccountPage*>(navigator.top())) return;
  // Built only here and kept in backend_, so later openings reuse the same backend instead of
  // making a new one.
  if (!backend_) backend_ = std::make_unique<AccountBackend>(deps_.rest, deps_.authClient, deps_.preferences);
  AccountPageDeps page{.auth = &deps_.auth,
                       .backend = backend_.get(),
                       .settings = deps_.settings,
                       .teams = deps_.teams,
                       .openUrl = deps_.openUrl,
                       .pickImagePath = deps_.pickImagePath,
                       .pushSettings = deps_.pushSettings,
                       .version = TAMLO_APP_VERSION,
                       .mcpEndpoint = TAMLO_MCP_ENDPOINT,
                       .apiDocsUrl = TAMLO_API_DOCS_URL,
                       .shownLanguage = [] { return ui::texts().localeName(); },
                       .makeTeamsSection = deps_.makeTeamsSection};
  page.fetchAvatar = [this](std::string path) { return fetchAvatar(std::move(path)); };
  page.backendUrl = deps_.rest.endpoint().url;
  // The hidden diagnostics page needs both the ad state and a clock; with either missing the
  // callback stays unset and the page falls back to the general report.
  if (deps_.ads && deps_.clock) {
    page.makeAdDiagnosticsPage = [this]() -> Gtk::Widget* {
      AuthService& auth = deps_.auth;
      return Gtk::make_managed<AdDiagnosticsPage>(
          AdDiagnosticsDeps{.ads = *deps_.ads,
                            .clock = *deps_.clock,
                            .loggedIn = [&auth] { return auth.currentUser() != nullptr; },
                            .version = TAMLO_APP_VERSION,
                            .buildNumber = TAMLO_BUILD_NUMBER});
    };
  }
  page.data = deps_.data;
  page.onDataChanged = deps_.onDataChanged;
  page.unsentChanges = deps_.unsentChanges;
  // Managed, so the navigator that receives it owns the widget from here on.
  auto* widget = Gtk::make_managed<AccountPage>(std::move(page));
  navigator.push(widget);
  widget->show_all();
}

// Reads the path from the "attachments" bucket; a std::exception is logged and becomes none, so
// the page shows no picture instead of failing.
platform::Task<std::optional<std::string>> AccountPageAttachment::fetchAvatar(std::string path) {
  try {
    co_return co_await deps_.storage.download("attachments", std::move(path));
  } catch (const std::exception& e) {
    log::line("account", std::string("avatar picture not loaded: ") + e.what());
  }
  co_return std::nullopt;
}

}  // namespace tamlo::account
