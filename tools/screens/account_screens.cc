// The account page, the API keys and the connected apps for the harness.
// With "email" and "password" in the fixture it signs in against the
// stand-in first; "keys" creates keys, "revoke" revokes some of them, and
// "section" scrolls the account page to a named tile.
#include "screens/account_screens.h"

#include <glib.h>

#include <chrono>
#include <memory>

#include "account_page/account_backend.h"
#include "account_page/account_page.h"
#include "account_page/api_keys_page.h"
#include "account_page/connected_apps_page.h"
#include "account_page/data_dialogs_gtk.h"
#include "platform/log.h"
#include "screens/screens_registry.h"

namespace tamlo::ui {
namespace {

// The harness builds its screen before the window shows: waits here.
bool spinUntil(const std::function<bool()>& done, int ms = 8000) {
  // The deadline is fixed once from the steady clock, so a change of wall time can neither stretch
  // nor cut the wait; with the default 8000 ms the loop gives up eight seconds after the call.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  // Asks done() once more instead of trusting the loop, so a task that finished on the very last
  // iteration still counts even when the deadline passed too.
  return done();
}

template <typename T>
std::optional<T> await(platform::Task<T> task) {
  // Pumps the GLib main context until the task ends; a timeout gives nullopt without calling get,
  // and an exception from the task is logged and also gives nullopt, so callers cannot tell the
  // two apart.
  auto done = platform::start(std::move(task));
  if (!spinUntil([&] { return done.isDone(); })) return std::nullopt;
  try {
    return done.get();
  } catch (const std::exception& e) {
    log::line("screens", std::string("account fixture step failed: ") + e.what());
    return std::nullopt;
  }
}

// Counterpart of await for tasks without a value: true only when the task finished in time and did
// not throw, with failures logged the same way.
bool run(platform::Task<void> task) {
  auto done = platform::start(std::move(task));
  if (!spinUntil([&] { return done.isDone(); })) return false;
  try {
    done.get();
    return true;
  } catch (const std::exception& e) {
    log::line("screens", std::string("account fixture step failed: ") + e.what());
    return false;
  }
}

std::string text(const nlohmann::json& f, const char* key) {
  // Gives an empty string when the fixture is not an object, lacks the key or holds a non-string
  // there, so callers test for emptiness rather than presence; {"email": 5} reads as "".
  return f.is_object() && f.contains(key) && f[key].is_string() ? f[key].get<std::string>() : std::string();
}

// auth points at the service owned by the backend services and is not owned here; backend is owned
// and lives as long as this struct.
struct Account {
  AuthService* auth = nullptr;
  std::unique_ptr<account::AccountBackend> backend;
};

// Holds the backend for as long as the harness runs.
Account& accountFor(AppServices& services, const nlohmann::json& f) {
  // One account for the whole run; a set auth marks it as built, so the sign-in, key creation and
  // revocation run only for the first screen that asks, and later fixtures are ignored.
  static Account account;
  if (account.auth) return account;
  if (!services.hasBackend()) {
    const char* url = g_getenv("TAMLO_BACKEND_URL");
    const char* key = g_getenv("TAMLO_BACKEND_ANON_KEY");
    platform::backend::BackendEndpoint endpoint{url && *url ? url : "http://127.0.0.1:54321", key ? key : ""};
    // The result of run is not used; hasBackend is asked again below instead.
    run(services.initBackend(endpoint));
  }
  // With no backend, auth stays null, so the next call tries the setup again; screens check
  // backend before use.
  if (!services.hasBackend()) return account;
  BackendServices& backend = services.backend();
  account.auth = &backend.authService();
  account.backend = std::make_unique<account::AccountBackend>(backend.rest(), backend.auth());
  // A failed sign-in is only logged by await, and the setup goes on signed out.
  if (!text(f, "email").empty()) await(account.auth->signIn(text(f, "email"), text(f, "password")));
  // Each string in "keys" creates one key, in order; other entries are skipped.
  if (f.is_object() && f.contains("keys") && f["keys"].is_array()) {
    for (const auto& name : f["keys"])
      if (name.is_string()) await(account.backend->createKey(name.get<std::string>()));
  }
  if (f.is_object() && f.contains("revoke") && f["revoke"].is_array()) {
    // Listed after creation, so keys created by the same fixture can be revoked too; a failed
    // listing gives an empty list and nothing is revoked.
    const auto keys = await(account.backend->listKeys()).value_or(std::vector<account::ApiKeyInfo>{});
    // Every key whose name matches any entry is revoked, so two keys sharing a name both go;
    // non-string entries never equal a name.
    for (const auto& k : keys)
      for (const auto& name : f["revoke"])
        if (name == k.name) run(account.backend->revokeKey(k.id));
  }
  return account;
}

// Depth-first in child order, testing a widget before its children, so the first match in that
// order wins.
Gtk::Widget* findNamed(Gtk::Widget& w, const std::string& name) {
  if (w.get_name() == name) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The page rebuilds its widgets as its data arrives, so the tile is looked
// up afresh each time the scrolled height changes, once the new widgets have
// their places.
void scrollTo(Gtk::Widget& page, const std::string& name) {
  // This first lookup only serves to find the scrolled window; placing looks the tile up again.
  Gtk::Widget* first = findNamed(page, name);
  if (!first) return;
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(
      Glib::wrap(gtk_widget_get_ancestor(GTK_WIDGET(first->gobj()), GTK_TYPE_SCROLLED_WINDOW)));
  if (!scroll) return;
  // Skips while the tile has no real height yet or the scroller has no child, and waits for the
  // next change.
  auto place = [&page, scroll, name] {
    Gtk::Widget* target = findNamed(page, name);
    if (!target || target->get_allocated_height() <= 1 || !scroll->get_child()) return;
    int x = 0, y = 0;
    if (!target->translate_coordinates(*scroll->get_child(), 0, 0, x, y)) return;
    // Keeps 8 px above the tile, clamped at 0: y = 300 gives 292, y = 5 gives 0.
    scroll->get_vadjustment()->set_value(std::max(0, y - 8));
  };
  // Each change is put off to idle so placing runs after layout; the handler stays connected, so
  // later growth keeps bringing the tile back into view.
  scroll->get_vadjustment()->signal_changed().connect([place] { Glib::signal_idle().connect_once(place); });
  // A first try in case the adjustment never changes again.
  Glib::signal_idle().connect_once(place);
}

// Until the named list shows something other than its progress ring.
void waitForList(Gtk::Widget& page, const std::string& name) {
  // A missing list returns at once; otherwise this waits up to the default eight seconds and
  // returns quietly on timeout.
  auto* list = dynamic_cast<Gtk::Container*>(findNamed(page, name));
  if (!list) return;
  spinUntil([list] {
    const auto children = list->get_children();
    return !children.empty() && !dynamic_cast<Gtk::Spinner*>(children.front());
  });
}

}  // namespace

// The data dialogs over canned answers: "dialog" is import, export, delete
// or external; "fail" makes the work fail; "skipped" skips attachments.
account::AccountDataPorts& cannedPorts(const nlohmann::json& f) {
  // Shared by every data dialog; each call overwrites the handlers with the new fixture's values.
  static account::AccountDataPorts ports;
  const bool fail = f.is_object() && f.value("fail", false);
  const int skipped = f.is_object() ? f.value("skipped", 0) : 0;
  // fail and skipped are captured by value, so the handlers do not depend on the fixture outliving
  // them.
  ports.importBackup = [fail, skipped](std::string) -> platform::Task<account::ImportResult> {
    if (fail)
      throw account::DataFailure(account::DataFailureKind::newerBackup,
                                 "Nicht unterstützte Export-Version: 2.0", "2.0");
    // Only the skipped count comes from the fixture; the other figures are fixed.
    co_return account::ImportResult{120, 4, 37, 6, 15, 9, skipped, true};
  };
  ports.requestExport = [fail]() -> platform::Task<account::ExportResult> {
    if (fail) throw account::DataFailure::refused(503, "Export fehlgeschlagen (Status 503)");
    co_return account::ExportResult{"https://x.example/e.zip", "tamlo-export-2026-03-04.zip", 1772712000000};
  };
  // Deleting succeeds at once and copying does nothing.
  ports.deleteAccount = []() -> platform::Task<void> { co_return; };
  ports.copyText = [](std::string) {};
  return ports;
}

void registerAccountScreens() {
  registerScreen("data-dialog", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    shell.show_all();
    const std::string which = text(f, "dialog");
    account::DataDialogHost host{shell, cannedPorts(f), [](const std::string&) {},
                                 [](std::string) -> platform::Task<bool> { co_return false; }};
    // After the harness window maps: a dialog mapped first would lie under it.
    Glib::signal_timeout().connect_once(
        [host, which] {
          // Runs once, 300 ms later: "import" opens the zip import, "external" the external
          // import, and anything else, empty included, opens the export dialog, in its deleting
          // form only for "delete".
          if (which == "import")
            platform::spawn(
                [](account::DataDialogHost h) -> platform::Task<void> {
                  co_await account::runImportDialog(h, "zip");
                }(host),
                "screens");
          else if (which == "external")
            platform::spawn(
                [](account::DataDialogHost h) -> platform::Task<void> {
                  co_await account::runExternalImport(h);
                }(host),
                "screens");
          else
            platform::spawn(
                [](account::DataDialogHost h, bool deleting) -> platform::Task<void> {
                  co_await account::runExportDialog(h, deleting);
                }(host, which == "delete"),
                "screens");
        },
        300);
  });
  // The check comes after data-dialog, so only the three account screens are skipped when they
  // already exist.
  if (findScreen("account")) return;
  registerScreen("account", [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
    Account& a = accountFor(services, f);
    account::AccountPageDeps deps{
        .auth = a.auth,
        .backend = a.backend.get(),
        .settings = services.settings(),
        .teams = services.teams(),
        .version = "0.1.0",
        .mcpEndpoint = "https://mcp.velkanstrom-tamlo.example/mcp",
        .shownLanguage = [&services] { return services.settings().locale().value_or("en"); }};
    auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
    shell.navigator().push(page);
    shell.show_all();
    // Signed out, the page is shown at once; signed in, this waits up to eight seconds until the
    // 2FA row exists and the address label has left its dash placeholder.
    if (a.auth && a.auth->isLoggedIn()) {
      // Loaded once the factor row and the inbound address are there.
      spinUntil([&] {
        auto* address = dynamic_cast<Gtk::Label*>(findNamed(*page, "tamlo-account-mail-address"));
        return findNamed(*page, "tamlo-account-2fa") && address && address->get_text() != "—";
      });
    }
    // Runs after the wait, so the tile is looked for on the loaded page.
    if (!text(f, "section").empty()) scrollTo(*page, text(f, "section"));
  });
  registerScreen("api-keys", [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
    Account& a = accountFor(services, f);
    // Without a backend nothing is pushed.
    if (!a.backend) return;
    auto* page =
        Gtk::make_managed<account::ApiKeysPage>(*a.backend, nullptr, "https://velkanstrom-tamlo.example/api");
    shell.navigator().push(page);
    // Returns once the list shows rows or a message in place of its progress ring.
    waitForList(*page, "tamlo-api-keys-list");
  });
  registerScreen("connected-apps",
                 [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
                   Account& a = accountFor(services, f);
                   // As for API keys, nothing is pushed without a backend.
                   if (!a.backend) return;
                   auto* page = Gtk::make_managed<account::ConnectedAppsPage>(
                       *a.backend, "https://mcp.velkanstrom-tamlo.example/mcp");
                   shell.navigator().push(page);
                   waitForList(*page, "tamlo-connected-apps-list");
                 });
}

}  // namespace tamlo::ui
