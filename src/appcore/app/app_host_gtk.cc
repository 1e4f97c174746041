#include "app/app_host_gtk.h"

#include <gtkmm.h>

#include <memory>
#include <stdexcept>

#include "app/app_configuration.h"
#include "app/boot_sequence.h"
#include "platform/backend/auth_client.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "app/root_page.h"
#include "app/root_page_state.h"
#include "app/share_token.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "l10n/app_texts.h"
#include "bridge/channel_secure_store.h"
#include "bridge/engine_channel.h"
#include "widgets/kit_css.h"
#include "widgets/app_shell.h"

namespace tamlo::ui {
namespace {

TamloRegistry* gRegistry = nullptr;
std::string gAssets;

// Lives for the process: the shell, the configuration and the root state.
struct App {
  widgets::AppShell* shell = nullptr;
  std::unique_ptr<AppConfigurationModel> configuration;
  ListenerSubscription configurationSubscription;
  ListenerSubscription themeSubscription;
  std::shared_ptr<RootPageState> rootState;
  RootPage* rootPage = nullptr;
  std::string appliedLanguage;
};
App* gApp = nullptr;

// A toolkit warning or critical is logged once more as a tagged line.
void installToolkitErrorHook() {
  for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "gtkmm", "glibmm"}) {
    g_log_set_handler(
        domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar* logDomain, GLogLevelFlags level, const gchar* message, gpointer) {
          g_log_default_handler(logDomain, level, message, nullptr);
          log::line("ToolkitError", message ? message : "");
        },
        nullptr);
  }
}

platform::Task<std::optional<std::string>> readInitialLink() {
  nlohmann::json args = nlohmann::json::object();
  nlohmann::json result = co_await invokeChannel(gRegistry, TAMLO_CHANNEL_DEEP_LINKS, "getInitialLink", args);
  if (result.is_object() && result.contains("link") && result["link"].is_string())
    co_return result["link"].get<std::string>();
  co_return std::nullopt;
}

// Applies the theme and language in effect to every screen at once.
void applyConfiguration() {
  const AppConfiguration& c = gApp->configuration->current();
  if (c.language != gApp->appliedLanguage) {
    gApp->appliedLanguage = c.language;
    setTextsLocale(c.language);
  }
  if (gApp->rootPage) gApp->rootPage->rebuild();
}

void showStartupError(Gtk::Widget& anchor, const std::string& reason) {
  log::line("boot", "start-up failed: " + reason);
  // A window of its own: the engine view's window may still be transparent.
  auto* window = new Gtk::Window();
  window->set_title("velkanstrom tamlo: start-up failed");
  window->set_name("tamlo-startup-error");
  window->set_default_size(420, 160);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(20);
  box->set_margin_bottom(20);
  auto* label = Gtk::make_managed<Gtk::Label>("velkanstrom tamlo could not start:\n" + reason);
  label->set_line_wrap(true);
  label->set_xalign(0);
  auto* close = Gtk::make_managed<Gtk::Button>("Close");
  close->set_can_default(true);
  close->set_halign(Gtk::ALIGN_END);
  box->pack_start(*label, true, true);
  box->pack_start(*close, false, false);
  window->add(*box);
  Gtk::Widget* top = anchor.get_toplevel();
  auto finish = [window, top] {
    window->hide();
    if (top && top->get_is_toplevel()) top->hide();
    exit(1);
  };
  close->signal_clicked().connect(finish);
  window->signal_delete_event().connect([finish](GdkEventAny*) {
    finish();
    return true;
  });
  window->show_all();
  close->grab_focus();
}

// Tests make one unguarded step fail to see the error window.
void injectTestFailure(BootSteps& steps) {
  const char* step = g_getenv("TAMLO_TEST_FAIL_BOOT_STEP");
  if (!step) return;
  const std::string name = step;
  if (name == "initSupabase") {
    steps.initBackend = []() -> platform::Task<void> {
      throw std::runtime_error("backend client could not be created (test)");
      co_return;
    };
  } else if (name == "SettingsService.load") {
    steps.loadSettings = [] { throw std::runtime_error("settings could not be read (test)"); };
  }
}

platform::Task<void> boot(Gtk::Widget* anchor) {
  BootSteps steps = standardBootSteps(readInitialLink);
  injectTestFailure(steps);
  BootOutcome outcome = co_await runBootSequence(std::move(steps));
  if (!outcome.ok) {
    showStartupError(*anchor, outcome.failedStep + ": " + outcome.reason);
    co_return;
  }
  // The style sheet follows the theme setting and the desktop by itself.
  theme::themeProvider().setExtraCss(kitCss());
  theme::themeProvider().install();
  gApp->configuration = std::make_unique<AppConfigurationModel>(SettingsService::instance(),
                                                                theme::ThemeState::instance().platformDark());
  gApp->configurationSubscription = ListenerSubscription(*gApp->configuration, [] { applyConfiguration(); });
  gApp->themeSubscription = ListenerSubscription(theme::ThemeState::instance(), [] {
    gApp->configuration->setDesktopDark(theme::ThemeState::instance().platformDark());
    if (gApp->rootPage) gApp->rootPage->rebuild();
  });
  applyConfiguration();
  gApp->rootState->listenToSettings(SettingsService::instance());
  // Nobody can be signed in yet: the gate shows the signed-out tree.
  gApp->rootState->loadLocal(std::nullopt);
  if (std::optional<std::string> link = takePendingCallbackLink()) {
    if (platform::backend::AuthClient* auth = platform::backend::AuthClient::instance())
      co_await auth->handleCallbackLink(std::move(*link));
  }
}

}  // namespace

bool startApp(const TamloAppcoreContext& context, std::vector<std::string> arguments) {
  (void)arguments;  // the command line is not the app's business
  Gtk::Main::init_gtkmm_internals();
  installToolkitErrorHook();
  gRegistry = context.registry;
  gAssets = context.assets_path ? context.assets_path : "";
  // Secrets go to the desktop's keyring; if it cannot be reached they live in
  // memory for this run only.
  platform::setSecureStore(std::make_shared<platform::FallbackSecureStore>(
      std::make_shared<ChannelSecureStore>(context.registry)));

  gApp = new App();
  gApp->shell = Gtk::make_managed<widgets::AppShell>();
  gApp->rootState = std::make_shared<RootPageState>();
  gApp->rootPage = Gtk::make_managed<RootPage>(gApp->rootState);
  gApp->shell->navigator().push(gApp->rootPage);
  Gtk::Container* container = Glib::wrap(context.container);
  container->add(*gApp->shell);
  if (GTK_IS_BOX(context.container))
    gtk_box_set_child_packing(GTK_BOX(context.container), GTK_WIDGET(gApp->shell->gobj()), TRUE, TRUE, 0,
                              GTK_PACK_START);
  gApp->shell->show();
  spawn(boot(gApp->shell), "boot");
  return true;
}

TamloRegistry* registry() {
  return gRegistry;
}
const std::string& assetsPath() {
  return gAssets;
}

}  // namespace tamlo::ui
