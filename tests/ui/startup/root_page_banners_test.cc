// The root page's partner strip shows exactly while nobody is signed in, and
// a task a notification tap asks for is taken once.
#include "app/root_page.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "app/root_page_state.h"
#include "l10n/app_texts.h"
#include "notifications/notification_service.h"
#include "notifications/tapped_task.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"

namespace tamlo {
namespace {

using testing::drain;
using testing::findNamed;

TEST(RootPageBannersTest, TheStripShowsSignedOutAndGoesWithASessionAndTapsAreTaken) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  ui::setTextsLocale("en");
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  theme::ThemeState themeState{settings};
  InactiveNotificationService notifications;
  auto state =
      std::make_shared<RootPageState>(platform::makeInMemoryPreferenceStore(), clock, teams, notifications);
  int strips = 0;
  RootPageDependencies deps{.list = ListDependencies{settings, teams, clock, themeState, {}}};
  deps.features.makePartnerStrip = [&strips]() -> std::unique_ptr<Gtk::Widget> {
    ++strips;
    auto strip = std::make_unique<Gtk::Label>("banner");
    strip->set_name("tamlo-test-strip");
    return strip;
  };
  // Taps reach the root as the app places them on it.
  deps.features.onListBuilt.push_back([&notifications](const RootListRoads& roads) -> std::shared_ptr<void> {
    return std::make_shared<ListenerSubscription>(
        followTappedTasks(notifications.pendingFocusId(), roads.goToTask));
  });

  auto window = std::make_unique<Gtk::OffscreenWindow>();
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  window->set_size_request(800, 600);
  window->add(*shell);
  auto* page = Gtk::make_managed<RootPage>(state, std::move(deps));
  shell->navigator().push(page);
  window->show_all();
  state->loadLocal(std::nullopt);
  drain();
  EXPECT_NE(findNamed(*shell, "tamlo-test-strip"), nullptr) << "signed out: the strip";

  notifications.pendingFocusId().set("T1");
  drain();
  EXPECT_FALSE(notifications.pendingFocusId().value()) << "the tap was taken";

  state->setUserId("u1");
  state->replaceRoot(makeEmptyRoot());
  drain();
  EXPECT_EQ(findNamed(*shell, "tamlo-test-strip"), nullptr) << "signed in: gone";
  state->setUserId(std::nullopt);
  state->replaceRoot(makeEmptyRoot());
  drain();
  EXPECT_NE(findNamed(*shell, "tamlo-test-strip"), nullptr);
  EXPECT_EQ(strips, 2);
}

}  // namespace
}  // namespace tamlo
