#include "list/todo_list_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/list_test_ports.h"
#include "support/run_loop.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "tree/recurrence.h"
#include "tree/todo_tree_ops.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {
namespace {

class FakeMessenger : public SnackMessenger {
 public:
  void show(UndoSnackBar bar) override { shown.push_back(std::move(bar)); }
  void removeAll() override {
    auto closing = std::move(shown);
    shown.clear();
    for (auto& bar : closing) {
      if (bar.onClosed) bar.onClosed();
    }
  }
  void pressAction() {
    UndoSnackBar bar = shown.back();
    shown.pop_back();
    if (bar.onAction) bar.onAction();
    if (bar.onClosed) bar.onClosed();
  }
  std::vector<UndoSnackBar> shown;
};

TodoNodePtr task(const std::string& id, bool done = false) {
  auto n = TodoNode::make(id, id, false);
  n->isDone = done;
  return n;
}
TodoNodePtr list(const std::string& id, bool done = false) {
  auto n = TodoNode::make(id, id, true);
  n->isDone = done;
  return n;
}

std::vector<std::string> ids(const std::vector<TodoNodePtr>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n->id);
  return out;
}

class ListStateTest : public ::testing::Test {
 protected:
  void SetUp() override { root = makeEmptyRoot(); }
  void TearDown() override { state.reset(); }
  TodoListPageState& make(TodoNodePtr node = nullptr, bool isRoot = true, bool withTimer = false) {
    state = std::make_unique<TodoListPageState>(
        TodoListPageState::Inputs{node ? node : root, isRoot ? nullptr : root, isRoot, [this] { ++changes; }},
        ListDependencies{*settingsPtr, teams, *clock, themeState, {}}, lt.ports(teams, messenger, withTimer),
        lt.navigator);
    return *state;
  }
  std::vector<std::string> childIds(const TodoNodePtr& n) { return ids(n->children); }
  std::vector<ListRowKind> kinds() {
    std::vector<ListRowKind> out;
    for (const auto& r : state->rows()) out.push_back(r.kind);
    return out;
  }

  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::shared_ptr<FakeMessenger> messenger = std::make_shared<FakeMessenger>();
  test::ListTestPorts lt;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  SettingsService* settingsPtr = &settings;
  theme::ThemeState themeState{settings};
  TodoNodePtr root;
  std::unique_ptr<TodoListPageState> state;
  int changes = 0;
};

// ---- rows ----

TEST_F(ListStateTest, ListsAtEndPutsTasksThenDividerThenListsWithShiftedSlots) {
  root->children = {list("L"), task("A"), task("B"), task("D", true)};
  auto& s = make();
  using K = ListRowKind;
  EXPECT_EQ(kinds(), (std::vector<K>{K::openTask, K::openTask, K::divider, K::openList, K::showDone}));
  auto rows = s.rows();
  EXPECT_EQ(rows[0].slot, 1);
  EXPECT_EQ(rows[1].slot, 2);
  EXPECT_EQ(rows[3].slot, 3);

  s.openAddRow(false);
  rows = s.rows();
  ASSERT_EQ(rows[0].kind, K::addRow);
  EXPECT_EQ(rows[1].slot, 2);
  EXPECT_EQ(rows[4].node->id, "L");
  EXPECT_EQ(rows[4].slot, 4);
  EXPECT_EQ(s.colorForNode(*root->children[0]), s.slotColor(4));
  EXPECT_EQ(s.colorForNode(*root->children[3]), s.doneColor());

  s.setShowDone(true);
  rows = s.rows();
  EXPECT_EQ(rows[rows.size() - 2].key, "done_D");
  EXPECT_EQ(rows.back().kind, K::clearPill);
}

TEST_F(ListStateTest, TheSharedSectionFollowsTheDoneRowsAndPrecedesThePill) {
  using K = ListRowKind;
  struct Case {
    bool withDone, showDone;
    double height;  // 0: nothing shared
    std::vector<K> kinds;
  };
  const std::vector<Case> cases = {
      {true, false, 0, {K::openTask, K::showDone}},
      {true, false, 180, {K::openTask, K::showDone, K::sharedSection}},
      {true, true, 180, {K::openTask, K::showDone, K::doneRow, K::sharedSection, K::clearPill}},
      {false, true, 180, {K::openTask, K::sharedSection}},
  };
  for (const auto& c : cases) {
    root->children = {task("A")};
    if (c.withDone) root->children.push_back(task("D", true));
    auto& s = make();
    s.setShowDone(c.showDone);
    s.setAppearance({.sharedSectionHeight = c.height});
    EXPECT_EQ(kinds(), c.kinds) << c.withDone << c.showDone << c.height;
    for (const auto& r : s.rows()) {
      if (r.kind == K::sharedSection) {
        EXPECT_EQ(r.height, c.height);
      }
    }
  }
}

TEST_F(ListStateTest, ListsMixedWhenSettingOff) {
  settingsPtr->setListsAtEnd(false);
  root->children = {list("L"), task("A"), task("B")};
  auto& s = make();
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"L", "A", "B"}));
  using K = ListRowKind;
  EXPECT_EQ(kinds(), (std::vector<K>{K::openList, K::openTask, K::openTask}));
}

TEST_F(ListStateTest, FavouritesAndSearchFilters) {
  auto fav = task("fav");
  fav->isFavorite = true;
  auto doneFavList = list("dfl", true);
  doneFavList->isFavorite = true;
  root->children = {list("L"), task("plain"), fav, list("dl", true), doneFavList};
  auto& s = make();
  s.toggleFavoritesOnly();
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"fav", "L"}));
  EXPECT_EQ(ids(s.done()), (std::vector<std::string>{"dfl"}));
  s.toggleFavoritesOnly();
  s.setSearchQuery("  PLA ");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"plain"}));
}

TEST_F(ListStateTest, OwnerFilterOnlyOnTheRoot) {
  auto teamTask = task("team");
  teamTask->ownerTeamId = "t1";
  auto sub = list("sub");
  sub->children = {task("own"), TodoNode::make("team2", "team2", false)};
  sub->children[1]->ownerTeamId = "t1";
  root->children = {task("own0"), teamTask, sub};
  settingsPtr->setOwnerFilter(OwnerFilter::mine());
  auto& s = make();
  EXPECT_EQ(ids(s.filteredItems()), (std::vector<std::string>{"own0", "sub"}));
  auto& pushed = make(sub, false);
  EXPECT_EQ(ids(pushed.filteredItems()), (std::vector<std::string>{"own", "team2"}));
}

TEST_F(ListStateTest, SlotColourRunsTopToBottomAndDarkensOnTheRoot) {
  root->children = {task("A"), task("B")};
  auto& s = make();
  const auto pair = s.resolvedTheme();
  EXPECT_EQ(s.slotColor(0), pair.top);
  EXPECT_EQ(s.slotColor(s.totalSlots() - 1), theme::lerpColor(pair.bottom, 0xFF000000, 0.3));
}

// ---- axis ----

TEST_F(ListStateTest, ToggleTargetsFromEveryPage) {
  auto& s = make();
  struct Case {
    int page, left, right;
  };
  for (const Case c : {Case{2, 1, 3}, Case{3, 2, 2}, Case{1, 2, 2}, Case{4, 3, 2}, Case{0, 2, 1}}) {
    s.setAxisPos(c.page);
    EXPECT_EQ(s.pageIndex(), c.page);
    EXPECT_EQ(s.toggleLeftTarget(), c.left) << c.page;
    EXPECT_EQ(s.toggleRightTarget(), c.right) << c.page;
  }
}

TEST_F(ListStateTest, SwipesSettleByShareAndVelocity) {
  auto& s = make();
  s.onSwipeDragUpdate(-250, 1000);
  EXPECT_DOUBLE_EQ(s.axisPos(), 2.25);
  EXPECT_EQ(s.onSwipeDragEnd(-100).page, 2);
  s.setAxisPos(2);
  s.onSwipeDragUpdate(-250, 1000);
  EXPECT_EQ(s.onSwipeDragEnd(-301).page, 3);
  s.setAxisPos(2);
  s.onSwipeDragUpdate(450, 1000);
  EXPECT_EQ(s.onSwipeDragEnd(0).page, 1);

  s.setAxisPos(2);
  s.openAddRow(false);
  s.onSwipeDragUpdate(-400, 1000);
  EXPECT_DOUBLE_EQ(s.axisPos(), 2);
  EXPECT_FALSE(s.onSwipeDragEnd(-1000).page);
}

TEST_F(ListStateTest, ListPaneTakesInputUntilASidePaneCoversHalf) {
  auto& s = make();
  // Along the axis: the list pane yields once the pane coming in passes half.
  const std::pair<double, bool> positions[] = {{0, false},   {1, false}, {1.4, false}, {1.5, true},
                                               {1.6, true},  {2, true},  {2.4, true},  {2.5, true},
                                               {2.6, false}, {3, false}, {3.6, false}, {4, false}};
  for (const auto& [position, takes] : positions) {
    s.setAxisPos(position);
    EXPECT_EQ(s.listPaneTakesInput(), takes) << "axis " << position;
  }
  // Each of the four factors on its own.
  // The far panes stay open only with the pane in front a little open too.
  for (int factor = 0; factor < 4; ++factor) {
    const auto reveal = [&s, factor](double value) {
      std::array<double, 4> v{};
      v[factor] = value;
      if (factor == 0) v[1] = 0.1;
      if (factor == 3) v[2] = 0.1;
      s.setRevealFactors(v[0], v[1], v[2], v[3]);
    };
    reveal(0.5);
    EXPECT_TRUE(s.listPaneTakesInput()) << factor;
    reveal(0.51);
    EXPECT_FALSE(s.listPaneTakesInput()) << factor;
  }
}

TEST_F(ListStateTest, FarPanesCloseWithThePaneInFront) {
  auto& s = make();
  s.setAxisPos(4);
  s.setRevealFactors(0, 0, 0, 1);
  EXPECT_EQ(s.revealOf(PageAxis::kTimes), 0);
  s.setRevealFactors(1, 0, 0, 0);
  EXPECT_EQ(s.revealOf(PageAxis::kTrash), 0);
}

TEST_F(ListStateTest, PushedInstanceGoesBackPastAQuarter) {
  auto sub = list("sub");
  root->children = {sub};
  auto& s = make(sub, false);
  s.onSwipeDragUpdate(260, 1000);
  EXPECT_TRUE(s.onSwipeDragEnd(0).goBack);
  s.onSwipeDragUpdate(200, 1000);
  EXPECT_FALSE(s.onSwipeDragEnd(100).goBack);
  s.onSwipeDragUpdate(200, 1000);
  EXPECT_TRUE(s.onSwipeDragEnd(301).goBack);
}

// ---- adding ----

TEST_F(ListStateTest, InsertPositionsFollowTheSettings) {
  struct Case {
    bool listsAtEnd, asList, atBottom;
    std::vector<TodoNodePtr> children;
    std::string expectedBefore;  // id of the child the new one lands before; "" = end
  };
  std::vector<Case> cases = {
      {false, false, true, {task("a"), list("l"), task("d", true)}, "d"},
      {false, false, false, {task("a"), task("d", true)}, "a"},
      {true, false, true, {list("l"), task("d", true)}, "l"},  // no open task: index 0
      {true, false, true, {task("a"), list("l"), task("d", true)}, "l"},
      {true, true, false, {task("a"), task("d", true)}, "d"},
      {true, true, false, {task("a")}, ""},
      {true, true, true, {list("l1"), task("a"), list("l2"), task("d", true)}, "d"},
      {true, true, false, {task("a"), list("l1"), task("d", true)}, "l1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    settingsPtr->setListsAtEnd(c.listsAtEnd);
    root = makeEmptyRoot();
    root->children = c.children;
    auto& s = make();
    s.openAddRow(c.atBottom);
    s.setAddAsList(c.asList);
    auto created = s.commit("  new  ");
    ASSERT_TRUE(created) << i;
    EXPECT_EQ(created->text, "new");
    EXPECT_EQ(created->isList, c.asList);
    auto& kids = root->children;
    auto at = std::find(kids.begin(), kids.end(), created) - kids.begin();
    const std::string next = at + 1 < static_cast<long>(kids.size()) ? kids[at + 1]->id : "";
    EXPECT_EQ(next, c.expectedBefore) << "case " << i;
    EXPECT_EQ(s.highlightedId(), created->id);
    EXPECT_FALSE(s.addRowOpen());
  }
}

TEST_F(ListStateTest, BlankTitleOnlyClosesTheRow) {
  auto& s = make();
  s.openAddRow(true);
  EXPECT_FALSE(s.commit("   "));
  EXPECT_TRUE(root->children.empty());
  EXPECT_FALSE(s.addRowOpen());
  EXPECT_EQ(changes, 0);
}

TEST_F(ListStateTest, InlineSlots) {
  auto& s = make();
  EXPECT_EQ(s.inlineSlotFor(false, true), 0);  // no open task
  root->children = {task("a")};
  EXPECT_EQ(s.inlineSlotFor(false, true), 1);
  EXPECT_EQ(s.inlineSlotFor(true, false), 1);
  EXPECT_EQ(s.inlineSlotFor(true, true), 1);
  root->children.push_back(list("l"));
  EXPECT_EQ(s.inlineSlotFor(true, true), 2);
  settingsPtr->setListsAtEnd(false);
  EXPECT_EQ(s.inlineSlotFor(true, true), 2);
  EXPECT_EQ(s.inlineSlotFor(false, false), 0);
}

TEST_F(ListStateTest, OwnerInheritance) {
  settingsPtr->setLastOwnerTeamId(std::string("t1"));
  auto& s = make();
  lt.canEditOwnedBy = [](const std::string& team) { return team == "t1"; };
  auto n = s.commit("x");
  EXPECT_EQ(n->ownerTeamId, std::optional<std::string>("t1"));
  EXPECT_TRUE(n->ownerIsExplicit);
  lt.canEditOwnedBy = [](const std::string&) { return false; };
  EXPECT_FALSE(s.commit("y")->ownerTeamId);

  auto sub = list("sub");
  sub->ownerTeamId = "t2";
  sub->themeIndex = 5;
  sub->customColorTop = 0xFF112233;
  root->children.push_back(sub);
  auto& p = make(sub, false);
  p.setAddAsList(true);
  auto l = p.commit("child list");
  EXPECT_EQ(l->ownerTeamId, std::optional<std::string>("t2"));
  EXPECT_FALSE(l->ownerIsExplicit);
  EXPECT_EQ(l->themeIndex, 5);
  EXPECT_EQ(l->customColorTop, std::optional<uint32_t>(0xFF112233));

  auto& r = make();
  r.setAddAsList(true);
  for (int i = 0; i < 20; ++i) {
    auto rl = r.commit("root list");
    EXPECT_GE(rl->themeIndex, 0);
    EXPECT_LT(rl->themeIndex, 18);
    EXPECT_FALSE(rl->customColorTop);
  }
}

TEST_F(ListStateTest, NewTaskEntersTheGlobalOrder) {
  auto sub = list("sub");
  sub->children = {task("b")};
  root->children = {task("a"), sub};
  root->globalOrder = {"stale", "b"};
  auto& s = make();
  s.openAddRow(false);
  auto top = s.commit("t");
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{top->id, "b", "a"}));
  s.openAddRow(true);
  auto bottom = s.commit("u");
  EXPECT_EQ(root->globalOrder.back(), bottom->id);

  settingsPtr->setListsAtEnd(false);
  root->globalOrder.insert(root->globalOrder.begin(), {"stale-1", "stale-2"});  // rewritten to fewer ids
  s.openAddRow(false);
  auto mixed = s.commit("v");
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{mixed->id, top->id, "a", bottom->id, "b"}));
}

TEST_F(ListStateTest, Suggestions) {
  auto sub = list("Groceries");
  sub->children = {task("Buy milk"), task("buy bread"), task("Buy milk")};
  root->children = {task("Buy"), sub, task("Call mum")};
  auto& s = make();
  EXPECT_TRUE(s.suggestions("b", false).empty());
  EXPECT_EQ(s.suggestions("BUY", false), (std::vector<std::string>{"Buy milk", "buy bread"}));
  EXPECT_EQ(s.suggestions("gro", true), (std::vector<std::string>{"Groceries"}));
  EXPECT_EQ(s.suggestions("groc", false), (std::vector<std::string>{}));
  EXPECT_EQ(s.suggestions("roc", true), (std::vector<std::string>{"Groceries"}));
  // The titles are read again for the next add: one just added is offered.
  s.openAddRow(false);
  s.commit("Buy eggs");
  s.openAddRow(false);
  EXPECT_EQ(s.suggestions("BUY", false), (std::vector<std::string>{"Buy eggs", "Buy milk", "buy bread"}));
}

TEST_F(ListStateTest, SearchAndSuggestionsFoldCaseBeyondAscii) {
  root->children = {task("Äpfel kaufen"), task("ΟΔΌΣ"), task("İzmir"), task("Birnen")};
  auto& s = make();
  s.setSearchQuery("äPFEL");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"Äpfel kaufen"}));
  s.setSearchQuery("οδός");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"ΟΔΌΣ"}));
  s.setSearchQuery("i\u0307zm");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"İzmir"}));

  EXPECT_EQ(s.suggestions("ÄPF", false), (std::vector<std::string>{"Äpfel kaufen"}));
  // The exact title, in another case, is not offered back.
  EXPECT_TRUE(s.suggestions(" äpfel KAUFEN ", false).empty());
  // One typed letter is too short, however many bytes it takes.
  EXPECT_TRUE(s.suggestions("Ä", false).empty());
}

// ---- the add row ----

TEST_F(ListStateTest, DismissingKeepsTypedTextAsANewEntry) {
  struct Case {
    const char* what;
    bool open;
    std::string text;
    bool creates;
  };
  const Case cases[] = {
      {"closed row: nothing", false, "Milk", false},
      {"blank text only closes", true, "  \t ", false},
      {"typed text becomes an entry", true, "  Milk ", true},
  };
  for (const auto& c : cases) {
    root = makeEmptyRoot();
    changes = 0;
    auto& s = make();
    if (c.open) s.openAddRow(true);
    s.setAddAsList(false);
    const auto created = s.dismissAddRow(c.text);
    EXPECT_EQ(created != nullptr, c.creates) << c.what;
    EXPECT_EQ(root->children.size(), c.creates ? 1u : 0u) << c.what;
    EXPECT_EQ(changes, c.creates ? 1 : 0) << c.what;
    EXPECT_EQ(created ? created->text : "", c.creates ? "Milk" : "") << c.what;
    EXPECT_FALSE(s.addRowOpen()) << c.what;
    EXPECT_FALSE(s.addAtBottom()) << c.what;
  }
}

TEST_F(ListStateTest, EscForgetsTheListKindTheCloseButtonKeepsIt) {
  auto& s = make();
  s.openAddRow(false);
  s.toggleAddType();
  s.closeAddRow();
  EXPECT_TRUE(s.addAsList());
  s.openAddRow(false);
  s.cancelAddRow();
  EXPECT_FALSE(s.addRowOpen());
  EXPECT_FALSE(s.addAsList());
}

TEST_F(ListStateTest, AReadOnlySubListTakesNoNewEntries) {
  auto sub = list("team list");
  sub->ownerTeamId = "t";
  root->children = {sub};
  auto& readOnly = make(sub, false);
  lt.canEditNode = [](const TodoNode&) { return false; };
  EXPECT_FALSE(readOnly.openAddRow(false));
  EXPECT_FALSE(readOnly.addRowOpen());
}

// The user's own shared lists: their rows lead to the share settings, and a
// page of one is shared, so its mail address is not offered.
TEST_F(ListStateTest, TheUsersSharedListsAreKnownOnTheirRowsAndPages) {
  auto shared = list("Shared");
  auto other = list("Other");
  auto plain = task("t");
  root->children = {shared, other, plain};
  auto& s = make();
  test::changeSession(s, [&](ListSession& x) {
    x.profileLoaded = x.signedIn = true;
    x.sharedByMeIds = {shared->id, plain->id};
  });
  EXPECT_TRUE(s.rowControls(*shared, false).showManageAccess);
  EXPECT_FALSE(s.rowControls(*other, false).showManageAccess);
  EXPECT_FALSE(s.rowControls(*plain, false).showManageAccess) << "only lists are shared";
  EXPECT_FALSE(s.canShowListMailAddress()) << "never on the root";

  struct Case {
    bool sharedListPage, sharedByMe, signedIn, offered;
  };
  for (const auto& c : {Case{false, false, true, true}, Case{false, true, true, false},
                        Case{true, false, true, false}, Case{false, false, false, false}}) {
    auto& page = make(other, false);
    test::changeSession(page, [&](ListSession& x) {
      x.shared.page = c.sharedListPage;
      if (c.sharedByMe) x.sharedByMeIds = {other->id};
      x.signedIn = x.profileLoaded = c.signedIn;
    });
    EXPECT_EQ(page.sharedByMe(), c.sharedByMe);
    EXPECT_EQ(page.isCurrentListShared(), c.sharedListPage || c.sharedByMe);
    EXPECT_EQ(page.canShowListMailAddress(), c.offered) << c.sharedListPage << c.sharedByMe << c.signedIn;
  }
}

TEST_F(ListStateTest, KindButtonTooltipComesFromTheCatalogue) {
  auto& s = make();
  EXPECT_EQ(s.addKindTooltip(), "New task");
  s.toggleAddType();
  EXPECT_EQ(s.addKindTooltip(), "New list");
  lt.texts = l10n::lookupAppLocalizations("de");
  EXPECT_EQ(s.addKindTooltip(), "Neue Liste");
  s.toggleAddType();
  EXPECT_EQ(s.addKindTooltip(), "Neue Aufgabe");
}

// A shared list's team tasks: the member has no role in the owner's team, so
// the membership's rights decide there, not the team.
TEST_F(ListStateTest, OnASharedListsPageTheMembershipDecidesForTeamTasks) {
  auto sub = list("Shared");
  auto teamTask = task("team");
  teamTask->ownerTeamId = "owners-team";
  sub->children = {teamTask};
  root->children = {sub};
  struct Case {
    bool sharedPage, canEdit, canCreate, edits, adds;
  };
  for (const auto& c : {Case{true, true, true, true, true}, Case{true, true, false, true, false},
                        Case{true, false, true, false, false}, Case{false, true, true, false, true}}) {
    auto& page = make(sub, false);
    test::changeSession(page, [&c](ListSession& x) { x.shared = {c.sharedPage, c.canEdit, c.canCreate}; });
    EXPECT_EQ(page.canEdit(*teamTask), c.edits) << c.sharedPage << c.canEdit << c.canCreate;
    EXPECT_EQ(page.swipeRights(*teamTask).right, c.edits) << c.sharedPage << c.canEdit << c.canCreate;
    EXPECT_EQ(page.canAddHere(), c.adds) << c.sharedPage << c.canEdit << c.canCreate;
  }
}

// ---- per-task changes ----

TEST_F(ListStateTest, FavouriteFlipsOnlyOnEditableNodes) {
  auto mine = task("mine");
  auto observed = task("observed");
  observed->ownerTeamId = "t";
  root->children = {mine, observed};
  auto& s = make();
  lt.canEditNode = [](const TodoNode&) { return false; };
  int shown = 0;
  lt.navigator->onStateChanged = [&] { ++shown; };

  EXPECT_TRUE(s.toggleFavorite(mine));
  EXPECT_TRUE(mine->isFavorite);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(s.toggleFavorite(mine));
  EXPECT_FALSE(mine->isFavorite);

  EXPECT_FALSE(s.toggleFavorite(observed));
  EXPECT_FALSE(s.toggleFavorite(nullptr));
  EXPECT_FALSE(observed->isFavorite);
  EXPECT_EQ(changes, 2);
}

TEST(OpenChildCount, CountsOpenTasksAndListsOnly) {
  auto l = list("l");
  EXPECT_EQ(openChildCount(*l), 0);
  l->children = {task("open"), list("open list"), task("done", true), list("done list", true), nullptr};
  EXPECT_EQ(openChildCount(*l), 2);
}

// ---- completing and deleting ----

TEST_F(ListStateTest, CompleteMovesToEndAndUndoRestoresAndHighlights) {
  root->children = {task("a"), task("b"), task("c")};
  auto& s = make();
  ASSERT_TRUE(s.toggle(root->children[1]));
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_TRUE(root->children[2]->isDone);
  ASSERT_EQ(messenger->shown.size(), 1u);
  EXPECT_EQ(messenger->shown[0].message, "\"b\" completed");
  EXPECT_EQ(messenger->shown[0].actionLabel, "Undo");
  EXPECT_EQ(changes, 1);
  messenger->pressAction();
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(root->children[1]->isDone);
  EXPECT_EQ(s.highlightedId(), std::optional<std::string>("b"));
  EXPECT_EQ(changes, 2);
}

// A row of the root page is completed where it stands, even when a list
// read before it holds a node with the same id (a duplicate from elsewhere).
TEST_F(ListStateTest, ARootRowIsCompletedAmongTheRootsChildren) {
  auto holder = list("l");
  holder->children = {task("b")};
  root->children = {holder, task("a"), task("b"), task("c")};
  auto& s = make();
  ASSERT_TRUE(s.toggle(root->children[2]));
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"l", "a", "c", "b"}));
  EXPECT_TRUE(root->children[3]->isDone);
  EXPECT_FALSE(holder->children[0]->isDone);
  EXPECT_EQ(holder->children.size(), 1u);
}

TEST_F(ListStateTest, ReopenShowsReopened) {
  root->children = {task("a"), task("d", true)};
  auto& s = make();
  s.toggle(root->children[1]);
  EXPECT_EQ(messenger->shown.back().message, "\"d\" reopened");
  EXPECT_FALSE(root->children[1]->isDone);
}

TEST_F(ListStateTest, UndoOffersExpireOnTheClock) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  s.toggle(root->children[0]);
  EXPECT_TRUE(s.undoController().hasPending());
  clock->advance(2999);
  EXPECT_TRUE(s.undoController().hasPending());
  clock->advance(1);
  EXPECT_FALSE(s.undoController().hasPending());
  EXPECT_FALSE(s.tryEscUndo());

  // With a profile the setting counts.
  settingsPtr->setUndoDurationSeconds(7);
  EXPECT_EQ(s.undoDurationSeconds(), 3);
  test::changeSession(s, [](ListSession& x) { x.profileLoaded = true; });
  EXPECT_EQ(s.undoDurationSeconds(), 7);
}

TEST_F(ListStateTest, SnackMargins) {
  auto& s = make();
  EXPECT_EQ(s.snackBottomMargin(), 82);
  test::changeSession(s, [](ListSession& x) { x.signedIn = true; });
  EXPECT_EQ(s.snackBottomMargin(), 18);
  test::changeSession(s, [](ListSession& x) { x.timerRunning = true; });
  EXPECT_EQ(s.snackBottomMargin(), 86);
}

TEST_F(ListStateTest, DeleteFromSubListAndUndoRestoresWithFreshStamps) {
  auto sub = list("sub");
  auto victim = task("v");
  victim->children = {task("grandchild")};
  sub->children = {task("x"), victim, task("y")};
  root->children = {sub};
  auto& s = make(sub, false);
  clock->setNow(5'000'000);
  ASSERT_TRUE(s.remove(victim));
  ASSERT_EQ(root->trashBin.size(), 1u);
  EXPECT_EQ(root->trashBin[0].parentId, "sub");
  EXPECT_EQ(root->trashBin[0].position, 1);
  EXPECT_EQ(messenger->shown.back().message, "\"v\" deleted");
  clock->setNow(6'000'000);
  EXPECT_TRUE(s.tryEscUndo());
  EXPECT_EQ(childIds(sub), (std::vector<std::string>{"x", "v", "y"}));
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_EQ(victim->updatedAt, 6'000'000);
  EXPECT_EQ(victim->children[0]->updatedAt, 6'000'000);
  EXPECT_FALSE(s.tryEscUndo());
}

TEST_F(ListStateTest, UndoOfDeleteAfterParentWentKeepsTheNode) {
  auto sub = list("sub");
  auto victim = task("v");
  sub->children = {victim};
  root->children = {sub, task("other")};
  auto& s = make();
  s.remove(victim);
  // The parent goes too (its own undo replaces the first, so run it by hand).
  moveToTrash(*root, sub, 1);
  root->trashBin.clear();
  EXPECT_TRUE(s.tryEscUndo());
  EXPECT_TRUE(
      std::any_of(root->children.begin(), root->children.end(), [&](auto& c) { return c == victim; }));
}

TEST_F(ListStateTest, NodeWithoutFindableParentIsLeftAlone) {
  auto orphan = task("orphan");
  auto& s = make();
  EXPECT_FALSE(s.toggle(orphan));
  EXPECT_FALSE(s.remove(orphan));
  EXPECT_TRUE(messenger->shown.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(ListStateTest, ClearCompletedAndUndoKeepsOrder) {
  root->children = {task("a"), task("d1", true), task("b"), task("d2", true), task("d3", true)};
  auto& s = make();
  s.setShowDone(true);
  ASSERT_TRUE(s.clearCompleted());
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(root->trashBin.size(), 3u);
  EXPECT_EQ(root->trashBin[0].node->id, "d3");
  EXPECT_EQ(root->trashBin[0].position, 4);
  EXPECT_EQ(messenger->shown.back().message, "3 tasks moved to trash");
  messenger->pressAction();
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", "d1", "b", "d2", "d3"}));
  EXPECT_TRUE(root->trashBin.empty());
}

TEST_F(ListStateTest, DailyRoundKeepsTaskOpenAndUndoBringsDueBack) {
  const auto today9 = LocalDateTime::of(2026, 3, 10, 9, 0);
  clock->setNow(LocalDateTime::of(2026, 3, 10, 10, 0).epochMs());
  auto r = task("r");
  r->dueAt = today9.epochMs();
  r->recurrence = "FREQ=DAILY";
  root->children = {r, task("z")};
  auto& s = make();
  ASSERT_FALSE(s.completesAsRound(*r));  // no profile: plain completion
  test::changeSession(s, [](ListSession& x) {
    x.profileLoaded = true;
    x.userId = "u1";
    x.userEmail = "ann@example.org";
  });
  ASSERT_TRUE(s.completesAsRound(*r));
  ASSERT_TRUE(s.toggle(r));
  EXPECT_FALSE(r->isDone);
  // The round is signed by the user, as one completed on the detail page is.
  ASSERT_FALSE(r->notes.empty());
  EXPECT_TRUE(r->notes.front().sealedAt.has_value());
  EXPECT_EQ(r->notes.front().authorId, std::optional<std::string>("u1"));
  EXPECT_EQ(r->notes.front().authorName, std::optional<std::string>("ann@example.org"));
  EXPECT_EQ(root->children[0], r);
  EXPECT_EQ(*r->dueAt, LocalDateTime::of(2026, 3, 11, 9, 0).epochMs());
  EXPECT_EQ(messenger->shown.back().message, "\"r\" done · next Tomorrow · 09:00");
  messenger->pressAction();
  EXPECT_EQ(*r->dueAt, today9.epochMs());
}

TEST_F(ListStateTest, ChildrenConfirmOnlyForLists) {
  auto l = list("l");
  l->children = {task("x", true)};
  EXPECT_FALSE(needsChildrenConfirm(*l, ConfirmKind::complete));
  EXPECT_TRUE(needsChildrenConfirm(*l, ConfirmKind::remove));
  l->children.push_back(task("open"));
  EXPECT_TRUE(needsChildrenConfirm(*l, ConfirmKind::complete));
  auto t = task("t");
  t->children = {task("c")};
  EXPECT_FALSE(needsChildrenConfirm(*t, ConfirmKind::remove));
}

// ---- guards before completing and deleting ----

// Answers each question with the next scripted answer and records it.
struct ScriptedDialogs {
  std::vector<bool> answers;
  std::vector<ConfirmRequest> asked;
};

platform::Task<bool> answer(ScriptedDialogs* d, ConfirmRequest r) {
  d->asked.push_back(std::move(r));
  const bool yes = d->answers.empty() ? false : d->answers.front();
  if (!d->answers.empty()) d->answers.erase(d->answers.begin());
  co_return yes;
}

class ListGuardTest : public ListStateTest {
 protected:
  // page: the list shown (none: the root).
  TodoListPageState& makeGuarded(TodoNodePtr page = nullptr) {
    auto& s = make(page, page == nullptr, /*withTimer=*/true);
    lt.confirm = [this](ConfirmRequest r) { return answer(&dialogs, std::move(r)); };
    test::changeSession(s, [](ListSession& x) { x.userId = "me"; });
    return s;
  }
  void runTimerOn(const std::string& taskId, bool paused = false) {
    models::TimeEntry e;
    e.taskId = taskId;
    if (paused) e.pausedAt = 1;
    lt.tracker.entry = e;
  }
  long stops() const { return std::count(lt.tracker.calls.begin(), lt.tracker.calls.end(), "stop"); }
  ScriptedDialogs dialogs;
};

// A pushed page is handed no timer flag: it reads the tracker it shares.
TEST_F(ListGuardTest, APushedPageMakesRoomForTheBadgeOfTheRunningTimer) {
  auto sub = list("sub");
  root->children = {sub};
  auto& s = makeGuarded(sub);
  test::changeSession(s, [](ListSession& x) { x.signedIn = true; });
  EXPECT_EQ(s.snackBottomMargin(), 18);
  runTimerOn("elsewhere");
  EXPECT_EQ(s.snackBottomMargin(), 86);
}

TEST_F(ListGuardTest, TimerGuardAsksStopsAndCompletes) {
  root->children = {task("a"), task("b")};
  auto& s = makeGuarded();
  runTimerOn("b", /*paused=*/true);  // a paused timer counts
  dialogs.answers = {false};
  testing::runSync(s.swipeRight(root->children[1], false));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "Running");
  EXPECT_EQ(dialogs.asked[0].message,
            "A timer is running for \"b\".\nComplete task?\n\nThe timer will be stopped.");
  EXPECT_EQ(dialogs.asked[0].confirmLabel, "Yes, continue");
  EXPECT_TRUE(dialogs.asked[0].destructive);
  EXPECT_EQ(stops(), 0);
  EXPECT_FALSE(root->children[1]->isDone);
  EXPECT_EQ(changes, 0);

  dialogs.answers = {true};
  testing::runSync(s.swipeRight(root->children[1], false));
  EXPECT_EQ(stops(), 1);
  EXPECT_TRUE(root->children[1]->isDone);
  EXPECT_EQ(changes, 1);
  // A task is never asked about children, and another task's timer asks nothing.
  runTimerOn("zzz");
  root->children[0]->children = {task("sub")};
  testing::runSync(s.swipeRight(root->children[0], false));
  EXPECT_EQ(dialogs.asked.size(), 2u);
  EXPECT_TRUE(root->children[1]->isDone);
}

TEST_F(ListGuardTest, ListsAskAboutChildrenAfterTheTimer) {
  auto l = list("Trip");
  l->children = {task("x", true), task("y"), task("z")};
  root->children = {l};
  auto& s = makeGuarded();
  runTimerOn("Trip");
  dialogs.answers = {true, false};
  testing::runSync(s.swipeRight(l, false));
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].title, "Running");
  EXPECT_EQ(dialogs.asked[1].title, "Complete list?");
  EXPECT_EQ(dialogs.asked[1].message, "\"Trip\" still contains 2 sub-items.");
  EXPECT_EQ(dialogs.asked[1].confirmLabel, "Yes, complete");
  EXPECT_FALSE(l->isDone);

  // Deleting counts every direct child.
  dialogs.answers = {true};
  testing::runSync(s.swipeLeft(l));
  EXPECT_EQ(dialogs.asked.back().title, "Delete list?");
  EXPECT_EQ(dialogs.asked.back().message, "\"Trip\" still contains 3 sub-items.");
  EXPECT_EQ(dialogs.asked.back().confirmLabel, "Yes, delete");
  EXPECT_TRUE(root->children.empty());
  ASSERT_EQ(root->trashBin.size(), 1u);
  // Esc undoes the deletion; a second Esc finds nothing pending.
  EXPECT_TRUE(s.tryEscUndo());
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"Trip"}));
  EXPECT_FALSE(s.tryEscUndo());
}

platform::Task<bool> answerLater(platform::Completion<bool> answer) {
  co_return co_await answer;
}

TEST_F(ListGuardTest, AnAnswerAfterThePageWentChangesNothing) {
  auto l = list("Trip");
  l->children = {task("x")};
  root->children = {l};
  auto& s = make();
  platform::Completion<bool> answer;
  lt.confirm = [answer](ConfirmRequest) { return answerLater(answer); };
  s.swipeLeft(l).detach("test");
  state.reset();
  answer.resolve(true);
  testing::drainMainContext();
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"Trip"}));
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(ListGuardTest, DoneRowsReopenAtOnceAndTheDeleteButtonSkipsChildren) {
  auto l = list("Old", true);
  l->children = {task("x")};
  root->children = {task("a"), l};
  auto& s = makeGuarded();
  runTimerOn("Old");
  testing::runSync(s.swipeRight(l, /*doneRow=*/true));
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(l->isDone);

  l->isDone = true;
  dialogs.answers = {true};
  testing::runSync(s.quickDelete(l));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].message.substr(0, 30), "A timer is running for \"Old\".\n");
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a"}));
}

TEST_F(ListGuardTest, TimerButtonStartsStopsOrResumesByItsState) {
  root->children = {task("a"), task("b")};
  auto& s = makeGuarded();
  runTimerOn("a", /*paused=*/true);
  s.tapTimer(root->children[0]);
  runTimerOn("a");
  s.tapTimer(root->children[1]);  // another task's button starts, even while a timer runs
  s.tapTimer(root->children[0]);
  testing::drainMainContext();
  EXPECT_EQ(lt.tracker.calls, (std::vector<std::string>{"resume", "start b", "stop"}));
  EXPECT_FALSE(lt.tracker.entry);
}

// A pause or resume made on the badge redraws the row's button; ticks do not.
TEST_F(ListGuardTest, TheRowsTimerButtonFollowsChangesMadeElsewhere) {
  root->children = {task("a"), task("b")};
  auto& s = makeGuarded();
  test::changeSession(s, [](ListSession& x) { x.signedIn = x.profileLoaded = true; });
  int shown = 0;
  lt.navigator->onStateChanged = [&] { ++shown; };
  struct Step {
    const char* what;
    std::optional<std::string> runsOn;
    bool paused;
    bool redraws;
    TimerButtonState a;
  };
  const Step steps[] = {
      {"started", "a", false, true, TimerButtonState::running},
      {"a tick", "a", false, false, TimerButtonState::running},
      {"paused", "a", true, true, TimerButtonState::paused},
      {"resumed", "a", false, true, TimerButtonState::running},
      {"moved to b", "b", false, true, TimerButtonState::start},
      {"stopped", std::nullopt, false, true, TimerButtonState::start},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.runsOn) {
      runTimerOn(*step.runsOn, step.paused);
    } else {
      lt.tracker.entry.reset();
    }
    const int before = shown;
    lt.tracker.changed();
    EXPECT_EQ(shown - before, step.redraws ? 1 : 0);
    const auto c = s.rowControls(*root->children[0], false);
    EXPECT_EQ(c.timer, step.a);
    if (step.a == TimerButtonState::paused) {
      EXPECT_EQ(c.timerTooltip, "Resume");
    }
  }
}

// ---- timer start and stop ----

class ListTimerTest : public ListGuardTest {
 protected:
  // root: Work (list) with x, y; the root's order x, y. Shown: Work's page,
  // or the root's, where x and y are no rows.
  TodoListPageState& makeTimed(bool onWorksPage = true) {
    auto work = list("Work");
    work->children = {task("x"), task("y")};
    root->children = {work};
    root->globalOrder = {"x", "y"};
    lt.tracker.started = models::TimeEntry{};
    auto& s = makeGuarded(onWorksPage ? work : nullptr);
    test::changeSession(s, [](ListSession& x) { x.signedIn = x.profileLoaded = true; });
    return s;
  }
  TodoNodePtr node(const std::string& id) {
    const auto& work = root->children[0];
    if (id == work->id) return work;
    for (const auto& c : work->children)
      if (c->id == id) return c;
    return nullptr;
  }
  std::vector<std::string> snacks() const {
    std::vector<std::string> out;
    for (const auto& bar : messenger->shown) out.push_back(bar.message);
    return out;
  }
};

TEST_F(ListTimerTest, StartMovesToTopHighlightsClearsSearchAndSays) {
  auto& s = makeTimed();
  s.toggleSearch();
  s.setSearchQuery("nothing like it");
  const int focusBefore = s.dueFocusRequest();
  lt.askStart = [](TodoNodePtr) -> platform::Task<std::optional<TimerStartChoice>> {
    co_return TimerStartChoice{true, std::string()};
  };
  testing::runSync(s.startTimer(node("y")));
  EXPECT_EQ(lt.tracker.calls, (std::vector<std::string>{"start y"}));
  EXPECT_EQ(lt.tracker.lastStart.billable, true);
  EXPECT_EQ(lt.tracker.lastStart.comment, std::nullopt);  // empty: none
  EXPECT_EQ(lt.tracker.lastStart.userId, "me");
  EXPECT_EQ(childIds(node("Work")), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(s.highlightedId(), "y");
  EXPECT_EQ(s.searchQuery(), "");
  EXPECT_FALSE(s.searchOpen());
  EXPECT_EQ(s.dueFocusTaskId(), "y");
  EXPECT_EQ(s.dueFocusRequest(), focusBefore + 1);
  // The moved row stands first: the list goes to its top, not to the row.
  EXPECT_EQ(lt.navigator->scrolls, std::vector<std::string>{"to the top in 220 ms"});
  EXPECT_GT(changes, 0);
  EXPECT_EQ(snacks(), (std::vector<std::string>{"Timer started: y"}));
  clock->advance(2000);
  EXPECT_TRUE(messenger->shown.empty());
}

// The tasks pane, the badge and a task page start timers on tasks of other
// lists: the page moves and focuses them but marks and unfilters only its own rows.
TEST_F(ListTimerTest, AStartOnATaskOfAnotherListHighlightsNothingHere) {
  for (const bool reorder : {true, false}) {
    SCOPED_TRACE(reorder ? "moved to the top" : "left in place");
    SetUp();
    settingsPtr->setTimerReorderToTop(reorder);
    lt.navigator->scrolls.clear();
    lt.tracker.calls.clear();
    messenger->shown.clear();
    auto& s = makeTimed(/*onWorksPage=*/false);
    s.toggleSearch();
    s.setSearchQuery("Wo");
    const int focusBefore = s.dueFocusRequest();
    testing::runSync(s.startTimer(node("y")));
    EXPECT_EQ(lt.tracker.calls, (std::vector<std::string>{"start y"}));
    EXPECT_FALSE(s.highlightedId());
    EXPECT_EQ(s.searchQuery(), "Wo");
    EXPECT_TRUE(lt.navigator->scrolls.empty());
    EXPECT_EQ(s.dueFocusTaskId(), "y");
    EXPECT_EQ(s.dueFocusRequest(), focusBefore + 1);
    EXPECT_EQ(childIds(node("Work")),
              reorder ? (std::vector<std::string>{"y", "x"}) : (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(snacks(), (std::vector<std::string>{"Timer started: y"}));
  }
}

TEST_F(ListTimerTest, StartWithoutReorderSavesOnlyATakeOver) {
  struct Case {
    const char* name;
    bool team;
    const char* assignee;
    std::optional<std::string> comment;
    bool saves;
  };
  const Case cases[] = {
      {"team task of someone else", true, "other", "  ", true},
      {"team task of the user", true, "me", "notes", false},
      {"own task", false, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    settingsPtr->setTimerReorderToTop(false);
    changes = 0;
    lt.navigator->scrolls.clear();
    auto& s = makeTimed();
    if (c.team) node("x")->ownerTeamId = "t";
    if (*c.assignee) node("x")->assigneeId = c.assignee;
    lt.askStart = [&c](TodoNodePtr) -> platform::Task<std::optional<TimerStartChoice>> {
      co_return TimerStartChoice{std::nullopt, c.comment};
    };
    testing::runSync(s.startTimer(node("x")));
    EXPECT_EQ(lt.tracker.lastStart.comment, c.comment);  // spaces stay
    EXPECT_EQ(childIds(node("Work")), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.highlightedId(), "x");
    EXPECT_EQ(lt.navigator->scrolls, std::vector<std::string>{"to the highlight"});
    EXPECT_EQ(changes > 0, c.saves);
    if (c.team) {
      EXPECT_EQ(node("x")->assigneeId.value_or(""), "me");
    }
  }
}

TEST_F(ListTimerTest, FailedOrDismissedStartChangesNothing) {
  auto& s = makeTimed();
  runTimerOn("x");
  lt.tracker.started.reset();
  testing::runSync(s.startTimer(node("y")));
  // The failure is told; the running timer and the list stay as they were.
  EXPECT_EQ(snacks(), (std::vector<std::string>{"Couldn't start the timer. Please try again."}));
  EXPECT_EQ(lt.tracker.entry->taskId, "x");
  EXPECT_EQ(childIds(node("Work")), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(s.highlightedId());
  EXPECT_EQ(changes, 0);

  messenger->shown.clear();
  lt.askStart = [](TodoNodePtr) -> platform::Task<std::optional<TimerStartChoice>> {
    co_return std::nullopt;
  };
  testing::runSync(s.startTimer(node("y")));
  EXPECT_EQ(lt.tracker.calls.size(), 1u);
  EXPECT_TRUE(messenger->shown.empty());
}

TEST_F(ListTimerTest, StopClearsHighlightAndReportsTheStoredDuration) {
  auto& s = makeTimed();
  s.setHighlightedId("Work");
  const int focusBefore = s.dueFocusRequest();
  // No stored stop: nothing said, the highlight and the focus still go.
  testing::runSync(s.stopTimer());
  EXPECT_FALSE(s.highlightedId());
  EXPECT_FALSE(s.dueFocusTaskId());
  EXPECT_EQ(s.dueFocusRequest(), focusBefore + 1);
  EXPECT_TRUE(messenger->shown.empty());

  models::TimeEntry stopped;
  stopped.startedAt = 1'000'000;
  stopped.stoppedAt = stopped.startedAt + 62 * 60'000;
  lt.tracker.stopped = stopped;
  testing::runSync(s.stopTimer());
  EXPECT_EQ(snacks(), (std::vector<std::string>{"Stopped · 1h 2m"}));
}

TEST_F(ListGuardTest, RowSetsShareOneWalk) {
  settingsPtr->setListsAtEnd(true);
  root->children = {list("L"), task("A"), task("D", true), task("B")};
  auto& s = makeGuarded();
  const auto sets = s.rowSets();
  EXPECT_EQ(ids(sets.undone), (std::vector<std::string>{"A", "B", "L"}));
  EXPECT_EQ(ids(sets.undone), ids(s.undone()));
  EXPECT_EQ(ids(sets.done), (std::vector<std::string>{"D"}));
  EXPECT_EQ(s.totalSlots(sets), 4);
  // A task of a team the user only observes cannot be swiped.
  root->children[1]->ownerTeamId = "t";
  lt.canEditNode = [](const TodoNode&) { return false; };
  EXPECT_FALSE(s.swipeRights(*root->children[1]).right);
  EXPECT_TRUE(s.swipeRights(*root->children[3]).left);
}

// ---- insert gestures ----

TEST_F(ListStateTest, InlineInsertIsSavedOnlyOnceNamedAndCancelLeavesNothing) {
  root->children = {task("a"), task("b"), task("d", true)};
  root->globalOrder = {"a", "b"};
  auto& s = make();
  const auto created = s.insertInlineAt(1);
  ASSERT_TRUE(created);
  EXPECT_EQ(changes, 0) << "an unnamed row is neither saved nor pushed";
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", created->id, "b", "d"}));
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"a", created->id, "b"}));
  EXPECT_EQ(s.renamingId(), created->id);
  s.commitRename("  named ");
  EXPECT_EQ(created->text, "named");
  EXPECT_EQ(changes, 1);

  const auto dropped = s.insertInlineAt(3);
  EXPECT_EQ(root->children[3]->id, dropped->id) << "after the open rows, before the done ones";
  s.cancelRename();
  EXPECT_EQ(childIds(root), (std::vector<std::string>{"a", created->id, "b", "d"}));
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"a", created->id, "b"}));
}

TEST_F(ListStateTest, InlineInsertAfterTheLastTaskMakesAListWhenListsGoLast) {
  root->children = {task("a"), task("b")};
  auto& s = make();
  const auto atEnd = s.insertInlineAt(2);
  ASSERT_TRUE(atEnd);
  EXPECT_TRUE(atEnd->isList);
  s.cancelRename();
  settings.setListsAtEnd(false);
  const auto mixed = s.insertInlineAt(2);
  EXPECT_FALSE(mixed->isList);
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"a", "b", mixed->id}));
}

TEST_F(ListStateTest, InlineInsertAndPullsDoNothingWhereAddingIsNotAllowed) {
  auto sub = list("L");
  sub->ownerTeamId = "team";
  root->children = {sub};
  auto& s = make(sub, false);
  lt.canEditNode = [](const TodoNode&) { return false; };
  EXPECT_FALSE(s.insertInlineAt(0));
  EXPECT_FALSE(s.applyPull(PullOpen::top));
  EXPECT_TRUE(sub->children.empty());
}

TEST_F(ListStateTest, APullOpensTheAddRowAtItsEndAndARowDragEndsThePull) {
  auto& s = make();
  EXPECT_TRUE(s.applyPull(PullOpen::bottom));
  EXPECT_TRUE(s.addRowOpen());
  EXPECT_TRUE(s.addAtBottom());
  s.closeAddRow();
  s.pull().mouseDown(0, 0, 0);
  s.pull().mouseMove(80, false);
  s.setReorderDragActive(true);
  EXPECT_FALSE(s.pull().mouseActive());
  EXPECT_EQ(s.pull().down(), 0);
}

TEST_F(ListStateTest, ClosingTheSearchShowsAllRowsAgain) {
  root->children = {task("Milk"), task("bread"), task("STRASSE")};
  auto& s = make();
  s.toggleSearch();
  s.setSearchQuery("MIL");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"Milk"}));
  s.setSearchQuery("straße");
  EXPECT_EQ(ids(s.undone()), (std::vector<std::string>{"STRASSE"}));
  s.toggleSearch();
  EXPECT_FALSE(s.searchOpen());
  EXPECT_TRUE(s.searchQuery().empty());
  EXPECT_EQ(s.undone().size(), 3u);
}

// ---- list colour ----

TEST_F(ListStateTest, PickedColourOnTheRootSavesAndPushesOnce) {
  root->customColorTop = 0xFF000001;
  root->customColorBottom = 0xFF000002;
  auto& s = make();
  std::vector<int64_t> themeChanges;
  lt.navigator->onThemeChanged = [&](int64_t index) { themeChanges.push_back(index); };
  s.applyPickedColor({5, std::nullopt, std::nullopt});
  EXPECT_EQ(root->themeIndex, 5);
  EXPECT_FALSE(root->customColorTop);
  EXPECT_EQ(themeChanges, (std::vector<int64_t>{5}));
  EXPECT_EQ(changes, 0) << "the theme change already saves";

  s.applyPickedColor({9, 0xFF112233u, 0xFF445566u});
  EXPECT_EQ(root->themeIndex, 5) << "a custom gradient keeps the index";
  EXPECT_EQ(root->customColorBottom, 0xFF445566u);

  auto sub = list("L");
  root->children = {sub};
  auto& pushed = make(sub, false);
  pushed.applyPickedColor({3, std::nullopt, std::nullopt});
  EXPECT_EQ(sub->themeIndex, 3);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tamlo
