// One theme sheet for a whole test run, and screenshots of a window in each
// theme, for the screen tests that look at their pages light, dark and
// accessible.
#pragma once

#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "settings/app_theme_mode.h"
#include "settings/settings_service.h"
#include "support/run_loop.h"
#include "support/theme_settled.h"
#include "teams/team_service.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "widgets/kit_css.h"

namespace tamlo::testing {

// The screens name colours by role, so the sheets (and the app's icons) are
// installed once per run, as the application installs them.
struct ThemeWorld {
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState state{settings};
  theme::ThemeProvider provider{state, settings};
  ThemeWorld() { ui::installAppLook(provider); }
};

inline ThemeWorld& themeWorld() {
  static ThemeWorld w;
  return w;
}

inline Cairo::RefPtr<Cairo::ImageSurface> drawWindow(Gtk::Window& window) {
  window.queue_draw();
  drainMainContext();
  // A theme change resizes widgets; GTK draws nothing until the window is laid
  // out again, which the frame clock may not have done yet.
  window.check_resize();
  auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                          window.get_allocated_height());
  auto cr = Cairo::Context::create(shot);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  shot->flush();
  return shot;
}

// Writes screenshots/<stem>-<mode>.png under the test binary folder for each
// mode, then goes back to light.
inline void themeScreenshots(Gtk::Window& window, const std::string& stem,
                             std::initializer_list<theme::AppThemeMode> modes) {
  const char* b = std::getenv("TAMLO_TEST_BINARY_DIR");
  const std::string dir = std::string(b ? b : ".") + "/screenshots";
  std::filesystem::create_directories(dir);
  for (const auto mode : modes) {
    themeWorld().settings.setThemeMode(mode);
    // The colours ease over a short transition; the accessible palette has dark chrome too.
    EXPECT_TRUE(waitThemeSettled(window, mode != theme::AppThemeMode::light)) << stem;
    const std::string path = dir + "/" + stem + "-" + std::string(theme::appThemeModeName(mode)) + ".png";
    drawWindow(window)->write_to_png(path);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  themeWorld().settings.setThemeMode(theme::AppThemeMode::light);
}

}  // namespace tamlo::testing
