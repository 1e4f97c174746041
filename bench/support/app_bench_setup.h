// What a screen benchmark sets up before it builds a page: a registered
// application and the services the list screen reads, with in-memory stores.
#pragma once

#include <gtkmm.h>

#include "platform/clock.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/list_dependencies.h"

namespace tamlo::bench {

struct AppBenchSetup {
  explicit AppBenchSetup(const char* applicationId);
  AppBenchSetup(const AppBenchSetup&) = delete;
  AppBenchSetup& operator=(const AppBenchSetup&) = delete;

  ListDependencies deps() { return {settings, teams, clock, themeState, {}}; }

  Glib::RefPtr<Gtk::Application> app;
  platform::SystemClock clock;
  CachedTeamService teams;
  SettingsService settings;
  theme::ThemeState themeState;
};

}  // namespace tamlo::bench
