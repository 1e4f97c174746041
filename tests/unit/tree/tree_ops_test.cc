#include "tree/todo_tree_ops.h"

#include <gtest/gtest.h>

#include "support/tree_fixture.h"
#include "tree/global_order.h"

namespace tamlo {
namespace {

// The id doubles as the text, so failures show readable names.
TodoNodePtr task(const std::string& id, TodoNodeFields f = {}) {
  return TodoNode::make(id, id, false, std::move(f));
}
TodoNodePtr list(const std::string& id, TodoNodeFields f = {}) {
  return TodoNode::make(id, id, true, std::move(f));
}

std::vector<std::string> ids(const std::vector<TodoNodePtr>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n->id);
  return out;
}

// An overload for vectors of raw pointers, such as the paths pathTo returns. P may be const.
template <class P>
std::vector<std::string> ids(const std::vector<P*>& nodes) {
  std::vector<std::string> out;
  for (const auto* n : nodes) out.push_back(n->id);
  return out;
}

// root
// ├─ L1 (list, billable false)
// │  ├─ L2 (list, billable true)
// │  │  └─ t3
// │  └─ T1 (task)
// │     └─ sub (below a task)
// ├─ t1
// └─ L3 (list)
//    └─ t4
TodoNodePtr sample() {
  // makeEmptyRoot gives the node whose id is "root", which findParentOf and moveToTrash report as
  // the parent of top-level nodes.
  auto root = makeEmptyRoot();
  auto l1 = list("L1", {.billable = false});
  auto l2 = list("L2", {.billable = true});
  l2->children.push_back(task("t3"));
  auto t1 = task("T1");
  t1->children.push_back(task("sub"));
  l1->children.push_back(l2);
  l1->children.push_back(t1);
  root->children.push_back(l1);
  root->children.push_back(task("t1", {.billable = true}));
  auto l3 = list("L3");
  l3->children.push_back(task("t4"));
  root->children.push_back(l3);
  return root;
}

// A path runs from a top-level node down to the match, and the root is never included. The root's
// own id and unknown ids both give an empty path.
TEST(TreeOps, PathTo) {
  auto root = sample();
  struct Case {
    const char* id;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {"L1", {"L1"}},
      {"t3", {"L1", "L2", "t3"}},
      {"sub", {"L1", "T1", "sub"}},  // tasks are descended into
      {"root", {}},
      {"nope", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(pathTo(*root, c.id)), c.path) << c.id;
}

// Duplicate ids: a pre-order search reaches the copy inside A before the later top-level sibling,
// so the deeper node is returned.
TEST(TreeOps, PathToFirstMatchInPreOrderWins) {
  auto root = makeEmptyRoot();
  auto a = list("A");
  a->children.push_back(TodoNode::make("dup", "deep", false));
  root->children.push_back(a);
  root->children.push_back(TodoNode::make("dup", "shallow", false));
  auto path = pathTo(*root, "dup");
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path.back()->text, "deep");
}

// sub sits below task T1, so it has no parent for this lookup, just like the root and an unknown
// id.
TEST(TreeOps, FindParentOf) {
  auto root = sample();
  struct Case {
    const char* id;
    const char* parent;
  };
  const Case cases[] = {{"L1", "root"},   {"t3", "L2"},      {"T1", "L1"},
                        {"sub", nullptr}, {"root", nullptr}, {"x", nullptr}};
  for (const auto& c : cases) {
    const TodoNode* p = findParentOf(*root, c.id);
    if (c.parent) {
      ASSERT_NE(p, nullptr) << c.id;
      EXPECT_EQ(p->id, c.parent) << c.id;
    } else {
      EXPECT_EQ(p, nullptr) << c.id;
    }
  }
}

// effective takes the node's own flag, else the nearest ancestor's flag below the root. inherited
// looks only at ancestors. For example, t3 has no flag, so it gets L2's true, which is nearer than
// L1's false. L2's own flag is true, but it inherits L1's false.
TEST(TreeOps, BillableInheritance) {
  auto root = sample();
  root->billable = true;  // the root's own flag is never consulted
  struct Case {
    const char* id;
    bool effective;
    bool inherited;
  };
  const Case cases[] = {
      {"t3", true, true},                              // nearest ancestor L2 true beats L1 false
      {"L2", true, false},                             // own flag, inherits L1's false
      {"T1", false, false},                            // L1 false
      {"sub", false, false},     {"t1", true, false},  // top level: nothing to inherit whatever its own flag
      {"t4", false, false},                            // no flags anywhere below the root
      {"missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveBillable(*root, c.id), c.effective) << c.id;
    EXPECT_EQ(inheritedBillable(*root, c.id), c.inherited) << c.id;
  }
  // resolveBillable takes flags nearest first. The first one set wins, and none at all gives
  // false.
  EXPECT_FALSE(resolveBillable({}));
  EXPECT_FALSE(resolveBillable({std::nullopt, false, true}));
  EXPECT_TRUE(resolveBillable({std::nullopt, true, false}));
}

// Marking b done moves it to the end of its siblings, behind the done task and the done list. The
// result records where b was and which vector it was in.
TEST(TreeOps, ToggleDoneMovesAmongSiblings) {
  auto root = makeEmptyRoot();
  for (auto id : {"a", "b", "c"}) root->children.push_back(task(id));
  root->children.push_back(list("L"));
  root->children.push_back(task("d", {.isDone = true}));
  root->children.push_back(list("M", {.isDone = true}));

  auto b = root->children[1];
  auto r = toggleDoneInTree(*root, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->formerIndex, 1);
  EXPECT_EQ(r->siblings, &root->children);
  EXPECT_TRUE(b->isDone);
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"a", "c", "L", "d", "M", "b"}));

  // Re-opened: right after the undone tasks, ahead of the list and done ones.
  r = toggleDoneInTree(*root, b);
  // formerIndex 5 is the last place, where the first toggle had put b.
  EXPECT_EQ(r->formerIndex, 5);
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"a", "c", "b", "L", "d", "M"}));

  // A re-opened list goes before the first done sibling.
  auto m = root->children[5];
  // M is reopened, and a reopened list goes in front of the first done sibling, d.
  toggleDoneInTree(*root, m);
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"a", "c", "b", "L", "M", "d"}));
}

// The reference passed in is the vector slot the operation erases, so the node must stay alive
// through its own move.
TEST(TreeOps, ToggleDoneByTheSiblingSlotItselfAndDuplicateIds) {
  auto root = makeEmptyRoot();
  root->children.push_back(task("a"));
  root->children.push_back(task("a"));
  root->children.push_back(task("b"));
  // Passing the very slot of the vector: the operation must not lose the node.
  auto r = toggleDoneInTree(*root, root->children[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->formerIndex, 0);
  EXPECT_EQ(ids(root->children), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(root->children[1]->isDone);
}

TEST(TreeOps, ToggleDoneWithoutParentChangesNothing) {
  auto root = sample();
  auto sub = pathTo(*root, "sub").back();
  auto holder = root->children[0]->children[1]->children[0];  // the shared_ptr of "sub"
  ASSERT_EQ(holder.get(), sub);
  // sub's parent is a task, so the toggle returns nothing and leaves sub not done.
  EXPECT_FALSE(toggleDoneInTree(*root, holder));
  EXPECT_FALSE(sub->isDone);
}

// The trash entry records the former parent id, the position among siblings and the given time,
// and the node leaves its siblings.
TEST(TreeOps, MoveToTrash) {
  auto root = sample();
  auto l2 = root->children[0]->children[0];
  auto item = moveToTrash(*root, l2, 100);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->parentId, "L1");
  EXPECT_EQ(item->position, 0);
  EXPECT_EQ(item->deletedAt, 100);
  EXPECT_EQ(item->node, l2);
  EXPECT_EQ(ids(root->children[0]->children), (std::vector<std::string>{"T1"}));

  auto t1 = root->children[1];
  moveToTrash(*root, t1, 200);
  ASSERT_EQ(root->trashBin.size(), 2u);
  // New entries go to the front of trashBin. t1 was second among the root's children, so its
  // position is 1.
  EXPECT_EQ(root->trashBin[0].node->id, "t1");  // newest first
  EXPECT_EQ(root->trashBin[0].parentId, "root");
  EXPECT_EQ(root->trashBin[0].position, 1);
  EXPECT_EQ(root->trashBin[1].node->id, "L2");
  EXPECT_TRUE(root->globalOrder.empty());

  // A node below a task has no parent for this operation.
  auto before = root->clone();
  auto sub = root->children[0]->children[0]->children[0];
  // sub is below a task, so nothing is trashed and the tree stays equal to the copy taken before.
  EXPECT_FALSE(moveToTrash(*root, sub, 300));
  EXPECT_EQ(*root, *before);
}

// The node itself becomes explicitly owned. Descendants that are not explicit take the team
// without becoming explicit. An explicit subtree keeps its own team, including its children's.
TEST(TreeOps, ApplyOwnerStopsAtExplicitOwners) {
  auto top = list("top");
  auto keep = list("keep", {.ownerTeamId = "other", .ownerIsExplicit = true});
  keep->children.push_back(task("keepChild", {.ownerTeamId = "other"}));
  auto plain = list("plain", {.ownerTeamId = "old", .ownerIsExplicit = false});
  plain->children.push_back(task("deep"));
  top->children.push_back(keep);
  top->children.push_back(plain);

  top->applyOwner("team");
  EXPECT_EQ(top->ownerTeamId, "team");
  EXPECT_TRUE(top->ownerIsExplicit);
  EXPECT_EQ(keep->ownerTeamId, "other");
  EXPECT_TRUE(keep->ownerIsExplicit);
  EXPECT_EQ(keep->children[0]->ownerTeamId, "other");
  for (auto* n : {plain.get(), plain->children[0].get()}) {
    EXPECT_EQ(n->ownerTeamId, "team") << n->id;
    EXPECT_FALSE(n->ownerIsExplicit) << n->id;
  }

  // Passing nullopt with false clears the team and the explicit flag down the tree.
  top->applyOwner(std::nullopt, false);
  EXPECT_EQ(top->ownerTeamId, std::nullopt);
  EXPECT_FALSE(top->ownerIsExplicit);
  EXPECT_EQ(plain->children[0]->ownerTeamId, std::nullopt);
}

// A copy keeps text, kind, favourite, theme, colours and billable, and gets fresh ids throughout.
// Done state, the time stamp, details, due date, people, recurrence, global order, notes and trash
// are dropped, in children too.
TEST(TreeOps, DeepCopyKeepsLooksAndDropsState) {
  auto src = TodoNode::make("s", "Template", false,
                            {.isDone = true,
                             .isFavorite = true,
                             .themeIndex = 3,
                             .updatedAt = 99,
                             .customColorTop = 1u,
                             .customColorBottom = 2u,
                             .details = "d",
                             .detailsIsPrivate = true,
                             .dueAt = 5,
                             .ownerUserId = "u",
                             .ownerTeamId = "t",
                             .ownerIsExplicit = true,
                             .createdBy = "c",
                             .assigneeId = "a",
                             .billable = false,
                             .recurrence = "FREQ=DAILY",
                             .globalOrder = {"x"},
                             .notes = {{.id = "n", .content = "c"}}});
  src->children.push_back(task("c1", {.isDone = true}));
  src->children.push_back(list("c2"));
  src->trashBin.push_back({task("gone"), "s", 0, 1});

  auto copy = TodoNode::deepCopy(*src);
  TodoNode expected(copy->id, "Template", false,
                    {.isFavorite = true,
                     .themeIndex = 3,
                     .customColorTop = 1u,
                     .customColorBottom = 2u,
                     .billable = false});
  expected.children.push_back(TodoNode::make(copy->children[0]->id, "c1", false));
  expected.children.push_back(TodoNode::make(copy->children[1]->id, "c2", true));
  EXPECT_EQ(*copy, expected);
  EXPECT_NE(copy->id, "s");
  EXPECT_NE(copy->children[0]->id, "c1");
  EXPECT_NE(copy->children[1]->id, "c2");
}

NoteEntry draft(const std::string& id) {
  return {.id = id, .content = id};
}
NoteEntry sealed(const std::string& id) {
  return {.id = id, .content = id, .sealedAt = 1};
}

std::vector<std::string> noteIds(const std::vector<NoteEntry>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

// Drafts move ahead of sealed notes, and each group keeps its relative order.
TEST(NoteRules, NormalizeNoteOrder) {
  struct Case {
    std::vector<NoteEntry> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{}, {}},
      {{sealed("s")}, {"s"}},
      {{sealed("s1"), draft("d"), sealed("s2")}, {"d", "s1", "s2"}},
      {{draft("d"), sealed("s")}, {"d", "s"}},
      {{sealed("s1"), draft("d1"), sealed("s2"), draft("d2")}, {"d1", "d2", "s1", "s2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(noteIds(normalizeNoteOrder(c.in)), c.out);
}

// Sealed arrivals whose ids are new are placed, in arrived order, after any leading draft, or at
// the front. Arrived drafts and already known ids add nothing.
TEST(NoteRules, MergeArrivedNotes) {
  struct Case {
    const char* name;
    std::vector<NoteEntry> current;
    std::vector<NoteEntry> arrived;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"after a leading draft",
       {draft("d"), sealed("A")},
       {sealed("new"), draft("d"), sealed("A")},
       {"d", "new", "A"}},
      {"in front without a draft",
       {sealed("A")},
       {sealed("n1"), sealed("n2"), sealed("A")},
       {"n1", "n2", "A"}},
      {"arrived drafts never merge", {sealed("A")}, {draft("x"), sealed("A")}, {"A"}},
      {"into an empty list", {}, {sealed("n")}, {"n"}},
      {"nothing new", {draft("d")}, {draft("d")}, {"d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(noteIds(mergeArrivedNotes(c.current, c.arrived)), c.out) << c.name;
}

// For a JSON array, string inserts are joined, and other entries and non-string inserts are
// skipped. Anything that is not an array of that form is returned unchanged, including plain text,
// a map, a number out of double range and broken JSON.
TEST(NoteRules, NotePlainText) {
  struct Case {
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {R"([{"insert":"Hello "},{"insert":{"image":"x.png"}},{"insert":"world\n","attributes":{"bold":true}}])",
       "Hello world\n"},
      {R"([{"retain":3},"odd",{"insert":5}])", ""},
      {"just plain text", "just plain text"},
      {R"({"insert":"a map"})", R"({"insert":"a map"})"},
      {"[1e400]", "[1e400]"},
      {"[broken", "[broken"},
  };
  for (const auto& c : cases) EXPECT_EQ(notePlainText(c.content), c.text) << c.content;
}

// Trimming covers Unicode spaces such as no-break, em and ideographic space, and leaves a stray
// invalid byte alone. U+FEFF also counts as blank.
TEST(NoteRules, TrimAndBlank) {
  EXPECT_EQ(trimText("  a b \n"), "a b");
  EXPECT_EQ(trimText("\u00a0\u2003x\u3000"), "x");
  EXPECT_EQ(trimText("\xff"), "\xff");
  EXPECT_TRUE(isBlankText(" \t\u00a0\ufeff"));
  EXPECT_FALSE(isBlankText(" ä "));
}

// A list's tasks take the places their ids first hold in the root's order,
// in the list's new sibling order; other ids (and later repeats) stay, and a
// task not in the order yet goes to its end.
TEST(GlobalOrder, AListsTasksRefillTheirOwnPlacesInTheirNewOrder) {
  auto l = list("l");
  l->children = {task("c"), list("inner"), task("a"), task("b"), task("d")};
  auto root = makeEmptyRoot();
  root->children = {l};
  root->globalOrder = {"x", "b", "y", "a", "z", "c", "b"};
  // Tasks c, a, b, d (inner is a list and is skipped) refill the first places of b, a and c, which
  // are indexes 1, 3 and 5, in that order. This gives x,c,y,a,z,b. The later b stays, and d,
  // absent from the order, is appended.
  reslotGlobalOrderForList(*root, *l);
  EXPECT_EQ(root->globalOrder, (std::vector<std::string>{"x", "c", "y", "a", "z", "b", "b", "d"}));
}

}  // namespace
}  // namespace tamlo
