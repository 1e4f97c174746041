#include "tasks_pane/tasks_pane_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "teams/team_service.h"
#include "theme/node_colors.h"
#include "theme/theme_state.h"
#include "tree/global_order.h"
#include "widgets/rules/context_entries.h"

namespace tamlo {
namespace {

TodoNodePtr task(const std::string& id, TodoNodeFields fields = {}) {
  return TodoNode::make(id, id, false, std::move(fields));
}
TodoNodePtr list(const std::string& id, std::vector<TodoNodePtr> children, int64_t themeIndex = 0) {
  return TodoNode::make(id, id, true, {.themeIndex = themeIndex, .children = std::move(children)});
}

std::vector<std::string> ids(const std::vector<TaskEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.task->id);
  return out;
}
std::vector<std::string> childIds(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}
using Ids = std::vector<std::string>;

class TasksPaneTest : public ::testing::Test {
 protected:
  TasksPaneTest() {
    teams.setTeams({models::Team{.id = "obs"}, models::Team{.id = "mem"}},
                   {{"obs", models::TeamRole::observer}, {"mem", models::TeamRole::member}});
  }
  TasksPaneState& make() {
    TasksPaneState::Inputs in;
    in.root = root;
    in.onChanged = [this] { ++changes; };
    in.onClose = [this] { calls.push_back("close"); };
    in.onNavRight = [this] { calls.push_back("right"); };
    in.onEscUndo = [this] { return escUndo; };
    in.onToggleDone = [this](TodoNodePtr n) { calls.push_back("done:" + n->id); };
    in.onDelete = [this](TodoNodePtr n) { calls.push_back("delete:" + n->id); };
    in.onToggleFavorite = [this](TodoNodePtr n) { calls.push_back("fav:" + n->id); };
    in.onStartTimer = [this](TodoNodePtr n) { calls.push_back("start:" + n->id); };
    in.onStopTimer = [this] { calls.push_back("stop"); };
    in.openDetail = [this](TodoNodePtr n, theme::Argb) { calls.push_back("detail:" + n->id); };
    state = std::make_unique<TasksPaneState>(
        in, ListDependencies{settings, teams, clock, themeState, {}, &teams});
    state->unreadMail = [this](const std::string& id) { return unread.count(id) ? unread.at(id) : 0; };
    state->runningTaskId = [this] { return running; };
    return *state;
  }
  bool key(ListKey k, bool shift = false, bool control = false) {
    return state->handleKey({.key = k, .shift = shift, .control = control});
  }

  platform::FakeClock clock;
  BackendTeamService teams{platform::makeInMemoryPreferenceStore(), clock, {}};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  TodoNodePtr root = makeEmptyRoot();
  std::unique_ptr<TasksPaneState> state;
  std::map<std::string, int64_t> unread;
  std::optional<std::string> running;
  std::vector<std::string> calls;
  bool escUndo = false;
  int changes = 0;
};

// ---- collection ----

TEST_F(TasksPaneTest, WalkJoinsPathsTakesListColoursAndSkipsChildrenOfTasks) {
  auto parent = task("t1");
  parent->children = {task("under-task")};
  root->themeIndex = 2;
  root->children = {list("A", {task("a1"), list("B", {task("b1")}, 5), task("a2")}, 4), task("top"), parent};
  const auto mode = theme::AppThemeMode::dark;
  const auto entries = collectOwnTasks(*root, mode);
  EXPECT_EQ(ids(entries), (Ids{"a1", "b1", "a2", "top", "t1"}));
  EXPECT_EQ(entries[0].listName, "A");
  EXPECT_EQ(entries[1].listName, "A / B");
  EXPECT_EQ(entries[2].listName, "A");
  EXPECT_EQ(entries[3].listName, "");
  const auto a = theme::resolveNodeThemeFor(*root->children[0], mode);
  const auto b = theme::resolveNodeThemeFor(*root->children[0]->children[1], mode);
  const auto r = theme::resolveNodeThemeFor(*root, mode);
  EXPECT_EQ(entries[0].colorTop, a.top);
  EXPECT_EQ(entries[1].colorBot, b.bottom);
  EXPECT_EQ(entries[3].colorTop, r.top);
}

TEST_F(TasksPaneTest, SharedTasksFollowWithPresetColoursAndListTitle) {
  root->children = {task("own")};
  models::SharedTaskEntry shared{task("foreign"), {.listTitle = "Their list", .themeIndex = 20}};
  const auto entries = collectTasks(*root, theme::AppThemeMode::light, {shared});
  ASSERT_EQ(ids(entries), (Ids{"own", "foreign"}));
  EXPECT_TRUE(entries[1].shared);
  EXPECT_EQ(entries[1].listName, "Their list");
  EXPECT_EQ(entries[1].colorTop, theme::nodeGradientAt(2).top);  // 20 mod 18, unadjusted
}

TEST_F(TasksPaneTest, FiltersByOwnerFavouritesAndAssignment) {
  root->children = {task("personal"), task("team", {.isFavorite = true, .ownerTeamId = "mem"}),
                    task("mine", {.ownerTeamId = "mem", .assigneeId = "me"})};
  auto& s = make();
  s.userId = "me";
  EXPECT_EQ(ids(s.collected()), (Ids{"personal", "team", "mine"}));
  s.favoritesOnly = true;
  EXPECT_EQ(ids(s.collected()), (Ids{"team"}));
  s.favoritesOnly = false;
  settings.setAssignedToMeOnly(true);
  EXPECT_EQ(ids(s.collected()), (Ids{"personal", "mine"}));
}

// ---- sort modes ----

TEST_F(TasksPaneTest, EverySortModeWithItsTieBreaks) {
  root->children = {
      list("Zeta", {task("b", {.dueAt = 300}), task("U1")}),
      list("alpha", {task("A", {.isFavorite = true}), task("c", {.isFavorite = true, .dueAt = 200})}),
      task("d", {.dueAt = 100})};
  root->globalOrder = {"U1", "d", "A", "c", "b"};
  unread = {{"b", 1}, {"A", 3}};
  auto& s = make();
  // Names are compared case-folded; undated tasks keep their rank.
  const std::vector<std::pair<TasksSortMode, Ids>> table = {
      {TasksSortMode::dueDate, {"d", "c", "b", "U1", "A"}},
      {TasksSortMode::taskName, {"A", "b", "c", "d", "U1"}},
      {TasksSortMode::listName, {"d", "A", "c", "b", "U1"}},
      {TasksSortMode::favoritesFirst, {"c", "A", "d", "b", "U1"}},
      {TasksSortMode::unreadMail, {"A", "b", "d", "c", "U1"}},
      {TasksSortMode::globalRank, {"U1", "d", "A", "c", "b"}},
  };
  for (const auto& [mode, expected] : table) {
    s.sortMode = mode;
    EXPECT_EQ(ids(s.sortedTasks()), expected) << static_cast<int>(mode);
  }
}

TEST_F(TasksPaneTest, RankSortPutsEachAtItsFirstPlaceAndUnrankedAfterInTheirOrder) {
  // An order from another device may repeat an id; a shared task never takes
  // a rank, even when an own id equals its id.
  std::vector<TaskEntry> entries{{0, 0, "", task("x")},
                                 {0, 0, "", task("a")},
                                 {0, 0, "S", task("b"), true},
                                 {0, 0, "", task("b")},
                                 {0, 0, "", task("y")}};
  sortTasks(entries, TasksSortMode::globalRank, Ids{"b", "a", "b", "gone"}, {});
  EXPECT_EQ(ids(entries), (Ids{"b", "a", "x", "b", "y"}));
  EXPECT_FALSE(entries[1].shared);
  EXPECT_TRUE(entries[3].shared);
}

TEST_F(TasksPaneTest, SortButtonCyclesAndNamesTheMode) {
  auto& s = make();
  const auto texts = l10n::lookupAppLocalizations("en");
  EXPECT_EQ(s.sortTooltip(*texts), "Sort: Global Rank");
  std::vector<TasksSortMode> seen;
  for (int i = 0; i < 6; ++i) {
    s.cycleSortMode();
    seen.push_back(s.sortMode);
  }
  EXPECT_EQ(seen.front(), TasksSortMode::dueDate);
  EXPECT_EQ(seen.back(), TasksSortMode::globalRank);
  EXPECT_EQ(static_cast<int>(seen[4]), static_cast<int>(TasksSortMode::unreadMail));
}

// ---- global order ----

TEST_F(TasksPaneTest, NormalisingAppendsNewTasksDropsGoneOnesAndKeepsFilteredPlaces) {
  root->children = {task("team", {.ownerTeamId = "mem"}), task("a"), list("L", {task("new")})};
  root->globalOrder = {"a", "gone", "team"};
  settings.setOwnerFilter(OwnerFilter::mine());
  auto& s = make();
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"a", "new"}));
  EXPECT_EQ(root->globalOrder, (Ids{"a", "team", "new"}));
  EXPECT_EQ(changes, 0);  // saved with the next change
}

// Builds that change nothing skip the work, so every way the tree or the
// order changes between two builds must still be seen.
TEST_F(TasksPaneTest, EachBuildSeesTreeAndOrderChangesSinceTheLast) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  ASSERT_EQ(ids(s.sortedTasks()), (Ids{"a", "b"}));
  root->children.push_back(task("c"));  // added in the list pane
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"a", "b", "c"}));
  root->globalOrder = {"c", "a"};  // a pull brought another order
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"c", "a", "b"}));
  EXPECT_EQ(root->globalOrder, (Ids{"c", "a", "b"}));
  root->children.erase(root->children.begin());  // "a" went to the trash
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"c", "b"}));
  EXPECT_EQ(root->globalOrder, (Ids{"c", "b"}));
  s.sortMode = TasksSortMode::dueDate;  // ranks of an order that is not normalised
  root->globalOrder = {"b"};
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"b", "c"}));
  s.sortMode = TasksSortMode::globalRank;
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"b", "c"}));
  EXPECT_EQ(root->globalOrder, (Ids{"b", "c"}));
}

TEST_F(TasksPaneTest, SharedTasksNeverEnterTheOrderNorMove) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  s.setSharedTasks({{task("foreign"), {.listTitle = "S"}}});
  EXPECT_EQ(ids(s.sortedTasks()), (Ids{"a", "b", "foreign"}));
  EXPECT_EQ(root->globalOrder, (Ids{"a", "b"}));
  EXPECT_FALSE(s.dropOpenRow(2, 0));
  EXPECT_FALSE(s.dropOpenRow(0, 3));
  s.highlightedId = "foreign";
  key(ListKey::up, true);
  EXPECT_EQ(root->globalOrder, (Ids{"a", "b"}));
  EXPECT_EQ(changes, 0);
}

TEST_F(TasksPaneTest, DropsInRankModeRewriteTheOrderOnly) {
  root->children = {list("L", {task("a"), task("b")}), task("c")};
  auto& s = make();
  s.sortedTasks();
  EXPECT_TRUE(s.dropOpenRow(0, 3));  // a below c
  EXPECT_EQ(root->globalOrder, (Ids{"b", "c", "a"}));
  EXPECT_TRUE(s.dropOpenRow(2, 0));  // back to the top
  EXPECT_EQ(root->globalOrder, (Ids{"a", "b", "c"}));
  EXPECT_EQ(childIds(*root->children[0]), (Ids{"a", "b"}));
  EXPECT_EQ(changes, 2);
  // Out of bounds and onto itself are ignored.
  EXPECT_FALSE(s.dropOpenRow(5, 0));
  EXPECT_FALSE(s.dropOpenRow(0, 1));
  EXPECT_FALSE(s.dropOpenRow(0, 9));
}

TEST_F(TasksPaneTest, DropsInOtherModesMoveInsideTheListOnly) {
  root->children = {list("L", {task("a", {.dueAt = 1}), task("x"), task("b", {.dueAt = 2})}),
                    task("c", {.dueAt = 3})};
  root->globalOrder = {"c", "a", "x", "b"};
  auto& s = make();
  s.sortMode = TasksSortMode::dueDate;  // a, b, c, x
  EXPECT_TRUE(s.dropOpenRow(0, 2));     // a after b in its list
  EXPECT_EQ(childIds(*root->children[0]), (Ids{"x", "b", "a"}));
  // Lists at the end: the list's tasks swap slots, c keeps its place.
  EXPECT_EQ(root->globalOrder, (Ids{"c", "x", "b", "a"}));
  EXPECT_FALSE(s.dropOpenRow(0, 3));  // onto c of another list
  EXPECT_EQ(changes, 1);
}

TEST_F(TasksPaneTest, RankModeWithoutExplicitRankTakesNoReorders) {
  settings.setListsAtEnd(false);
  root->children = {task("a"), task("b")};
  auto& s = make();
  s.sortedTasks();
  EXPECT_FALSE(s.reorderEnabled());
  EXPECT_FALSE(s.dropOpenRow(0, 2));
  s.highlightedId = "a";
  key(ListKey::down, true);
  EXPECT_EQ(root->globalOrder, (Ids{"a", "b"}));
}

TEST_F(TasksPaneTest, ShiftArrowsStepThroughRankOrOverListsInTheTree) {
  root->children = {task("a"), list("L", {task("l1")}), task("b"), task("c")};
  auto& s = make();
  s.highlightedId = "a";
  key(ListKey::down, true);
  EXPECT_EQ(root->globalOrder, (Ids{"l1", "a", "b", "c"}));

  settings.setListsAtEnd(false);
  s.sortMode = TasksSortMode::taskName;
  key(ListKey::down, true);  // past the list to after b
  EXPECT_EQ(childIds(*root), (Ids{"L", "b", "a", "c"}));
  EXPECT_EQ(root->globalOrder, (Ids{"l1", "b", "a", "c"}));  // follows the tree
  s.highlightedId = "c";
  key(ListKey::down, true);  // the last task stays
  EXPECT_EQ(childIds(*root), (Ids{"L", "b", "a", "c"}));
}

// ---- keys and rights ----

TEST_F(TasksPaneTest, KeysReachTheScreenOnlyForTasksTheUserMayEdit) {
  root->children = {task("own"), task("watched", {.ownerTeamId = "obs"})};
  auto& s = make();
  s.setSharedTasks({{task("foreign"), {.listTitle = "S"}}});
  for (const char* id : {"own", "watched", "foreign"}) {
    s.highlightedId = id;
    key(ListKey::right, false, true);
    s.highlightedId = id;
    key(ListKey::del);
    s.highlightedId = id;
    key(ListKey::f5);
    s.highlightedId = id;
    key(ListKey::f2);
    s.renamingId.reset();
  }
  EXPECT_EQ(calls, (Ids{"done:own", "delete:own", "fav:own"}));
  s.highlightedId = "foreign";
  key(ListKey::enter);  // reading is fine
  EXPECT_EQ(calls.back(), "detail:foreign");
}

TEST_F(TasksPaneTest, ArrowsWalkOpenThenDoneAndEscapeUnwindsInOrder) {
  root->children = {task("a"), task("d", {.isDone = true}), task("b")};
  auto& s = make();
  key(ListKey::up);  // nothing highlighted: the last, a done one, though collapsed
  EXPECT_EQ(s.highlightedId, "d");
  key(ListKey::down);
  EXPECT_EQ(s.highlightedId, "d");
  s.highlightedId.reset();
  key(ListKey::down);
  EXPECT_EQ(s.highlightedId, "a");

  escUndo = true;
  key(ListKey::escape);
  EXPECT_EQ(s.highlightedId, "a");  // only the undo ran
  escUndo = false;
  s.setSearchOpen(true);
  s.setSearchQuery("x");
  key(ListKey::escape);
  EXPECT_FALSE(s.searchOpen);
  EXPECT_EQ(s.searchQuery, "");
  key(ListKey::escape);
  EXPECT_FALSE(s.highlightedId);
  key(ListKey::escape);
  EXPECT_EQ(calls, (Ids{"close"}));
}

// The arrow keys walk the last view's order instead of sorting again; these
// hold that walk to what a fresh sort gives after every kind of change.
class TasksPaneWalkTest : public TasksPaneTest {
 protected:
  // Down from no highlight, n times: the tasks passed.
  Ids walkDown(size_t n) {
    state->highlightedId.reset();
    Ids out;
    for (size_t i = 0; i < n && key(ListKey::down); ++i) out.push_back(state->highlightedId.value_or(""));
    return out;
  }
  static Ids shown(const TasksPaneView& v) {
    auto out = ids(v.open);
    for (const auto& id : ids(v.done)) out.push_back(id);
    return out;
  }
  // What a pane with no view built yet walks: the order sorted afresh.
  Ids freshWalk(size_t n) {
    const auto mode = state->sortMode;
    const bool favorites = state->favoritesOnly;
    auto& fresh = make();
    fresh.sortMode = mode;
    fresh.favoritesOnly = favorites;
    return walkDown(n);
  }
};

TEST_F(TasksPaneWalkTest, EverySortModeWalksTheShownRowsAndAsksNoRebuild) {
  root->children = {list("L", {task("m", {.isFavorite = true, .dueAt = 300}), task("a", {.dueAt = 100}),
                               task("z", {.isDone = true}), task("b", {.isFavorite = true, .dueAt = 200})}),
                    task("c")};
  unread = {{"b", 2}};
  for (int mode = 0; mode <= static_cast<int>(TasksSortMode::globalRank); ++mode) {
    auto& s = make();
    int rebuilds = 0, steps = 0;
    s.onStateChanged = [&] { ++rebuilds; };
    s.onHighlightChanged = [&] { ++steps; };
    s.sortMode = static_cast<TasksSortMode>(mode);
    const auto rows = shown(s.view());
    EXPECT_EQ(walkDown(6), (Ids{rows[0], rows[1], rows[2], rows[3], rows[4], rows[4]})) << mode;
    EXPECT_EQ(rows, freshWalk(5)) << mode;
    EXPECT_EQ(rows.back(), "z") << mode;  // done rows follow the open ones
    EXPECT_EQ(rebuilds, 0) << mode;
    EXPECT_EQ(steps, 6) << mode;
  }
}

TEST_F(TasksPaneWalkTest, TreeChangesAndReplacedTreesAreWalkedAtOnce) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  s.view();
  ASSERT_EQ(walkDown(2), (Ids{"a", "b"}));

  // Another pane added a task and completed one; the pane hears of it.
  root->children.insert(root->children.begin(), task("new"));
  root->children[1]->isDone = true;
  s.setRoot(root);
  EXPECT_EQ(walkDown(3), (Ids{"b", "new", "a"}));  // a new task joins the order at its end
  EXPECT_EQ(shown(s.view()), (Ids{"b", "new", "a"}));

  // A pull replaced the whole tree.
  auto pulled = makeEmptyRoot();
  pulled->children = {task("p"), task("q")};
  s.setRoot(pulled);
  EXPECT_EQ(walkDown(3), (Ids{"p", "q", "q"}));

  // A rename in the name order, through the pane's own rename.
  s.sortMode = TasksSortMode::taskName;
  s.view();
  ASSERT_TRUE(s.startRename("p"));
  ASSERT_TRUE(s.commitRename("zz"));
  EXPECT_EQ(walkDown(2), (Ids{"q", "p"}));
}

TEST_F(TasksPaneWalkTest, SortFilterAndSearchChangesAreWalkedAtOnce) {
  root->children = {task("c", {.isFavorite = true}), task("team", {.ownerTeamId = "mem"}), task("a"),
                    task("b", {.isFavorite = true})};
  auto& s = make();
  s.view();
  ASSERT_EQ(walkDown(4), (Ids{"c", "team", "a", "b"}));

  s.sortMode = TasksSortMode::taskName;  // set without a notice
  EXPECT_EQ(walkDown(4), (Ids{"a", "b", "c", "team"}));
  s.view();
  s.cycleSortMode();
  const auto walked = walkDown(4);
  EXPECT_EQ(walked, freshWalk(4));
  auto& t = make();
  t.view();
  t.toggleFavoritesOnly();
  EXPECT_EQ(walkDown(3), (Ids{"c", "b", "b"}));
  t.toggleFavoritesOnly();
  t.view();
  settings.setOwnerFilter(OwnerFilter::mine());  // the setting the header changes
  EXPECT_EQ(walkDown(3), (Ids{"c", "a", "b"}));

  // A view built with a search shows the matches; the keys walk every task
  // once the search closed.
  t.setSearchOpen(true);
  t.setSearchQuery("a");
  EXPECT_EQ(shown(t.view()), (Ids{"a"}));
  t.setSearchOpen(false);
  EXPECT_EQ(walkDown(3), (Ids{"c", "a", "b"}));
  EXPECT_EQ(shown(t.view()), (Ids{"c", "a", "b"}));
}

TEST_F(TasksPaneTest, TimerKeyStopsOnTheRunningTaskAndStartsElsewhere) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  running = "a";
  s.highlightedId = "a";
  key(ListKey::f4);
  EXPECT_FALSE(s.highlightedId);
  s.highlightedId = "b";
  key(ListKey::hash);
  EXPECT_EQ(s.highlightedId, "b");
  EXPECT_EQ(calls, (Ids{"stop", "start:b"}));
}

// A fake of the sharing service's two roads: it records what reached the
// owner's rows and answers when the test says so.
struct FakeSharedRoads {
  std::vector<std::string> sent;
  bool keeps = true;
  TasksPaneState::SharedRoads roads() {
    return {[this](const models::SharedTaskEntry& e) {
      const auto& t = *e.taskNode;
      sent.push_back(e.listMeta.ownerId + "/" + t.id + (t.isDone ? " done" : "") +
                     (t.isFavorite ? " star" : "") + " " + t.text);
      return keeps;
    }};
  }
};

TEST_F(TasksPaneTest, ContextSheetOffersOnlyWhatTheUserMayDoWithTheTask) {
  root->children = {task("own"), task("closed", {.isDone = true}), task("watched", {.ownerTeamId = "obs"}),
                    task("team", {.ownerTeamId = "mem"})};
  auto& s = make();
  // An editing member's team task: its sharing roads carry the done flag and
  // title, never an owner or assignee change.
  FakeSharedRoads roads;
  s.sharedRoads = roads.roads();
  s.setSharedTasks({{task("foreign"), {.listTitle = "S"}},
                    {task("member", {.ownerTeamId = "mem"}), {.ownerId = "owner", .listTitle = "M"}}});
  ASSERT_TRUE(s.canUseSharedRoads(*s.entryById("member")));
  s.timerAvailable = true;
  // The menu's own entries the registry shows, then the flags the features'
  // entries read (owner and assignee, recurrence, billable, mail).
  const ContextEntries own;
  auto offered = [&](const char* id) {
    const auto in = s.contextMenuInputs(*s.entryById(id));
    Ids out;
    for (const ContextEntry* e : own.shownFor(in)) out.push_back(e->id);
    const std::pair<bool, const char*> flags[] = {{in.showOwner, "+owner"},
                                                  {in.showAssignee, "+assignee"},
                                                  {in.hasRecurrence, "+recurrence"},
                                                  {in.hasBillable, "+billable"},
                                                  {in.mailAvailable, "+mail"}};
    for (const auto& [on, name] : flags)
      if (on) out.push_back(name);
    return out;
  };
  const Ids schedule{"+recurrence", "+billable"};
  auto with = [](Ids ids, const Ids& more) {
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
  };
  const Ids ownEntries{"timer", "done", "favorite", "notes", "move", "rename", "delete"};
  struct Case {
    const char* id;
    bool signedIn;
    Ids offered;
  };
  const Case cases[] = {
      {"own", true, with(ownEntries, with({"+owner"}, schedule))},
      {"team", true, with(ownEntries, with({"+owner", "+assignee"}, schedule))},
      // Signed out: no timer, recurrence or billable.
      {"own", false, {"done", "favorite", "notes", "move", "rename", "delete", "+owner"}},
      // A done task takes no timer.
      {"closed", true, with({"done", "favorite", "notes", "move", "rename", "delete", "+owner"}, schedule)},
      // Read-only: a team task the user only watches: notes only (the
      // schedule entries need an edit).
      {"watched", true, with({"notes"}, schedule)},
      // Tasks of lists shared with the user: their done flag and title go
      // back through the sharing roads.
      {"foreign", true, with({"done", "notes", "rename"}, schedule)},
      {"member", true, with({"done", "notes", "rename"}, schedule)},
  };
  for (const auto& c : cases) {
    s.userId = c.signedIn ? std::optional<std::string>("me") : std::nullopt;
    const auto entry = s.entryById(c.id);
    ASSERT_TRUE(entry) << c.id;
    const Ids got = offered(c.id);
    EXPECT_EQ(got, c.offered) << c.id << " " << c.signedIn;
    const auto in = s.contextMenuInputs(*entry);
    EXPECT_EQ(s.offersOwnerChange(*entry), in.canEdit && in.showOwner) << c.id;
  }
  s.timerAvailable = false;  // no timer service: no entry that would do nothing
  s.userId = "me";
  EXPECT_EQ(offered("own")[0], "done");

  // With mail: own tasks and a watched one offer it, another user's shared
  // task not; signed out, none.
  s.mailAvailable = [] { return true; };
  auto mailOf = [&](const char* id) { return s.contextMenuInputs(*s.entryById(id)).mailAvailable; };
  EXPECT_TRUE(mailOf("own"));
  EXPECT_TRUE(mailOf("watched"));
  EXPECT_FALSE(mailOf("foreign"));
  s.userId.reset();
  EXPECT_FALSE(mailOf("own"));
}

// ---- rename, focus, view ----

TEST_F(TasksPaneTest, RenameCommitsTrimmedTextAndCancelsBlankOrSame) {
  root->children = {task("a")};
  auto& s = make();
  for (const char* text : {"   ", "a", " a "}) {
    ASSERT_TRUE(s.startRename("a"));
    EXPECT_FALSE(s.commitRename(text));
    EXPECT_FALSE(s.renamingId);
  }
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(s.startRename("a"));
  EXPECT_TRUE(s.commitRename("  new name "));
  EXPECT_EQ(root->children[0]->text, "new name");
  EXPECT_EQ(changes, 1);
  s.setSharedTasks({{task("foreign"), {}}});
  EXPECT_FALSE(s.startRename("foreign"));
}

// Every change of a shared task shows at once and is kept for the owner's
// row in the same turn; one that could not be kept is put back.
TEST_F(TasksPaneTest, SharedTaskChangesAreKeptInTheirTurnAndPutBackWhenNotKept) {
  root->children = {task("own")};
  auto& s = make();
  FakeSharedRoads fake;
  s.sharedRoads = fake.roads();
  auto foreign = task("foreign");
  s.setSharedTasks({{foreign, {.ownerId = "owner", .listTitle = "S"}}});
  const auto entry = *s.entryById("foreign");
  ASSERT_TRUE(s.canUseSharedRoads(entry));

  ASSERT_TRUE(s.toggleDone(entry));
  EXPECT_TRUE(foreign->isDone);
  s.highlightedId = "foreign";
  key(ListKey::f5);  // the star takes the same road
  EXPECT_TRUE(foreign->isFavorite);
  ASSERT_TRUE(s.startRename("foreign"));
  EXPECT_TRUE(s.commitRename("  Taken "));
  EXPECT_EQ(foreign->text, "Taken");

  fake.keeps = false;  // nobody signed in, or the outbox failed
  s.highlightedId = "foreign";
  key(ListKey::right, false, true);  // Ctrl+Right
  EXPECT_TRUE(foreign->isDone) << "not kept: put back";
  ASSERT_TRUE(s.startRename("foreign"));
  EXPECT_FALSE(s.commitRename("Lost"));
  EXPECT_EQ(foreign->text, "Taken");

  // Delete and timer have no road to the owner: refused.
  for (ListKey k : {ListKey::del, ListKey::f4}) {
    s.highlightedId = "foreign";
    key(k);
  }
  EXPECT_FALSE(s.remove(entry));
  EXPECT_EQ(fake.sent, (Ids{"owner/foreign done foreign", "owner/foreign done star foreign",
                            "owner/foreign done star Taken", "owner/foreign star Taken",
                            "owner/foreign done star Lost"}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(changes, 0) << "the own tree is never saved for a shared task";
}

TEST_F(TasksPaneTest, FocusOnADoneTaskClosesSearchExpandsAndEstimatesItsOffset) {
  root->children = {task("a"), task("b"), task("d1", {.isDone = true}), task("d2", {.isDone = true})};
  auto& s = make();
  s.rowHeight = 10;
  std::vector<std::string> scrolled;
  s.scrollTo = [&](const std::string& id) { scrolled.push_back(id); };
  s.setSearchOpen(true);
  s.setSearchQuery("zzz");
  s.focusTask("d2");
  EXPECT_FALSE(s.searchOpen);
  EXPECT_TRUE(s.showDone);
  EXPECT_EQ(s.highlightedId, "d2");
  EXPECT_EQ(scrolled, (Ids{"d2"}));
  EXPECT_EQ(s.estimatedScrollOffset("d2"), 2 * 10 + 44 + 10);
  EXPECT_EQ(s.estimatedScrollOffset("b"), 10);
  s.focusTask("unknown");
  EXPECT_EQ(s.highlightedId, "d2");
  s.focusTask(std::nullopt);
  EXPECT_FALSE(s.highlightedId);
}

TEST_F(TasksPaneTest, RowColoursBlendPerListGroup) {
  const TaskEntry a{0xFF000000, 0xFF0000FF, "L", task("1")};
  const TaskEntry other{0xFF00FF00, 0xFF00FF00, "M", task("2")};
  const auto colors = openRowColors({a, other, a, a});
  EXPECT_EQ(colors[0], 0xFF000000u);
  EXPECT_EQ(colors[1], 0xFF00FF00u);
  EXPECT_EQ(colors[2], theme::lerpColor(0xFF000000, 0xFF0000FF, 0.5));
  EXPECT_EQ(colors[3], 0xFF0000FFu);
  EXPECT_EQ(openRowColors({other}), (std::vector<theme::Argb>{0xFF00FF00}));
}

}  // namespace
}  // namespace tamlo
