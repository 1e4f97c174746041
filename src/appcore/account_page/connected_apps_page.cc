/*
 * Account page that explains how to connect an outside app and lists the apps the user has let in.
 * The explanation card holds the endpoint and a ready command line, each with its own copy button.
 * The list follows the same three states as the keys page: apps_ is nullopt while loading, failed_
 * marks a failed fetch, and otherwise the loaded apps are shown. App names come from the app's
 * maker, so they are cleaned and isolated before they appear in rows or in the revoke dialog.
 * Revoking asks for confirmation, calls the backend and then reloads whether or not the call
 * failed.
 */
#include "account_page/connected_apps_page.h"

#include "account_page/account_kit_widget.h"
#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "widgets/app_shell.h"

namespace tamlo::account {

using platform::spawn;
using theme::PaletteRole;
using ui::texts;

ConnectedAppsPage::ConnectedAppsPage(AccountBackend& backend, std::string mcpEndpoint)
    : AuthPage({.name = "tamlo-connected-apps-page",
                .titleBar = true,
                .backButton = true,
                .title = texts().connectedAppsTitle()}),
      backend_(backend) {
  auto& col = column();
  auto* how = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  how->get_style_context()->add_class("tamlo-account-card");
  how->pack_start(*makeLabel(texts().connectedAppsHowTitle(), PaletteRole::textStrong, 15, true), false,
                  false);
  how->pack_start(*makeLabel(texts().connectedAppsHowSteps(), PaletteRole::textBody, 13), false, false);
  how->pack_start(*copyable(texts().connectedAppsMcpUrlLabel(), mcpEndpoint, "tamlo-connected-apps-url"),
                  false, false);
  // The command is a fixed prefix followed by mcpEndpoint, so it always names the same endpoint
  // shown just above it.
  how->pack_start(
      *copyable(texts().connectedAppsClaudeCodeLabel(),
                "claude mcp add --transport http tamlo " + mcpEndpoint, "tamlo-connected-apps-command"),
      false, false);
  col.pack_start(*how, false, false);
  col.pack_start(*makeLabel(texts().connectedAppsIntro(), PaletteRole::textMuted, 13), false, false);
  list_.set_name("tamlo-connected-apps-list");
  col.pack_start(list_, false, false);
  spawn(reload(), "connected-apps");
}

// Builds a small caption, a selectable monospace value and a copy button named name + "-copy". The
// button captures the value by value, so it does not depend on the label.
Gtk::Widget* ConnectedAppsPage::copyable(const std::string& label, const std::string& value,
                                         const std::string& name) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  box->pack_start(*makeLabel(label, PaletteRole::textFaint, 11), false, false);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* text = makeLabel(value, PaletteRole::textStrong, 12);
  text->set_name(name);
  text->set_selectable(true);
  text->get_style_context()->add_class("monospace");
  row->pack_start(*text, true, true);
  auto* copy = Gtk::make_managed<Gtk::Button>();
  copy->set_name(name + "-copy");
  copy->set_relief(Gtk::RELIEF_NONE);
  copy->set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
  copy->set_tooltip_text(texts().connectedAppsCopyTooltip());
  copy->signal_clicked().connect([this, value] {
    Gtk::Clipboard::get()->set_text(value);
    accounts::showAuthMessage(*this, texts().connectedAppsCopied());
  });
  row->pack_end(*copy, false, false);
  box->pack_start(*row, false, false);
  return box;
}

// Resetting to the loading state first shows the spinner; a thrown error sets failed_ only when
// the page is still alive.
platform::Task<void> ConnectedAppsPage::reload() {
  const platform::AliveToken alive = lifetime_.token();
  apps_.reset();
  failed_ = false;
  showList();
  try {
    auto apps = co_await backend_.listApps();
    if (!alive) co_return;
    apps_ = std::move(apps);
  } catch (const std::exception& e) {
    log::line("connected-apps", std::string("list failed: ") + e.what());
    if (!alive) co_return;
    failed_ = true;
  }
  showList();
}

void ConnectedAppsPage::showList() {
  // Every current child is removed and deleted before the new state is drawn, so rows never pile
  // up across reloads.
  for (Gtk::Widget* child : list_.get_children()) {
    list_.remove(*child);
    delete child;
  }
  if (failed_) {
    list_.pack_start(*makeLabel(texts().connectedAppsError(), PaletteRole::textFaint), false, false);
  } else if (!apps_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    list_.pack_start(*spinner, false, false);
  } else if (apps_->empty()) {
    list_.pack_start(*makeLabel(texts().connectedAppsEmpty(), PaletteRole::textFaint), false, false);
  }
  // value_or gives an empty vector in the failed and loading states, so the loop adds rows only
  // for loaded apps.
  for (const ConnectedApp& app : apps_.value_or(std::vector<ConnectedApp>{})) {
    // The name is the app maker's choice: no direction tricks, one line,
    // isolated from the sentences that quote it.
    const std::string clean = cleanName(app.name.value_or(""));
    // A name that is empty after cleaning, or missing, falls back to the generic unknown-client
    // text.
    const std::string shown =
        clean.empty() ? texts().oauthConsentUnknownClient() : isolatedOutsideText(clean);
    auto* revoke = Gtk::make_managed<Gtk::Button>();
    revoke->set_name("tamlo-connected-app-revoke");
    revoke->set_relief(Gtk::RELIEF_NONE);
    revoke->set_image_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_BUTTON);
    revoke->set_tooltip_text(texts().connectedAppsRevoke());
    // this-> is required because the local button variable named revoke hides the member function
    // inside this scope.
    revoke->signal_clicked().connect(
        [this, app, shown] { spawn(this->revoke(app, shown), "connected-apps"); });
    TileSpec tile{"tamlo-connected-app-" + app.clientId, "application-x-executable-symbolic", shown,
                  texts().connectedAppsSince(numericDateTime(texts(), app.grantedAtMs))};
    tile.trailing = revoke;
    list_.pack_start(*makeTile(tile), false, false);
  }
  list_.show_all();
}

// shownName is the cleaned, isolated name, so the confirmation text quotes the same name the row
// shows.
platform::Task<void> ConnectedAppsPage::revoke(ConnectedApp app, std::string shownName) {
  const platform::AliveToken alive = lifetime_.token();
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, texts().connectedAppsRevokeTitle(), texts().connectedAppsRevokeMessage(shownName),
      texts().connectedAppsRevoke(), std::nullopt, true);
  if (!alive || !confirmed) co_return;
  try {
    co_await backend_.revokeApp(app.clientId);
  } catch (const std::exception& e) {
    log::line("connected-apps", std::string("revoke failed: ") + e.what());
    if (alive) accounts::showAuthMessage(*this, texts().connectedAppsError());
  }
  // The reload runs after a failure as well, so the list shows the server's state either way.
  if (alive) co_await reload();
}

}  // namespace tamlo::account
