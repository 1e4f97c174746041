// tamlo-screens: opens one screen or kit element on a fixture, for looking at
// it, screenshots and UI tests.
//   tamlo-screens --screen NAME [--fixture FILE] [--width W] [--height H]
//                 [--theme light|dark|accessible|system] [--screenshot PNG]
//                 [--quit-after MS] [--list]
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/app_services.h"
#include "l10n/app_texts.h"
#include "platform/preference_store.h"
#include "screens/account_screens.h"
#include "screens/ad_screens.h"
#include "screens/auth_screens.h"
#include "screens/detail_screens.h"
#include "screens/list_screens.h"
#include "screens/local_data_screens.h"
#include "screens/pickers_screens.h"
#include "screens/screens_registry.h"
#include "settings/app_theme_mode.h"
#include "settings/settings_service.h"
#include "theme/theme_provider_gtk.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"

namespace {

// Harness settings from the command line; the defaults apply when a flag is absent.
struct Options {
  std::string screen;
  std::string fixture;
  int width = 800;
  int height = 600;
  std::string theme = "light";
  std::string screenshot;
  int quitAfterMs = 0;
  bool list = false;
  // Applied like the app applies the setting; without it the texts would
  // stay in the catalogue's first language whatever the screen reports.
  std::string language = "en";
};

// Walks argv once. Flags that take a value read the next argument through next; a missing value or
// an unknown flag returns false, and main then prints usage and exits with 2. Numbers go through
// atoi, so "--width abc" gives 0.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the shared index, so the consumed value is not read again as a flag.
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--screen") {
      if (!next(o.screen)) return false;
    } else if (a == "--fixture") {
      if (!next(o.fixture)) return false;
    } else if (a == "--width") {
      if (!next(v)) return false;
      o.width = std::atoi(v.c_str());
    } else if (a == "--height") {
      if (!next(v)) return false;
      o.height = std::atoi(v.c_str());
    } else if (a == "--theme") {
      if (!next(o.theme)) return false;
    } else if (a == "--screenshot") {
      if (!next(o.screenshot)) return false;
    } else if (a == "--quit-after") {
      if (!next(v)) return false;
      o.quitAfterMs = std::atoi(v.c_str());
    } else if (a == "--language") {
      if (!next(o.language)) return false;
    } else if (a == "--list") {
      o.list = true;
    } else {
      return false;
    }
  }
  return true;
}

// Copies the window's drawn area from its origin at its current size into a pixbuf. Returns false
// if the window has no GDK window yet, if the capture fails, or if writing the PNG throws.
bool saveWindow(Gtk::Window& window, const std::string& path) {
  auto gdkWindow = window.get_window();
  if (!gdkWindow) return false;
  auto pixbuf = Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
  if (!pixbuf) return false;
  try {
    pixbuf->save(path, "png");
  } catch (const Glib::Error& e) {
    std::cerr << "[screens] cannot write " << path << ": " << e.what() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: tamlo-screens --screen NAME [--fixture FILE] [--width W] [--height H] "
                 "[--theme light|dark|accessible|system] [--screenshot PNG] [--quit-after MS] [--language "
                 "CODE] [--list]\n";
    return 2;
  }
  // GTK only sees the program name, so the harness's own flags never reach GTK's option parsing.
  int gtkArgc = 1;
  char** gtkArgv = argv;
  // Fails when no display can be opened; exit code 1 keeps this apart from usage errors, which
  // return 2.
  if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
    std::cerr << "[screens] no display\n";
    return 1;
  }
  // Sets up gtkmm's wrappers, because GTK was started through the C call rather than a Gtk::Main
  // object.
  Gtk::Main::init_gtkmm_internals();
  // Every register call must run before --list and findScreen, which only see registered names.
  tamlo::ui::registerKitScreens();
  tamlo::ui::registerListScreens();
  tamlo::ui::registerAuthScreens();
  tamlo::ui::registerDetailScreens();
  tamlo::ui::registerLocalDataScreens();
  tamlo::ui::registerPickerScreens();
  tamlo::ui::registerAccountScreens();
  tamlo::ui::registerAdScreens();
  if (o.list) {
    for (const auto& n : tamlo::ui::screenNames()) std::cout << n << "\n";
    return 0;
  }
  const auto* factory = tamlo::ui::findScreen(o.screen);
  if (!factory) {
    std::cerr << "[screens] unknown screen \"" << o.screen << "\"; --list shows them\n";
    return 2;
  }
  // An empty object is the default, so the factories' is_object checks pass when no fixture is
  // given.
  nlohmann::json fixture = nlohmann::json::object();
  if (!o.fixture.empty()) {
    std::ifstream in(o.fixture);
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    fixture = nlohmann::json::parse(ss.str(), nullptr, false);
    // Also catches a fixture file that could not be opened.
    if (!in || fixture.is_discarded()) {
      std::cerr << "[screens] cannot read fixture " << o.fixture << "\n";
      return 2;
    }
  }
  // An unrecognised theme name falls back to light instead of failing.
  auto mode = tamlo::theme::parseAppThemeMode(o.theme).value_or(tamlo::theme::AppThemeMode::light);
  // The app's own style sheet road, with the theme setting held in memory.
  tamlo::AppServices services(
      std::make_shared<tamlo::platform::SystemClock>(), tamlo::platform::makeInMemoryPreferenceStore(),
      tamlo::platform::makeInMemorySecureStore(), std::make_shared<tamlo::InactiveNotificationService>(),
      std::make_shared<tamlo::InactivePushService>());
  services.settings().load();
  services.settings().setThemeMode(mode);
  services.settings().setLocale(o.language);
  tamlo::ui::setTextsLocale(o.language);
  tamlo::theme::ThemeProvider themeProvider(services.theme(), services.settings());
  tamlo::ui::installAppLook(themeProvider);

  Gtk::Window window;
  window.set_title("velkanstrom tamlo — " + o.screen);
  window.set_default_size(o.width, o.height);
  // Hiding the window, whether by the user, the quit timer or after a screenshot, ends gtk_main
  // and so the process.
  window.signal_hide().connect([] { gtk_main_quit(); });
  auto* shell = Gtk::make_managed<tamlo::widgets::AppShell>(services.clock());
  window.add(*shell);
  (*factory)(*shell, services, fixture);
  shell->show();
  window.show();

  // The quit timer runs independently of any screenshot.
  if (o.quitAfterMs > 0) Glib::signal_timeout().connect_once([&] { window.hide(); }, o.quitAfterMs);
  // Once the window has really painted, tell drivers where things are, then
  // that we are ready (a fixed delay is not enough on a loaded machine).
  struct ReadyState {
    std::function<void()> report;
    bool done = false;
  };
  // Static because the after-paint handler is a captureless lambda turned into a C function
  // pointer by the unary plus, so it can reach state only through static storage. report captures
  // main's locals by reference, which stay alive until gtk_main returns.
  static ReadyState ready;
  ready.report = [&] {
    // A page the screen pushes slides in: report and shoot it at rest.
    if (shell->navigator().get_transition_running()) {
      Glib::signal_timeout().connect_once([] { ready.report(); }, 50);
      return;
    }
    tamlo::ui::reportWidgetGeometry(*shell);
    tamlo::ui::reportScreenEvent("ready " + o.screen);
    if (!o.screenshot.empty()) {
      bool ok = saveWindow(window, o.screenshot);
      tamlo::ui::reportScreenEvent(ok ? "screenshot " + o.screenshot : "screenshot failed");
      // Without a quit timer the screenshot ends the run; with one, the timer decides when to
      // quit.
      if (o.quitAfterMs == 0) window.hide();
    }
  };
  // The frame clock exists once the window is realized. Only the first after-paint counts, because
  // done blocks later ones, and the report follows 150 ms after it.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                       if (ready.done) return;
                       ready.done = true;
                       Glib::signal_timeout().connect_once([] { ready.report(); }, 150);
                     }),
                     nullptr);
  } else {
    // With no frame clock, a fixed 400 ms delay is used instead.
    Glib::signal_timeout().connect_once([] { ready.report(); }, 400);
  }
  gtk_main();
  return 0;
}
