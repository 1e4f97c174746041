// The context menu's entries and the move picker's destinations.
#include "widgets/rules/context_menu.h"
#include "widgets/rules/context_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "list/todo_list_state.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/list_test_ports.h"
#include "teams/team_access.h"
#include "teams/team_service.h"
#include "theme/theme_state.h"

namespace tamlo {
namespace {

// The ids a registry shows for these inputs, in the menu's order.
std::vector<std::string> shownIds(const ContextEntries& entries, const ContextMenuInputs& in) {
  // `shownFor` yields only the entries whose condition holds for these inputs, already sorted into
  // menu order.
  std::vector<std::string> ids;
  for (const ContextEntry* e : entries.shownFor(in)) ids.push_back(e->id);
  return ids;
}

// Each case copies an earlier one and flips flags. Timer and notes join when allowed, a list shows
// neither favorite nor notes even with notes set, read-only keeps only notes, and a page without
// delete rights drops delete.
TEST(ContextMenu, TheMenusOwnEntriesFollowTheFlags) {
  using Ids = std::vector<std::string>;
  ContextMenuInputs editableTask;
  editableTask.canEdit = true;
  ContextMenuInputs timed = editableTask;
  // The chained assignment sets both flags to true.
  timed.timerAllowed = timed.hasNotes = true;
  ContextMenuInputs list = editableTask;
  list.isList = true;
  list.hasNotes = list.timerAllowed = true;
  ContextMenuInputs readOnly = timed;
  readOnly.canEdit = false;
  ContextMenuInputs sharedPage = editableTask;
  sharedPage.canDelete = false;
  // A task of a list shared with the user: its done flag and title only.
  ContextMenuInputs sharedRoads = readOnly;
  sharedRoads.sharedRoads = true;
  const struct {
    const char* name;
    ContextMenuInputs in;
    Ids want;
  } cases[] = {
      {"editable task", editableTask, {"done", "favorite", "move", "rename", "delete"}},
      {"timed", timed, {"timer", "done", "favorite", "notes", "move", "rename", "delete"}},
      {"list", list, {"timer", "done", "move", "rename", "delete"}},
      {"read-only", readOnly, {"notes"}},
      {"shared page", sharedPage, {"done", "favorite", "move", "rename"}},
      {"shared roads", sharedRoads, {"done", "notes", "rename"}},
  };
  // A default-built registry holds only the menu's built-in entries.
  const ContextEntries entries;
  for (const auto& c : cases) EXPECT_EQ(shownIds(entries, c.in), c.want) << c.name;
}

// Each entry is `{id, order, condition, ...}`, and its place comes from its order key, not from
// when it was added: billable is added first yet shows after copy-mail.
TEST(ContextMenu, ContributedEntriesTakeTheirPlaceWhoeverAddsThemFirst) {
  ContextEntries entries;
  const auto always = [](const ContextMenuInputs&) { return true; };
  entries.add({"billable", context_order::billable, always, {}, {}});
  entries.add({"copy-mail", context_order::copyMail, always, {}, {}});
  ContextMenuInputs in;
  in.canEdit = true;
  EXPECT_EQ(shownIds(entries, in), (std::vector<std::string>{"done", "favorite", "copy-mail", "billable",
                                                             "move", "rename", "delete"}));
  // The same id again replaces the first, at its own place.
  entries.add({"copy-mail", context_order::remove + 1, always, {}, {}});
  // The earlier copy-mail is gone, so there is one entry per id; `remove + 1` sorts it past
  // delete, to the end.
  EXPECT_EQ(shownIds(entries, in), (std::vector<std::string>{"done", "favorite", "billable", "move", "rename",
                                                             "delete", "copy-mail"}));
}

// Destinations are the root at depth 0, then only list nodes, depth-first, so task "x" never
// appears. The moved node's present parent is marked current.
TEST(MovePicker, RootThenListsDepthFirstWithoutTheMovedNode) {
  auto root = makeEmptyRoot();
  auto home = TodoNode::make("home", "Home", true);
  auto kitchen = TodoNode::make("kitchen", "Kitchen", true);
  auto work = TodoNode::make("work", "Work", true);
  auto inner = TodoNode::make("inner", "Inner", true);
  auto task = TodoNode::make("t", "Task", false);
  kitchen->children = {task};
  home->children = {kitchen, TodoNode::make("x", "x", false)};
  work->children = {inner};
  root->children = {home, work};

  std::vector<std::string> seen;
  for (const auto& d : moveDestinations(root, *task))
    seen.push_back(std::to_string(d.depth) + " " + d.node->id + (d.current ? " current" : ""));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"0 " + root->id, "1 home", "2 kitchen current", "1 work", "2 inner"}));

  seen.clear();
  for (const auto& d : moveDestinations(root, *work))
    seen.push_back(std::to_string(d.depth) + " " + d.node->id + (d.current ? " current" : ""));
  // Moving "work" leaves out "work" itself and "inner" below it, so a list cannot be moved into
  // its own subtree.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 " + root->id + " current", "1 home", "2 kitchen"}));
}

// Recurrence needs both the navigator's `onPickRecurrence` hook and a signed-in session. Timer and
// billable need ports built with a timer, plus sign-in.
TEST(ContextMenu, RecurrenceBillableAndTimerOnlySignedInAndWithTheirServices) {
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  auto root = makeEmptyRoot();
  auto task = TodoNode::make("t", "Task", false);
  root->children = {task};
  test::ListTestPorts lt;
  const ListDependencies deps{settings, teams, clock, themeState, {}};
  TodoListPageState s({root, nullptr, true, [] {}}, deps, lt.ports(teams, nullptr), lt.navigator);
  EXPECT_FALSE(s.contextMenuInputs(*task).hasRecurrence);
  lt.navigator->onPickRecurrence = [](TodoNodePtr) {};
  EXPECT_FALSE(s.contextMenuInputs(*task).hasRecurrence);  // signed out
  // Builds a session change that sets `signedIn` and `profileLoaded` together to the given value.
  const auto signIn = [](bool in) { return [in](ListSession& x) { x.signedIn = x.profileLoaded = in; }; };
  test::changeSession(s, signIn(true));
  EXPECT_TRUE(s.contextMenuInputs(*task).hasRecurrence);
  // The timer and billable entries, like the recurrence one, need time tracking to run them.
  EXPECT_FALSE(s.contextMenuInputs(*task).timerAllowed);
  EXPECT_FALSE(s.contextMenuInputs(*task).hasBillable);
  // A second page state, built over ports with the timer, so only it can offer timer and billable.
  TodoListPageState timed({root, nullptr, true, [] {}}, deps, lt.ports(teams, nullptr, /*withTimer=*/true),
                          lt.navigator);
  test::changeSession(timed, signIn(true));
  EXPECT_TRUE(timed.contextMenuInputs(*task).timerAllowed);
  EXPECT_TRUE(timed.contextMenuInputs(*task).hasBillable);
  // Only `signedIn` is cleared, with `profileLoaded` left true, and billable still disappears.
  test::changeSession(timed, [](ListSession& x) { x.signedIn = false; });
  EXPECT_FALSE(timed.contextMenuInputs(*task).hasBillable);
}

// On a list shared with the user no road changes the owner or the assignee:
// read-only, the task may not be edited; editing, the list's push carries
// neither, so the change would show as done and never land.
TEST(ContextMenu, OwnerAndAssigneeOnlyWhereTheChangeLands) {
  platform::FakeClock clock;
  BackendTeamService teams{platform::makeInMemoryPreferenceStore(), clock, {}};
  // The user is admin of team "t1", so the team-owned node would normally offer an owner change.
  teams.setTeams({models::Team{.id = "t1", .name = "Makers"}}, {{"t1", models::TeamRole::admin}});
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  auto root = makeEmptyRoot();
  auto own = TodoNode::make("own", "Own", false);
  auto team = TodoNode::make("team", "Team", false);
  team->ownerTeamId = "t1";
  root->children = {own, team};
  TodoListPageState s({root, nullptr, true, [] {}},
                      ListDependencies{settings, teams, clock, themeState, {}, &teams});
  const struct {
    bool sharedPage, sharedCanEdit, shows;
  } cases[] = {{false, true, true}, {true, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    test::changeSession(s, [&c](ListSession& x) { x.shared = {c.sharedPage, c.sharedCanEdit, true}; });
    // The owner entry shows on an editable node that offers the change.
    for (const auto& node : {own, team}) {
      const auto in = s.contextMenuInputs(*node);
      // For both the user's own node and the team node, the menu flags and `offersOwnerChange`
      // must agree.
      EXPECT_EQ(in.canEdit && in.showOwner, c.shows)
          << node->text << " shared " << c.sharedPage << " editable " << c.sharedCanEdit;
      EXPECT_EQ(s.offersOwnerChange(*node), c.shows) << node->text;
    }
    // The assignee is checked on the team-owned node only.
    EXPECT_EQ(s.contextMenuInputs(*team).showAssignee, c.shows)
        << "assignee, shared " << c.sharedPage << " editable " << c.sharedCanEdit;
  }
}

}  // namespace
}  // namespace tamlo
