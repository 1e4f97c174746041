// The root page's partner strip shows exactly while nobody is signed in, a
// task a notification tap asks for is taken once, and a sub-list page pushed
// from the root composes what the root does: the side panes on its own axis,
// reached by the keys, and what the features place on every list page (the
// running-timer badge).
#include "app/root_page.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/root_page_state.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "notifications/notification_service.h"
#include "notifications/tapped_task.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/list_test_ports.h"
#include "support/pointer_input.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "times/timer_badge_attach_gtk.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {
namespace {

using testing::drain;
using testing::findNamed;

// What a root page stands on, over in-memory stores.
struct RootParts {
  // Members are initialised in declaration order: settings needs teams, themeState needs settings,
  // and state needs clock, teams and notifications, so this order must stay.
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  theme::ThemeState themeState{settings};
  InactiveNotificationService notifications;
  std::shared_ptr<RootPageState> state =
      std::make_shared<RootPageState>(platform::makeInMemoryPreferenceStore(), clock, teams, notifications);
  // The list dependencies hold these parts by reference, so a RootParts must outlive any page
  // built from deps().
  RootPageDependencies deps() { return {.list = ListDependencies{settings, teams, clock, themeState, {}}}; }
};

TEST(RootPageBannersTest, TheStripShowsSignedOutAndGoesWithASessionAndTapsAreTaken) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  ui::setTextsLocale("en");
  RootParts parts;
  auto& clock = parts.clock;
  auto& notifications = parts.notifications;
  auto& state = parts.state;
  // Counts the calls to the strip factory; the final check expects 2 (once while signed out at the
  // start, once more after signing out), so the strip is built anew each time it comes back.
  int strips = 0;
  RootPageDependencies deps = parts.deps();
  deps.features.makePartnerStrip = [&strips]() -> std::unique_ptr<Gtk::Widget> {
    ++strips;
    auto strip = std::make_unique<Gtk::Label>("banner");
    strip->set_name("tamlo-test-strip");
    return strip;
  };
  // Taps reach the root as the app places them on it.
  deps.features.onListBuilt.push_back([&notifications](const RootListRoads& roads) -> std::shared_ptr<void> {
    // The returned handle keeps the subscription that routes pendingFocusId to roads.goToTask.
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
  // A local load with no user leaves the page signed out; drain lets the page build its list and
  // the strip before the check.
  state->loadLocal(std::nullopt);
  drain();
  EXPECT_NE(findNamed(*shell, "tamlo-test-strip"), nullptr) << "signed out: the strip";

  notifications.pendingFocusId().set("T1");
  drain();
  // The value is cleared after the drain, which shows the tap listener consumed "T1".
  EXPECT_FALSE(notifications.pendingFocusId().value()) << "the tap was taken";

  // Each change of user is followed by replaceRoot and a drain before the strip is looked for.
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

// Spins the main loop without blocking for up to 3 s and returns the last check of done, so a
// condition met right at the deadline still counts.
bool drainUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!done() && std::chrono::steady_clock::now() < end) Gtk::Main::iteration(false);
  return done();
}

// A pane that is its own widget, named by its page.
class NamedPane : public Gtk::Box, public SidePane {
 public:
  // The name carries the page number so findNamed can locate each pane by its axis page; setActive
  // and refresh do nothing.
  explicit NamedPane(int page) : page_(page) { set_name("tamlo-test-pane-" + std::to_string(page)); }
  int axisPage() const override { return page_; }
  std::string title() const override { return "pane"; }
  Gtk::Widget& widget() override { return *this; }
  void setActive(bool) override {}
  void refresh() override {}

 private:
  int page_;
};

TEST(RootPageBannersTest, APushedSubListHasThePanesAndTheBadgeOfTheRoot) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  ui::setTextsLocale("en");
  // The page's colours follow the look the screenshots switch.
  auto& world = testing::themeWorld();
  platform::FakeClock clock;
  InactiveNotificationService notifications;
  auto state = std::make_shared<RootPageState>(platform::makeInMemoryPreferenceStore(), clock, world.teams,
                                               notifications);
  RootPageDependencies deps{.list = ListDependencies{world.settings, world.teams, clock, world.state, {}}};
  test::FakeTimeTracker tracker;
  models::TimeEntry running;
  running.taskId = "elsewhere";
  running.taskName = "Call the printer";
  // The running entry started 25 minutes before the fake clock's now (25 × 60'000 = 1,500,000 ms),
  // on a task id that is not in the tree.
  running.startedAt = clock.nowMs() - 25 * 60'000;
  tracker.entry = running;
  deps.ports.timer.tracker = &tracker;
  // Four panes, one for each of these axis pages; each build adds its managed pane to the host and
  // returns it.
  for (const int page : {PageAxis::kTrash, PageAxis::kTemplates, PageAxis::kDue, PageAxis::kTimes}) {
    deps.features.panes.push_back({.page = page, .build = [page](const RootPaneContext& c) -> SidePane* {
                                     auto* pane = Gtk::make_managed<NamedPane>(page);
                                     c.host.addSidePane(*pane);
                                     return pane;
                                   }});
  }
  int badges = 0;
  // Runs once per list page built: badges is 1 after the root and 2 after the push. Returning
  // nullptr keeps nothing alive.
  deps.features.onEveryList.push_back([&badges, &clock,
                                       &tracker](const RootListRoads& roads) -> std::shared_ptr<void> {
    times::attachTimerBadge(
        clock, tracker, {.addOverlay = roads.addOverlay, .stop = roads.stopTimer, .goToTask = roads.goToTask})
        .set_name("tamlo-test-badge");
    ++badges;
    return nullptr;
  });

  Gtk::OffscreenWindow window;
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  window.set_size_request(800, 600);
  window.add(*shell);
  auto* rootPage = Gtk::make_managed<RootPage>(state, std::move(deps));
  shell->navigator().push(rootPage);
  window.show_all();
  state->loadLocal(std::nullopt);
  state->setUserId("u1");
  // The tree is the root, then the list "Trip", then the task "Tickets", so there is a sub-list to
  // push.
  auto tree = makeEmptyRoot();
  auto trip = TodoNode::make(TodoNode::newId(), "Trip", true);
  trip->children.push_back(TodoNode::make(TodoNode::newId(), "Tickets", false));
  tree->children.push_back(trip);
  state->replaceRoot(tree);
  drain();
  ASSERT_NE(rootPage->listPage(), nullptr);
  EXPECT_EQ(badges, 1);

  rootPage->listPage()->pushList(trip);
  auto* pushed = dynamic_cast<TodoListPage*>(shell->navigator().top());
  ASSERT_NE(pushed, nullptr);
  ASSERT_NE(pushed, rootPage->listPage());
  // Waits until the slide has finished and the pushed page holds focus, so the badge is mapped and
  // later keys reach this page.
  ASSERT_TRUE(drainUntil([&] { return !shell->navigator().get_transition_running() && pushed->is_focus(); }));
  EXPECT_EQ(badges, 2);
  auto* badge = findNamed(*pushed, "tamlo-test-badge");
  ASSERT_NE(badge, nullptr) << "the badge floats over the pushed page too";
  EXPECT_TRUE(badge->get_mapped());
  // Its snack bars stand above the badge.
  pushed->showUndo("\"Tickets\" deleted", [] {});
  auto* snack = findNamed(*shell, "tamlo-snackbar-host");
  ASSERT_NE(snack, nullptr);
  // Checked while the undo snack bar is shown; disposeUndo clears it before the key steps below.
  EXPECT_EQ(snack->get_margin_bottom(), 86);
  testing::themeScreenshots(window, "pushed-list-badge",
                            {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  // Clears the undo snack bar before the key steps.
  pushed->disposeUndo();

  // Shift+arrows lead to the panes of the pushed page's own axis, not to
  // empty placeholders.
  const struct {
    guint key;
    guint16 code;
    // Each step sends a keyval with the hardware code that goes with it, and names the axis page
    // it must settle on.
    int page;
  } steps[] = {{GDK_KEY_Right, 114, PageAxis::kDue},
               {GDK_KEY_Left, 113, PageAxis::kList},
               {GDK_KEY_Left, 113, PageAxis::kTemplates}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.page);
    std::optional<int> settled;
    // Connected before the input is sent so the settle is not missed, and disconnected after each
    // step so later steps do not overwrite settled.
    sigc::connection c = pushed->signalAxisSettled().connect([&settled](int p) { settled = p; });
    if (step.page == PageAxis::kList) {
      pushed->animateAxisTo(PageAxis::kList);  // the pane's own way back
    } else {
      // Press and release both carry the Shift mask.
      testing::keyAtWindow(window, step.key, step.code, true, GDK_SHIFT_MASK);
      testing::keyAtWindow(window, step.key, step.code, false, GDK_SHIFT_MASK);
    }
    EXPECT_TRUE(drainUntil([&] { return settled == step.page; }));
    c.disconnect();
    // The list itself has no side pane to look for.
    if (step.page == PageAxis::kList) continue;
    auto* pane = findNamed(*pushed, "tamlo-test-pane-" + std::to_string(step.page));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->get_mapped());
    EXPECT_EQ(pushed->revealOf(step.page), 1);
  }
  // The pushed page moved along its own axis while the root's list page stayed on the list.
  EXPECT_EQ(rootPage->listPage()->state().pageIndex(), PageAxis::kList) << "the root's axis stays";
}

}  // namespace
}  // namespace tamlo
