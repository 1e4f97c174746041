// The templates pane's rules: where new items go, pulls and the hover gap,
// the key table over the model, moves among hidden rows, and removal with
// its undo (two removals; an undo after the trash pane restored the item).
#include "templates_pane/templates_pane_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/tree_builders.h"

namespace tamlo::templates_pane {
namespace {

using tamlo::testing::builders::childIds;
using tamlo::testing::builders::Ids;
using tamlo::testing::builders::list;
using tamlo::testing::builders::task;

class FakeMessenger : public SnackMessenger {
 public:
  void show(UndoSnackBar bar) override { shown.push_back(bar.message); }
  void removeAll() override { ++removed; }
  std::vector<std::string> shown;
  int removed = 0;
};

TEST(TemplatesInsertPosition, ListsAtEndKeepTasksBeforeLists) {
  const std::vector<TodoNodePtr> mixed{task("A"), task("B"), list("L"), list("M")};
  struct Case {
    bool isList, atBottom, atRoot, listsAtEnd;
    size_t want;
  };
  const std::vector<Case> cases{
      {false, true, false, true, 2},   // task at the bottom: between B and L
      {true, false, false, true, 2},   // list at the top: before L
      {true, true, false, true, 4},    // list at the bottom: after M
      {false, false, false, true, 0},  // task at the top: before A
      {false, true, false, false, 4},  // lists at the end off: kind does not count
      {true, false, false, false, 0}, {true, true, true, true, 4},  // the root: top or end only
      {true, false, true, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(insertPosition(mixed, c.isList, c.atBottom, c.atRoot, c.listsAtEnd), c.want)
        << c.isList << c.atBottom << c.atRoot << c.listsAtEnd;
  const std::vector<TodoNodePtr> listsOnly{list("L")}, tasksOnly{task("A")};
  EXPECT_EQ(insertPosition(listsOnly, false, true, false, true), 0u);  // no task: 0
  EXPECT_EQ(insertPosition(tasksOnly, true, false, false, true), 1u);  // no list: the end
}

TEST(TemplatesPull, OpensFrom55AndTheBandStopsAt42) {
  EXPECT_FALSE(pullOpens(54));
  EXPECT_TRUE(pullOpens(55));
  EXPECT_EQ(clampPull(140), 100);
  EXPECT_EQ(clampPull(-3), 0);
  EXPECT_NEAR(pullIndicatorHeight(42 / 0.45), 42, 1e-9);
  EXPECT_EQ(pullIndicatorHeight(100), 42);
  EXPECT_NEAR(pullIndicatorHeight(20), 9, 1e-9);
}

TEST(TemplatesAddRow, OnlyAFlingFasterThan150EitherWaySwitchesTheKind) {
  for (const auto& [velocity, switches] : std::vector<std::pair<double, bool>>{
           {150, false}, {-150, false}, {151, true}, {-151, true}, {0, false}})
    EXPECT_EQ(flingSwitchesKind(velocity), switches) << velocity;
}

TEST(TemplatesHover, GapsRoundToTheNearestAndStopBelowTheLastRow) {
  EXPECT_EQ(hoverInsertIndex(29, 400, 0, 3), 0);
  EXPECT_EQ(hoverInsertIndex(31, 400, 0, 3), 1);
  EXPECT_EQ(hoverInsertIndex(10, 400, 100, 3), 2);  // scrolled by 100
  EXPECT_EQ(hoverInsertIndex(196, 400, 0, 3), 3);   // within 16 px below
  EXPECT_EQ(hoverInsertIndex(197, 400, 0, 3), std::nullopt);
  EXPECT_EQ(hoverInsertIndex(-1, 400, 0, 3), std::nullopt);
  EXPECT_EQ(hoverInsertIndex(401, 400, 0, 30), std::nullopt);
  EXPECT_TRUE(hoverInsertsList({task("A"), list("L")}, 1, false, true));
  EXPECT_FALSE(hoverInsertsList({task("A"), list("L")}, 0, false, true));
  EXPECT_FALSE(hoverInsertsList({task("A"), list("L")}, 2, false, false));
  EXPECT_TRUE(hoverInsertsList({}, 0, true, false));
}

class TemplatesPaneStateTest : public ::testing::Test {
 protected:
  std::unique_ptr<TemplatesPaneState> make(TodoNodePtr shown = nullptr, bool isPanel = true) {
    TemplatesPaneInputs in;
    in.templatesRoot = root;
    in.shown = shown ? shown : root;
    in.isPanel = isPanel;
    in.canEdit = [this](const TodoNode& n) { return n.ownerTeamId != "observed"; };
    in.canEditOwnedBy = [](const std::optional<std::string>& t) { return t != "observed"; };
    in.listsAtEnd = [this] { return listsAtEnd; };
    in.lastOwnerTeamId = [this] { return lastTeam; };
    in.ownerFilter = [this] { return filter; };
    in.removedText = [](const std::string& t) { return "\"" + t + "\" deleted"; };
    in.undoLabel = "Undo";
    TemplatesPaneHooks hooks;
    hooks.onChanged = [this] { ++changes; };
    hooks.onEscUndo = [this] { return listUndo && (listUndo = false, true); };
    hooks.onClose = [this] { ++closes; };
    hooks.onNavLeft = [this] { log.push_back("left"); };
    hooks.onNavRight = [this] { log.push_back("right"); };
    hooks.openSubList = [this](TodoNodePtr n) { log.push_back("open " + n->id); };
    hooks.askRemove = [this](TodoNodePtr n) {
      log.push_back("ask " + n->id + " " + std::to_string(n->children.size()));
    };
    hooks.pickColor = [this](TodoNodePtr n) { log.push_back("color " + n->id); };
    return std::make_unique<TemplatesPaneState>(in, hooks, clock, messenger);
  }
  static ListKeyEvent key(ListKey k, bool shift = false, bool control = false) { return {k, shift, control}; }

  TodoNodePtr root = list("templates-root");
  platform::FakeClock clock;
  std::shared_ptr<FakeMessenger> messenger = std::make_shared<FakeMessenger>();
  bool listsAtEnd = true;
  std::optional<std::string> lastTeam;
  OwnerFilter filter = OwnerFilter::all();
  int changes = 0, closes = 0;
  bool listUndo = false;
  std::vector<std::string> log;
};

TEST_F(TemplatesPaneStateTest, EscapeRunsOwnUndoThenListUndoThenClosesRowsThenLeaves) {
  root->children = {list("A"), list("B")};
  auto s = make();
  s->handleKey(key(ListKey::down));
  s->remove(root->children[0]);
  listUndo = true;
  s->handleKey(key(ListKey::escape));  // the pane's own undo first
  EXPECT_EQ(childIds(*root), (Ids{"A", "B"}));
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_TRUE(s->highlightedId());  // and nothing else
  s->handleKey(key(ListKey::escape));
  EXPECT_FALSE(listUndo);
  EXPECT_TRUE(s->highlightedId());
  s->openAddRow(false);
  s->setAddColor(5, std::nullopt, std::nullopt);
  s->handleKey(key(ListKey::escape));
  EXPECT_FALSE(s->adding());
  EXPECT_EQ(s->addRow().themeIndex, 5);  // Esc keeps the colour
  s->startRename(root->children[1]);
  s->handleKey(key(ListKey::escape));
  EXPECT_FALSE(s->renamingId());
  s->handleKey(key(ListKey::escape));
  EXPECT_FALSE(s->highlightedId());
  EXPECT_EQ(closes, 0);
  s->handleKey(key(ListKey::escape));
  EXPECT_EQ(closes, 1);
}

TEST_F(TemplatesPaneStateTest, ArrowsWalkAndShiftMovesWithoutPassingTheEnds) {
  auto s = make();
  s->handleKey(key(ListKey::down));  // no rows: nothing
  EXPECT_FALSE(s->highlightedId());
  root->children = {list("A"), list("B"), list("C")};
  s->handleKey(key(ListKey::up));
  EXPECT_EQ(s->highlightedId(), "C");
  s->handleKey(key(ListKey::down));
  EXPECT_EQ(s->highlightedId(), "C");  // stays on the last
  s->handleKey(key(ListKey::down, true));
  EXPECT_EQ(changes, 0);  // Shift+down on the last changes nothing
  s->handleKey(key(ListKey::up, true));
  EXPECT_EQ(childIds(*root), (Ids{"A", "C", "B"}));
  EXPECT_EQ(changes, 1);
  s->highlight("A");
  s->handleKey(key(ListKey::up, true));
  EXPECT_EQ(changes, 1);
  s->handleKey(key(ListKey::right, false, true));  // Ctrl+right only moves the highlight
  EXPECT_EQ(s->highlightedId(), "C");
  s->handleKey(key(ListKey::left, true, true));  // Shift wins over Ctrl
  s->handleKey(key(ListKey::right, true));
  EXPECT_EQ(log, (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(childIds(*root), (Ids{"A", "C", "B"}));
}

TEST_F(TemplatesPaneStateTest, RowKeysActOnTheHighlightedNode) {
  auto full = list("Full", {task("x"), task("y"), task("z")});
  root->children = {full, list("Empty")};
  auto s = make();
  s->handleKey(key(ListKey::down));
  s->handleKey(key(ListKey::del));  // a list with children asks, naming its count
  EXPECT_EQ(log.back(), "ask Full 3");
  EXPECT_EQ(root->children.size(), 2u);
  s->handleKey(key(ListKey::hash));
  EXPECT_EQ(log.back(), "color Full");
  s->handleKey(key(ListKey::f4));
  EXPECT_EQ(log.back(), "color Full");
  s->handleKey(key(ListKey::enter));
  EXPECT_EQ(log.back(), "open Full");
  EXPECT_FALSE(s->highlightedId());
  s->handleKey(key(ListKey::up));
  s->handleKey(key(ListKey::left, false, true));  // Ctrl+left: an empty list goes at once
  EXPECT_EQ(childIds(*root), (Ids{"Full"}));
  EXPECT_FALSE(s->highlightedId());
  EXPECT_TRUE(s->undoPending());

  auto sub = make(full, false);
  sub->handleKey(key(ListKey::down));
  sub->handleKey(key(ListKey::enter));  // a task does not open
  sub->handleKey(key(ListKey::f5));
  EXPECT_TRUE(full->children[0]->isFavorite);
  sub->handleKey(key(ListKey::f2));
  EXPECT_EQ(sub->renamingId(), "x");
  sub->handleKey(key(ListKey::plus));  // renaming: no add row
  EXPECT_FALSE(sub->adding());
  sub->cancelRename();
  sub->handleKey(key(ListKey::plus));
  EXPECT_TRUE(sub->adding());
  EXPECT_FALSE(sub->addRow().atBottom);
  sub->handleKey(key(ListKey::del));  // the add row is open: rows keys rest
  EXPECT_EQ(full->children.size(), 3u);
}

// An observer's template is changed by no road: keys, taps and drags alike.
TEST_F(TemplatesPaneStateTest, ObserversTemplatesRefuseEveryKeyAndDrag) {
  auto mine = list("mine");
  auto locked = list("locked", {task("t", {.ownerTeamId = "observed"})});
  locked->ownerTeamId = "observed";
  root->children = {mine, locked};
  auto s = make();
  s->highlight("locked");
  for (auto k : {ListKey::del, ListKey::f2, ListKey::space, ListKey::hash, ListKey::f4}) s->handleKey(key(k));
  s->handleKey(key(ListKey::up, true));
  s->dropVisible(1, 0);
  s->scheduleRename(locked);
  clock.advance(kRenameDelayMs);
  EXPECT_EQ(childIds(*root), (Ids{"mine", "locked"}));
  EXPECT_FALSE(s->renamingId());
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(log.empty());
  auto sub = make(locked, false);
  sub->highlight("t");
  sub->handleKey(key(ListKey::f5));
  EXPECT_FALSE(locked->children[0]->isFavorite);
}

// Inside an observed team's list no road adds an item: the key, the add
// button, a pull and the hover line all leave the list as it was. Inside an
// editable team list the hover line's item is the team's.
TEST_F(TemplatesPaneStateTest, NoRoadAddsIntoAListTheUserMayNotEdit) {
  auto locked = list("locked", {task("t", {.ownerTeamId = "observed"})});
  locked->ownerTeamId = "observed";
  auto shared = list("shared");
  shared->ownerTeamId = "team";
  root->children = {locked, shared};
  auto sub = make(locked, false);
  EXPECT_FALSE(sub->canAddHere());
  sub->handleKey(key(ListKey::plus));
  EXPECT_FALSE(sub->adding());
  sub->openAddRow(true);
  EXPECT_FALSE(sub->adding());
  locked->ownerTeamId.reset();  // a row left open from before the role changed
  sub->openAddRow(true);
  ASSERT_TRUE(sub->adding());
  locked->ownerTeamId = "observed";
  EXPECT_EQ(sub->commitAdd("sneaked in"), nullptr);
  EXPECT_FALSE(sub->adding());
  sub->overscroll(-80);
  sub->finishPull();
  EXPECT_FALSE(sub->adding());
  EXPECT_EQ(sub->insertAt(0), nullptr);
  EXPECT_EQ(childIds(*locked), (Ids{"t"}));
  EXPECT_EQ(changes, 0);

  auto editable = make(shared, false);
  ASSERT_TRUE(editable->canAddHere());
  auto inserted = editable->insertAt(0);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->ownerTeamId, "team");
  EXPECT_FALSE(inserted->ownerIsExplicit);
  EXPECT_TRUE(make()->canAddHere());  // the root: a new template stays private when observed
}

TEST_F(TemplatesPaneStateTest, DragsMoveOnlyAmongVisibleRows) {
  auto hiddenA = list("A"), hiddenC = list("C");
  hiddenA->ownerTeamId = "team";
  hiddenC->ownerTeamId = "team";
  root->children = {hiddenA, list("B"), hiddenC, list("D"), list("E")};
  filter = OwnerFilter::parse("@mine");
  auto s = make();
  ASSERT_EQ(s->visibleItems().size(), 3u);
  s->dropVisible(2, 0);  // E to the first visible place
  EXPECT_EQ(childIds(*root), (Ids{"A", "E", "C", "B", "D"}));
  s->dropVisible(0, 2);  // and back down to the last
  EXPECT_EQ(childIds(*root), (Ids{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(changes, 2);
  s->openAddRow(false);
  s->dropVisible(0, 2);  // the add row is open: drops are ignored
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(s->addRowDisplayIndex(), 0u);
  s->openAddRow(true);
  EXPECT_EQ(s->addRowDisplayIndex(), 3u);  // after the visible rows
}

TEST_F(TemplatesPaneStateTest, TwoRemovalsLeaveOnlyTheSecondUndoAndTheFirstTimerAlone) {
  root->children = {list("A"), list("B"), list("C")};
  auto s = make();
  s->remove(root->children[0]);
  clock.advance(3000);
  s->remove(root->children[0]);  // B, first now
  EXPECT_EQ(messenger->shown, (std::vector<std::string>{"\"A\" deleted", "\"B\" deleted"}));
  clock.advance(1500);  // the first window ended: the second stays
  EXPECT_TRUE(s->undoPending());
  EXPECT_TRUE(s->tryEscUndo());
  EXPECT_EQ(childIds(*root), (Ids{"B", "C"}));
  ASSERT_EQ(root->trashBin.size(), 1u);
  EXPECT_EQ(root->trashBin[0].node->id, "A");
  EXPECT_FALSE(s->tryEscUndo());
  s->remove(root->children[0]);
  clock.advance(kUndoWindowMs);  // the window closes: the entry stays in the trash
  EXPECT_FALSE(s->undoPending());
  EXPECT_EQ(root->trashBin.size(), 2u);
}

TEST_F(TemplatesPaneStateTest, UndoAfterTheTrashPaneRestoredDoesNotDuplicate) {
  root->children = {list("A"), list("B")};
  auto s = make();
  auto a = root->children[0];
  s->remove(a);
  // The trash pane restores it meanwhile (its entry leaves the trash).
  root->trashBin.clear();
  root->children.insert(root->children.begin(), a);
  EXPECT_TRUE(s->tryEscUndo());
  EXPECT_EQ(childIds(*root), (Ids{"A", "B"}));
}

TEST_F(TemplatesPaneStateTest, AddingTakesOwnerKindAndColourByPlace) {
  lastTeam = "team";
  auto s = make();
  s->openAddRow(false);
  s->setAddColor(4, std::nullopt, std::nullopt);
  EXPECT_FALSE(s->commitAdd("   "));  // blank: closes, keeps spaces and colour
  EXPECT_FALSE(s->adding());
  EXPECT_EQ(s->addRow().text, "   ");
  EXPECT_EQ(s->addRow().themeIndex, 4);
  auto made = s->commitAdd(" Weekly ");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->isList);
  EXPECT_EQ(made->text, "Weekly");
  EXPECT_EQ(made->themeIndex, 4);
  EXPECT_EQ(made->ownerTeamId, "team");
  EXPECT_TRUE(made->ownerIsExplicit);
  EXPECT_EQ(s->addRow().themeIndex, 0);
  lastTeam = "observed";  // not editable: private
  EXPECT_FALSE(s->commitAdd("Other")->ownerTeamId);

  auto sub = make(made, false);
  sub->openAddRow(true);
  auto child = sub->commitAdd("step");
  EXPECT_FALSE(child->isList);
  EXPECT_EQ(child->ownerTeamId, "team");
  EXPECT_FALSE(child->ownerIsExplicit);
  EXPECT_EQ(child->themeIndex, 0);
  auto hovered = s->insertAt(1);  // the root's hover line: a plain private list
  EXPECT_TRUE(hovered->isList);
  EXPECT_FALSE(hovered->ownerTeamId);
  EXPECT_EQ(s->renamingId(), hovered->id);
  s->commitRename(hovered, "  ");  // empty stays empty
  EXPECT_EQ(hovered->text, "");
  EXPECT_FALSE(s->renamingId());
}

TEST_F(TemplatesPaneStateTest, PullsOpenTheAddRowAndTitleTapsRenameOnce) {
  auto s = make();
  s->setPulls(54, 0);
  s->finishPull();
  EXPECT_FALSE(s->adding());
  s->setPulls(0, 55);
  s->finishPull();
  EXPECT_TRUE(s->adding());
  EXPECT_TRUE(s->addRow().atBottom);
  EXPECT_EQ(s->bottomPull(), 0);

  auto shown = list("L");
  auto page = make(shown, false);
  page->scheduleRename(shown);
  clock.advance(400);
  page->scheduleRename(shown);  // a second tap starts the wait again
  clock.advance(599);
  EXPECT_FALSE(page->renamingId());
  clock.advance(1);
  EXPECT_EQ(page->renamingId(), "L");
}

// Wheel steps past an end add up to a pull; its end opens the add row from 55.
TEST_F(TemplatesPaneStateTest, WheelOverscrollAddsUpToAPullThatOpensFrom55) {
  struct Case {
    std::vector<double> steps;
    bool opens, atBottom;
  };
  const std::vector<Case> cases{
      {{-54}, false, false},  {{-55}, true, false},      {{-30, -25}, true, false}, {{54}, false, false},
      {{30, 25}, true, true}, {{-40, 50}, false, false},  // each end keeps its own pull
  };
  for (const auto& c : cases) {
    auto s = make();
    for (double v : c.steps) s->overscroll(v);
    s->finishPull();
    EXPECT_EQ(s->adding(), c.opens) << ::testing::PrintToString(c.steps);
    if (c.opens) {
      EXPECT_EQ(s->addRow().atBottom, c.atBottom);
    }
    EXPECT_EQ(s->topPull() + s->bottomPull(), 0);
  }
  // A row drag or the open add row drops the pull and records none.
  auto s = make();
  s->overscroll(-60);
  s->setReorderDragActive(true);
  s->overscroll(-60);
  EXPECT_EQ(s->topPull(), 0);
  s->setReorderDragActive(false);
  s->openAddRow(false);
  s->overscroll(200);
  EXPECT_EQ(s->bottomPull(), 0);
}

}  // namespace
}  // namespace tamlo::templates_pane
