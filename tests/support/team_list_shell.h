// The root list page in a real shell of an offscreen window in this process,
// over a team service whose backend is an in-memory fake, for the screens
// that show team owners: the user is "me".
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/widget_tree.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"
#include "theme/theme_state.h"
#include "ui/support/feature_entries.h"
#include "unit/teams/fake_team_backend.h"
#include "widgets/app_shell.h"

namespace tamlo::testing {

class TeamListShellTest : public ::testing::Test {
 protected:
  // Skips without a display; a derived SetUp returns when IsSkipped().
  void SetUp() override {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    auto fake = std::make_unique<FakeTeamBackend>();
    backend = fake.get();
    teams.connect(std::move(fake));
  }
  void TearDown() override {
    window.reset();
    drain();
  }

  // A new window of that size whose shell shows root as the first page.
  void openShell(int width, int height, const TodoNodePtr& root, std::function<void()> onChanged = {},
                 ListPorts ports = {}) {
    window.reset();
    drain();
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = Gtk::make_managed<widgets::AppShell>(clock);
    window->set_size_request(width, height);
    window->add(*shell);
    window->show_all();
    TodoListPage::Options options;
    options.node = root;
    options.isRoot = true;
    options.onChanged = std::move(onChanged);
    options.ports = std::move(ports);
    page = Gtk::make_managed<TodoListPage>(options, deps());
    shell->navigator().push(page);
    drain();
  }

  // Moves the list screen's axis to that page; true once it rests there.
  bool moveAxisTo(int target) {
    std::optional<int> settled;
    sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
    page->animateAxisTo(target);
    const bool ok = spinUntil([&] { return settled == target; }, 3000);
    c.disconnect();
    return ok;
  }

  ListDependencies deps() {
    ListDependencies d{settings, teams, clock, themeState, {}, &teams};
    d.teamPictures = pictures;
    return withFeatureEntries(std::move(d));
  }

  std::shared_ptr<platform::PreferenceStore> store = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  BackendTeamService teams{
      store,
      clock,
      {[] { return std::optional<std::string>("me"); }, [] { return std::optional<std::string>("me"); }}};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  // Owned by teams; its rows are what the next refresh reads.
  FakeTeamBackend* backend = nullptr;
  // The team and member pictures the screens show; none: letters only.
  std::shared_ptr<teams::TeamPictures> pictures;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
  TodoListPage* page = nullptr;
};

}  // namespace tamlo::testing
