// The list page's key table, rename and reordering, on the state alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "list/todo_list_state.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/list_test_ports.h"
#include "support/run_loop.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {
namespace {

TodoNodePtr task(const std::string& id, bool done = false) {
  auto n = TodoNode::make(id, id, false);
  n->isDone = done;
  return n;
}
TodoNodePtr list(const std::string& id) {
  return TodoNode::make(id, id, true);
}

std::vector<std::string> ids(const std::vector<TodoNodePtr>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n ? n->id : "-");
  return out;
}

class ListKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { root = makeEmptyRoot(); }
  TodoListPageState& make(TodoNodePtr node = nullptr) {
    state = std::make_unique<TodoListPageState>(
        TodoListPageState::Inputs{node ? node : root, node ? root : nullptr, !node, [this] { ++changes; }},
        ListDependencies{settings, teams, clock, themeState, {}},
        lt.ports(teams, nullptr, /*withTimer=*/true), lt.navigator);
    auto& nav = *lt.navigator;
    nav.onOpenList = [this](TodoNodePtr n) { calls.push_back("open " + n->id); };
    nav.onOpenDetail = [this](TodoNodePtr n, theme::Argb) { calls.push_back("detail " + n->id); };
    nav.onGoBack = [this] {
      calls.push_back("back");
      return true;
    };
    nav.onShowPane = [this](int page) { calls.push_back("pane " + std::to_string(page)); };
    nav.onPickTheme = [this](TodoNodePtr n) { calls.push_back("theme " + n->id); };
    lt.tracker.onCall = [this](const std::string& call) { calls.push_back(call); };
    return *state;
  }
  bool key(ListKey k, bool shift = false, bool control = false, bool repeat = false) {
    return state->handleKey({k, shift, control, repeat});
  }
  std::string highlight() const { return state->highlightedId().value_or("-"); }

  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  TodoNodePtr root;
  test::ListTestPorts lt;
  std::unique_ptr<TodoListPageState> state;
  std::vector<std::string> calls;
  int changes = 0;
};

TEST_F(ListKeysTest, HighlightMovesByTheTable) {
  settings.setListsAtEnd(false);
  root->children = {task("a"), task("b"), task("c"), task("d", true)};
  struct Case {
    const char* from;  // "-": no highlight
    ListKey key;
    bool shift;
    const char* to;
  };
  const Case cases[] = {
      {"-", ListKey::down, false, "a"},
      {"a", ListKey::down, false, "b"},
      {"c", ListKey::down, false, "c"},
      {"-", ListKey::up, false, "c"},
      {"b", ListKey::up, false, "a"},
      {"a", ListKey::up, false, "a"},
      {"-", ListKey::tab, false, "a"},
      {"c", ListKey::tab, false, "a"},
      {"-", ListKey::tab, true, "c"},
      {"a", ListKey::tab, true, "c"},
      {"b", ListKey::tab, true, "a"},
      {"-", ListKey::right, false, "a"},
      {"c", ListKey::right, false, "c"},
      {"-", ListKey::left, false, "c"},
      {"a", ListKey::left, false, "a"},
      {"b", ListKey::right, true, "-"},
      {"b", ListKey::left, true, "-"},
      {"b", ListKey::escape, false, "-"},
      // Shift with the arrows moves a highlighted row; without one they pick as the plain arrows.
      {"-", ListKey::down, true, "a"},
      {"-", ListKey::up, true, "c"},
  };
  auto& s = make();
  for (const auto& c : cases) {
    s.setHighlightedId(std::string(c.from) == "-" ? std::nullopt : std::optional<std::string>(c.from));
    EXPECT_TRUE(key(c.key, c.shift)) << c.from;
    EXPECT_EQ(highlight(), c.to) << "from " << c.from << " key " << static_cast<int>(c.key) << " shift "
                                 << c.shift;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"pane 3", "pane 1"}));
  // Done rows join the sequence while they show.
  s.setShowDone(true);
  s.setHighlightedId("c");
  key(ListKey::down);
  EXPECT_EQ(highlight(), "d");
}

TEST_F(ListKeysTest, RepeatsAndKeysOutsideTheTableDoNothing) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  EXPECT_FALSE(key(ListKey::down, false, false, /*repeat=*/true));
  EXPECT_EQ(highlight(), "-");
  EXPECT_FALSE(key(ListKey::other));
  // Keys needing a highlight are used up without one.
  EXPECT_TRUE(key(ListKey::del));
  EXPECT_TRUE(key(ListKey::f2));
  EXPECT_FALSE(s.renamingId());
  EXPECT_EQ(root->children.size(), 2u);
  EXPECT_EQ(changes, 0);
}

TEST_F(ListKeysTest, ActionsOnTheHighlightedItem) {
  auto a = task("a");
  auto l = list("l");
  root->children = {a, l, task("done", true)};
  auto& s = make();
  s.setHighlightedId("a");
  key(ListKey::f5);
  EXPECT_TRUE(a->isFavorite);
  s.setHighlightedId("l");
  key(ListKey::f5);  // lists are no favourites
  EXPECT_FALSE(l->isFavorite);
  key(ListKey::hash);
  key(ListKey::enter);
  EXPECT_EQ(highlight(), "-");
  s.setHighlightedId("a");
  key(ListKey::enter);
  key(ListKey::f4);  // signed out: no timer
  test::changeSession(s, [](ListSession& x) {
    x.signedIn = x.profileLoaded = true;
    x.userId = "me";
  });
  key(ListKey::f4);
  EXPECT_EQ(calls, (std::vector<std::string>{"theme l", "open l", "detail a", "start a"}));

  key(ListKey::f3);
  testing::drainMainContext();
  EXPECT_TRUE(a->isDone);
  s.setShowDone(true);
  s.setHighlightedId("a");
  EXPECT_TRUE(key(ListKey::f3));  // already done: nothing
  EXPECT_TRUE(a->isDone);
  key(ListKey::left, false, /*control=*/true);
  testing::drainMainContext();
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"l", "done"}));
}

TEST_F(ListKeysTest, ReadOnlyItemsAndSharedPagesRefuseChanges) {
  auto observed = task("observed");
  observed->ownerTeamId = "team";
  root->children = {observed, task("mine")};
  auto& s = make();
  lt.canEditNode = [](const TodoNode&) { return false; };
  s.setHighlightedId("observed");
  for (ListKey k : {ListKey::del, ListKey::f3, ListKey::f5, ListKey::space, ListKey::f2}) key(k);
  key(ListKey::right, false, true);
  key(ListKey::down, true);
  testing::drainMainContext();
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"observed", "mine"}));
  EXPECT_FALSE(observed->isDone || observed->isFavorite || s.renamingId());
  EXPECT_EQ(changes, 0);
  key(ListKey::enter);  // opening needs no right
  EXPECT_EQ(calls, (std::vector<std::string>{"detail observed"}));

  // A read-only membership of a shared list: no edit, no delete road at all.
  test::changeSession(s, [](ListSession& x) { x.shared = {true, false, true}; });
  s.setHighlightedId("mine");
  key(ListKey::f5);
  key(ListKey::del);
  testing::drainMainContext();
  EXPECT_FALSE(root->children[1]->isFavorite);
  EXPECT_EQ(root->children.size(), 2u);
  test::changeSession(s, [](ListSession& x) { x.shared.canEdit = true; });
  EXPECT_FALSE(s.remove(root->children[1]));
  EXPECT_FALSE(s.swipeRights(*root->children[1]).left);
}

TEST_F(ListKeysTest, EscUndoesThenGoesBackThenClearsTheHighlight) {
  auto trip = list("trip");
  trip->children = {task("x"), task("y")};
  root->children = {trip};
  auto& s = make(trip);
  s.setHighlightedId("x");
  key(ListKey::f3);
  testing::drainMainContext();
  ASSERT_TRUE(trip->children[1]->isDone);
  key(ListKey::escape);  // the pending undo
  EXPECT_FALSE(trip->children[0]->isDone);
  EXPECT_TRUE(calls.empty());
  key(ListKey::escape);  // a sub-list page goes back
  EXPECT_EQ(calls, (std::vector<std::string>{"back"}));
  lt.navigator->onGoBack = [] { return false; };
  s.setHighlightedId("y");
  key(ListKey::escape);
  EXPECT_EQ(highlight(), "-");
}

TEST_F(ListKeysTest, RenameCommitsTrimmedCancelsBlankAndTabMovesOn) {
  root->children = {task("a"), task("b"), task("c")};
  auto& s = make();
  s.setHighlightedId("a");
  key(ListKey::f2);
  ASSERT_EQ(s.renamingId(), std::optional<std::string>("a"));
  EXPECT_FALSE(key(ListKey::down));  // the field has the keys
  s.commitRename("  Apples  ");
  EXPECT_EQ(root->children[0]->text, "Apples");
  EXPECT_FALSE(s.renamingId());
  EXPECT_EQ(changes, 1);

  s.startRename(root->children[1]);
  s.commitRename("   ");
  EXPECT_EQ(root->children[1]->text, "b");
  EXPECT_EQ(changes, 1);

  s.startRename(root->children[1]);
  s.renameTab("Bread", false);
  EXPECT_EQ(root->children[1]->text, "Bread");
  EXPECT_EQ(highlight(), "c");
  s.startRename(root->children[0]);
  s.renameTab("Apples", true);  // wraps to the last
  EXPECT_EQ(highlight(), "c");

  // An inline-inserted row named blank goes away again.
  ASSERT_TRUE(s.insertInlineAt(0));
  EXPECT_TRUE(s.pendingInlineId());
  s.cancelRename();
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HighlightScroll, LeavesEightPixelsToTheEdge) {
  EXPECT_EQ(highlightScrollTarget(100, 176, 150, 400), std::optional<double>(92));
  EXPECT_EQ(highlightScrollTarget(600, 676, 150, 400), std::optional<double>(284));
  EXPECT_EQ(highlightScrollTarget(200, 276, 150, 400), std::nullopt);
}

TEST_F(ListKeysTest, ShiftArrowsMoveWithinTheirSectionAndKeepTheGlobalOrderSlots) {
  settings.setListsAtEnd(true);
  auto other = list("other");
  other->children = {task("o1")};
  root->children = {task("a"), list("l1"), task("b"), list("l2"), task("c"), task("d", true), other};
  auto& s = make();
  s.recomputeGlobalOrderFromTree();
  root->globalOrder = {"c", "o1", "a", "b"};
  s.setHighlightedId("a");
  key(ListKey::down, true);
  // Children: the open tasks in their new order, then lists, hidden and done keep their slots.
  EXPECT_EQ(ids(s.undoneTasks()), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(highlight(), "a");
  // The page's tasks fill the places they held in the tasks pane; new ones go last.
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"b", "o1", "a", "c", "d"}));
  s.setHighlightedId("c");
  key(ListKey::down, true);  // a task never moves among the lists
  EXPECT_EQ(ids(s.undoneTasks()), (std::vector<std::string>{"b", "a", "c"}));
  s.setHighlightedId("l1");
  key(ListKey::down, true);
  EXPECT_EQ(ids(s.undoneLists()), (std::vector<std::string>{"l2", "l1", "other"}));
  key(ListKey::up, true);
  key(ListKey::up, true);  // nor a list among the tasks
  EXPECT_EQ(ids(s.undoneLists()), (std::vector<std::string>{"l1", "l2", "other"}));

  settings.setListsAtEnd(false);
  s.setHighlightedId("c");
  key(ListKey::up, true);
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"b", "c", "a", "l1", "l2", "other"}));
  // Mixed order: the tasks pane follows the tree.
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"b", "c", "a", "o1", "d"}));
}

TEST_F(ListKeysTest, MovingIntoAnotherListAbortsForANodeOutsideTheTree) {
  auto trip = list("trip");
  trip->children = {task("done", true)};
  auto a = task("a");
  root->children = {a, trip};
  auto& s = make();
  ASSERT_TRUE(s.moveItem(a, trip));
  EXPECT_EQ(ids(trip->children), (std::vector<std::string>{"a", "done"}));
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"trip"}));
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"a", "done"}));
  EXPECT_FALSE(s.moveItem(a, trip));  // already there

  auto foreign = task("foreign");  // another member's task: in no list of ours
  const int before = changes;
  EXPECT_FALSE(s.moveItem(foreign, trip));
  EXPECT_EQ(ids(trip->children), (std::vector<std::string>{"a", "done"}));
  EXPECT_EQ(changes, before);
}

TEST_F(ListKeysTest, ClearCompletedTrashesOnlyVisibleEditableDoneRows) {
  auto observed = task("observed", true);
  observed->ownerTeamId = "team";
  root->children = {task("a"), task("d1", true), observed, task("hidden", true)};
  auto& s = make();
  lt.canEditNode = [](const TodoNode&) { return false; };
  s.setShowDone(true);
  s.setSearchQuery("d1");
  const auto pill = s.clearable(s.rowSets());
  EXPECT_EQ(ids(pill), (std::vector<std::string>{"d1"}));
  ASSERT_TRUE(s.clearCompleted());
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"a", "observed", "hidden"}));
  s.setSearchQuery("");
  EXPECT_EQ(ids(s.clearable(s.rowSets())), (std::vector<std::string>{"hidden"}));
}

}  // namespace
}  // namespace tamlo
