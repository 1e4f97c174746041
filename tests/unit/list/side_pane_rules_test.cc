#include "list/side_pane_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/run_loop.h"
#include "support/tree_builders.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {
namespace {

using testing::builders::childIds;
using testing::builders::Ids;
using testing::builders::list;
using testing::builders::task;

// Passes each PageAxis value for one position, with width 100, so offsets read directly as
// percentages of the width.
SidePanesLayout at(double position) {
  return sidePanesLayout(PageAxis::trashAt(position), PageAxis::vorlagenAt(position),
                         PageAxis::dueAt(position), PageAxis::timesAt(position), 100);
}

// At a whole position p, panes before p sit at -100, the pane at p at 0, and later panes at +100.
// At position 2 the list pane is in front, yet none of the four checked flags is active.
TEST(SidePanes, EachPageShowsOnePaneActiveAndPlacesTheOthers) {
  struct Row {
    double position;
    double trash, templates, list, tasks, times;  // offsets at W = 100
    const char* active;
  };
  const std::vector<Row> table = {
      {0, 0, 100, 100, 100, 100, "trash"},     {1, -100, 0, 100, 100, 100, "templates"},
      {2, -100, -100, 0, 100, 100, ""},        {3, -100, -100, -100, 0, 100, "tasks"},
      {4, -100, -100, -100, -100, 0, "times"},
  };
  for (const auto& r : table) {
    const auto l = at(r.position);
    EXPECT_DOUBLE_EQ(l.trash.offset, r.trash) << r.position;
    EXPECT_DOUBLE_EQ(l.templates.offset, r.templates) << r.position;
    EXPECT_DOUBLE_EQ(l.list.offset, r.list) << r.position;
    EXPECT_DOUBLE_EQ(l.tasks.offset, r.tasks) << r.position;
    EXPECT_DOUBLE_EQ(l.times.offset, r.times) << r.position;
    const std::string active = l.trash.active       ? "trash"
                               : l.templates.active ? "templates"
                               : l.tasks.active     ? "tasks"
                               : l.times.active     ? "times"
                                                    : "";
    EXPECT_EQ(active, r.active) << r.position;
    // Booleans add as 0 or 1, so this checks that at most one pane is active at a time.
    EXPECT_EQ(l.trash.active + l.templates.active + l.tasks.active + l.times.active, active.empty() ? 0 : 1);
  }
}

// Between templates (1) and list (2), both take input exactly at 1.5. At 1.4 only templates does,
// at 1.6 only the list, and at 2.6 input has passed from the list to the tasks pane.
TEST(SidePanes, PointerInputAroundTheHalfWayMark) {
  struct Row {
    double position;
    bool templates, list;
  };
  for (const auto& r : std::vector<Row>{{1.5, true, true}, {1.4, true, false}, {1.6, false, true}}) {
    const auto l = at(r.position);
    EXPECT_EQ(l.templates.takesInput, r.templates) << r.position;
    EXPECT_EQ(l.list.takesInput, r.list) << r.position;
  }
  EXPECT_FALSE(at(2.6).list.takesInput);
  EXPECT_TRUE(at(2.6).tasks.takesInput);
}

// Records every bar shown. pressAction pops the newest bar and runs its action, as a tap on undo
// would.
class FakeMessenger : public SnackMessenger {
 public:
  void show(UndoSnackBar bar) override { shown.push_back(std::move(bar)); }
  void removeAll() override { shown.clear(); }
  void pressAction() {
    auto bar = shown.back();
    shown.pop_back();
    if (bar.onAction) bar.onAction();
  }
  std::vector<UndoSnackBar> shown;
};

// The page state is built in the constructor body, after every member it uses has been
// initialised. Members are initialised in declaration order, so settings can use teams and
// themeState can use settings. Each change the page reports increments changes.
class SidePaneActionsTest : public ::testing::Test {
 protected:
  SidePaneActionsTest() {
    listState = std::make_unique<TodoListPageState>(
        TodoListPageState::Inputs{root, nullptr, true, [this] { ++changes; }},
        ListDependencies{settings, teams, clock, themeState, {}}, ListPorts{.messenger = messenger});
  }
  // Destroys the page state in the destructor body, before the members it refers to.
  ~SidePaneActionsTest() override { listState.reset(); }

  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  std::shared_ptr<FakeMessenger> messenger = std::make_shared<FakeMessenger>();
  TodoNodePtr root = makeEmptyRoot();
  std::unique_ptr<TodoListPageState> listState;
  int changes = 0;
};

// Completing a task sets its flag without reordering its list and shows one snack. Pressing that
// snack's action undoes it. saves ends at 2: one for the toggle and one for the undo.
TEST_F(SidePaneActionsTest, CompletingFlipsInPlaceAndUndoFlipsBack) {
  auto a = task("a"), b = task("b");
  root->children = {list("L", {a, b})};
  int saves = 0;
  SidePaneActions actions(*listState, [&] { ++saves; });
  testing::runSync(actions.toggleDone(a));
  EXPECT_TRUE(a->isDone);
  EXPECT_EQ(childIds(*root->children[0]), (Ids{"a", "b"}));  // no move within its list
  ASSERT_EQ(messenger->shown.size(), 1u);
  EXPECT_EQ(messenger->shown[0].message, "\"a\" completed");
  messenger->pressAction();
  EXPECT_FALSE(a->isDone);
  EXPECT_EQ(saves, 2);
}

// foreign is never added under root. toggleDone and remove leave it unchanged, toggleFavorite
// returns false, no snack appears, and root keeps its child and an empty trash bin.
TEST_F(SidePaneActionsTest, AnotherUsersTaskIsNeitherCompletedNorDeletedNorStarred) {
  root->children = {task("own")};
  auto foreign = task("foreign");
  SidePaneActions actions(*listState, [] {});
  testing::runSync(actions.toggleDone(foreign));
  testing::runSync(actions.remove(foreign));
  EXPECT_FALSE(actions.toggleFavorite(foreign));
  EXPECT_FALSE(foreign->isDone);
  EXPECT_FALSE(foreign->isFavorite);
  EXPECT_TRUE(messenger->shown.empty());  // no success reported
  EXPECT_EQ(root->children.size(), 1u);
  EXPECT_TRUE(root->trashBin.empty());
}

// Removing b at time 5000 stores its parent id "L" and index 1 in the trash. The undo at 9000 puts
// b back at index 1, empties the trash and sets updatedAt to 9000, the clock's time at the undo.
TEST_F(SidePaneActionsTest, DeleteFindsTheParentAndUndoRestoresThePlace) {
  auto b = task("b");
  root->children = {list("L", {task("a"), b, task("c")})};
  SidePaneActions actions(*listState, [] {});
  clock.setNow(5000);
  testing::runSync(actions.remove(b));
  EXPECT_EQ(childIds(*root->children[0]), (Ids{"a", "c"}));
  ASSERT_EQ(root->trashBin.size(), 1u);
  EXPECT_EQ(root->trashBin[0].parentId, "L");
  EXPECT_EQ(root->trashBin[0].position, 1);
  clock.setNow(9000);
  messenger->pressAction();
  EXPECT_EQ(childIds(*root->children[0]), (Ids{"a", "b", "c"}));
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_EQ(b->updatedAt, 9000);
}

}  // namespace
}  // namespace tamlo
