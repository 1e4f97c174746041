/*
 * Exercises LocalTreeScan, which finds tree documents stored under keys other than the signed-in
 * user's and moves what they hold into a target tree. candidateKeys picks the keys. collectIds
 * gathers the ids a tree already holds, and describe and scan report the entries the current tree
 * lacks. adopt appends those entries with ownership reset, and takeLaterEdits copies newer values
 * of entries both trees hold. coveredKeys and discard find and remove documents that bring nothing
 * new, and a log Capture checks what is reported.
 */
#include "app/local_tree_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "unit/startup/startup_fixtures.h"

namespace tamlo {
namespace {

using testing::GuardedStore;
using testing::list;
using testing::rootWith;
using testing::task;
using testing::topIds;

// The signed-out key is listed first as loggedOutWork although it comes fifth, and other accounts'
// keys follow in input order (other-b before other-a). Left out are the user's own key, the prefix
// with an empty suffix, a key without the root prefix, and the copy kept aside under .corrupt.
TEST(LocalTreeScanTest, CandidateKeys) {
  const std::vector<std::string> keys = {"velkanstrom.root.v1.other-b",
                                         "velkanstrom.theme_mode",
                                         "velkanstrom.root.v1.me",
                                         "velkanstrom.root.v1.",
                                         "quarn.root.v3",
                                         "velkanstrom.root.v1.other-a",
                                         "velkanstrom.root.v1.me.corrupt.1700000000000"};
  const std::vector<StrandedCandidate> expected = {
      {"quarn.root.v3", StrandedSource::loggedOutWork},
      {"velkanstrom.root.v1.other-b", StrandedSource::otherAccount},
      {"velkanstrom.root.v1.other-a", StrandedSource::otherAccount},
  };
  EXPECT_EQ(LocalTreeScan::candidateKeys(keys, std::string("me")), expected);
  EXPECT_TRUE(LocalTreeScan::candidateKeys({"velkanstrom.root.v1.me"}, std::string("me")).empty());
}

TEST(LocalTreeScanTest, CollectIdsReachesChildrenAndTrashAtAnyDepth) {
  TodoNodePtr root = rootWith({list("l", {task("t", {.children = {task("sub")}})})});
  root->trashBin.push_back({list("gone", {task("gone-child")}), "root", 0, 1});
  const IdSet ids = LocalTreeScan::collectIds(*root);
  // The root's own id is included, and trashed nodes and their children are reached as well.
  EXPECT_EQ(ids, (IdSet{"root", "l", "t", "sub", "gone", "gone-child"}));
}

TEST(LocalTreeScanTest, DescribeCountsWhatTheCurrentTreeLacks) {
  TodoNodePtr current = rootWith({task("known")});
  std::vector<TodoNodePtr> unknown;
  for (int i = 0; i < 12; ++i) unknown.push_back(task("u" + std::to_string(i)));
  unknown[1]->text = "   ";  // counted, but no sample title
  unknown[2]->text = "  padded  ";
  TodoNodePtr stored = rootWith({list("known", {task("inside-known")}), list("L1", {list("L2", unknown)})});
  stored->trashBin.push_back({task("trashed"), "root", 0, 0});  // the stored trash is not counted

  // Only nodes whose id the current tree lacks are counted, but the walk passes through known
  // ones: the stored list known is skipped while its child inside-known is counted. Sample titles
  // follow the walk's order, are trimmed, drop blank ones, and stop at ten of the fourteen
  // non-blank candidates.
  auto described = LocalTreeScan::describe(stored, *current, StrandedSource::otherAccount, "k");
  ASSERT_TRUE(described);
  EXPECT_EQ(described->taskCount, 13);  // inside-known and the twelve
  EXPECT_EQ(described->listCount, 2);   // the stored "known" is a list here but its id is known
  ASSERT_EQ(described->sampleTitles.size(), 10u);
  EXPECT_EQ(described->sampleTitles[0], "Task inside-known");
  EXPECT_EQ(described->sampleTitles[1], "List L1");
  EXPECT_EQ(described->sampleTitles[3], "Task u0");
  EXPECT_EQ(described->sampleTitles[4], "padded");  // u1's blank title is skipped

  // nullopt, not zero counts, when the stored tree adds nothing.
  EXPECT_EQ(LocalTreeScan::describe(rootWith({task("known")}), *current, StrandedSource::otherAccount, "k"),
            std::nullopt);
}

// The first field says whether teams are loaded; the predicate then decides which team entries the
// user may edit.
class AdoptTest : public ::testing::Test {
 protected:
  // Teams loaded: the user may edit "editable" but not "readonly".
  AdoptionRights rights{true, [](const TodoNode& n) { return n.ownerTeamId == "editable"; }};
};

TEST_F(AdoptTest, AppendsWhatTheTargetLacksAndResetsOwnership) {
  TodoNodePtr target = rootWith({task("a"), task("b")});
  target->globalOrder = {"a"};
  TodoNodePtr source = rootWith({
      task("b"),  // held already
      task("team-ok", {.updatedAt = 9,
                       .ownerUserId = "x",
                       .ownerTeamId = "editable",
                       .ownerIsExplicit = true,
                       .createdBy = "x",
                       .assigneeId = "someone"}),
      task("team-no", {.ownerTeamId = "readonly", .ownerIsExplicit = true, .assigneeId = "someone"}),
      list("personal", {task("child", {.updatedAt = 5, .createdBy = "x", .assigneeId = "y"})}),
  });
  source->trashBin.push_back({task("trash-new", {.ownerUserId = "x"}), "personal", 2, 77});
  source->trashBin.push_back({task("a"), "root", 0, 1});  // held already
  // ghost is held by neither tree and a appears twice, so both test how the merged order filters
  // them.
  source->globalOrder = {"child", "ghost", "team-ok", "a", "a"};

  AdoptedIds adopted = LocalTreeScan::adopt(*source, *target, rights);
  // The ids cover adopted descendants such as child, but not trash-new, which came through the
  // trash.
  EXPECT_EQ(adopted.ids, (std::set<std::string>{"team-ok", "team-no", "personal", "child"}));
  EXPECT_EQ(topIds(*target), (std::vector<std::string>{"a", "b", "team-ok", "team-no", "personal"}));
  ASSERT_EQ(target->trashBin.size(), 1u);
  EXPECT_EQ(target->trashBin[0].node->id, "trash-new");
  EXPECT_EQ(target->trashBin[0].parentId, "personal");
  EXPECT_EQ(target->trashBin[0].position, 2);
  EXPECT_EQ(target->trashBin[0].deletedAt, 77);
  EXPECT_EQ(target->trashBin[0].node->ownerUserId, std::nullopt);
  // The target's a stays first. child and team-ok follow in source order, ghost is dropped as no
  // tree holds it, and the repeated a is not added again.
  EXPECT_EQ(target->globalOrder, (std::vector<std::string>{"a", "child", "team-ok"}));

  const TodoNode& teamOk = *target->children[2];
  EXPECT_EQ(teamOk.ownerTeamId, "editable");
  EXPECT_TRUE(teamOk.ownerIsExplicit);
  EXPECT_EQ(teamOk.assigneeId, "someone");
  const TodoNode& teamNo = *target->children[3];
  // The user may not edit the readonly team, so team, explicit flag and assignee are all cleared.
  EXPECT_EQ(teamNo.ownerTeamId, std::nullopt);
  EXPECT_FALSE(teamNo.ownerIsExplicit);
  EXPECT_EQ(teamNo.assigneeId, std::nullopt);
  const TodoNode& child = *target->children[4]->children[0];
  // A node outside any team loses its assignee too.
  EXPECT_EQ(child.assigneeId, std::nullopt);
  for (const TodoNode* n :
       std::vector<const TodoNode*>{&teamOk, &teamNo, target->children[4].get(), &child}) {
    // Every adopted node, editable team or not, loses its owner, its creator and its edit time.
    EXPECT_EQ(n->ownerUserId, std::nullopt) << n->id;
    EXPECT_EQ(n->createdBy, std::nullopt) << n->id;
    EXPECT_EQ(n->updatedAt, 0) << n->id;
  }
}

TEST_F(AdoptTest, TeamNodesKeepTheirTeamWhileTeamsAreNotLoaded) {
  // The predicate refuses every node, yet the team and assignee stay while teams are not loaded.
  AdoptionRights notLoaded{false, [](const TodoNode&) { return false; }};
  TodoNodePtr target = rootWith({});
  TodoNodePtr source = rootWith({task("t", {.ownerTeamId = "readonly", .assigneeId = "someone"})});
  LocalTreeScan::adopt(*source, *target, notLoaded);
  EXPECT_EQ(target->children[0]->ownerTeamId, "readonly");
  EXPECT_EQ(target->children[0]->assigneeId, "someone");
}

TEST_F(AdoptTest, NothingNewAddsNothing) {
  TodoNodePtr target = rootWith({task("a"), list("l", {})});
  // extra is new but sits below l, which the target already holds; adopt does not descend into
  // held entries.
  TodoNodePtr source = rootWith({task("a"), list("l", {task("extra")})});
  const std::string before = encodeTreeDocument(*target);
  EXPECT_TRUE(LocalTreeScan::adopt(*source, *target, rights).ids.empty());
  EXPECT_EQ(encodeTreeDocument(*target), before);
}

// An entry both trees hold takes a later edit's own values where the user may
// edit it; its place, subtree and owner stay.
TEST_F(AdoptTest, LaterEditsOfHeldEntriesTakeTheirOwnValues) {
  TodoNodePtr target = rootWith({
      list("l", {task("c", {.updatedAt = 10}), task("kept", {.updatedAt = 30})}),
      task("team-ok", {.updatedAt = 1, .ownerTeamId = "editable", .createdBy = "mate"}),
      task("team-no", {.updatedAt = 1, .ownerTeamId = "readonly"}),
  });
  // The sealed server note n1 must survive the merge with the source's draft n2.
  target->children[0]->children[0]->notes = {NoteEntry{.id = "n1", .content = "server note", .sealedAt = 5}};
  TodoNodePtr edited = task("c", {.isDone = true, .updatedAt = 20});
  edited->text = "edited";
  edited->notes = {NoteEntry{.id = "n2", .content = "signed-out draft"}};
  TodoNodePtr older = task("kept", {.isDone = true, .updatedAt = 5});
  TodoNodePtr source = rootWith({edited, older, task("team-ok", {.isFavorite = true, .updatedAt = 9}),
                                 task("team-no", {.isFavorite = true, .updatedAt = 9})});

  // Source copies are matched by id wherever they sit. An edit is taken only when its updatedAt is
  // later and the user may edit the entry, and false reports that team-no's later edit was left
  // out.
  EXPECT_FALSE(LocalTreeScan::takeLaterEdits(*source, *target, rights)) << "team-no is left out";
  const TodoNode& c = *target->children[0]->children[0];
  EXPECT_EQ(c.text, "edited");
  EXPECT_TRUE(c.isDone);
  EXPECT_EQ(c.updatedAt, 20);
  ASSERT_EQ(c.notes.size(), 2u);
  // The draft n2 comes first, then the sealed n1, so both notes remain.
  EXPECT_EQ(c.notes[0].id, "n2");
  EXPECT_FALSE(target->children[0]->children[1]->isDone) << "an older copy changes nothing";
  // team-ok takes the favourite flag but keeps its team and creator, unlike adopt, which resets
  // ownership.
  EXPECT_TRUE(target->children[1]->isFavorite);
  EXPECT_EQ(target->children[1]->ownerTeamId, "editable");
  EXPECT_EQ(target->children[1]->createdBy, "mate");
  EXPECT_FALSE(target->children[2]->isFavorite);
  // c stays inside l although the source holds it at the top level: places are not taken.
  EXPECT_EQ(topIds(*target), (std::vector<std::string>{"l", "team-ok", "team-no"}));

  // This predicate allows everything, yet with teams not loaded the team entry's later edit is
  // still left out.
  AdoptionRights notLoaded{false, [](const TodoNode&) { return true; }};
  TodoNodePtr teamTarget = rootWith({task("t", {.updatedAt = 1, .ownerTeamId = "editable"})});
  EXPECT_FALSE(LocalTreeScan::takeLaterEdits(*rootWith({task("t", {.isDone = true, .updatedAt = 2})}),
                                             *teamTarget, notLoaded));
  EXPECT_FALSE(teamTarget->children[0]->isDone) << "team rights unknown yet";
}

class ScanStoreTest : public ::testing::Test {
 protected:
  // Stores the tree encoded, so scans read it back as they would a saved document.
  void put(const std::string& key, const TodoNode& tree) { store.setString(key, encodeTreeDocument(tree)); }
  GuardedStore store;
  TodoNodePtr current = rootWith({task("mine"), task("merged")});
};

// other brings three tasks and one list. The signed-out tree brings only fresh, as merged is held.
// covered brings nothing and is left out, as is the user's own key. broken fails to parse and is
// logged once, while the blank value is skipped without a log line.
TEST_F(ScanStoreTest, ScanFindsStrandedTreesAndLeavesUnreadableOnesAlone) {
  put("velkanstrom.root.v1.other", *rootWith({task("o1"), task("o2"), list("ol", {task("o3")})}));
  put("quarn.root.v3", *rootWith({task("merged"), task("fresh")}));
  put("velkanstrom.root.v1.me", *rootWith({task("zzz")}));  // the user's own key
  put("velkanstrom.root.v1.covered", *rootWith({task("mine")}));
  store.setString("velkanstrom.root.v1.broken", "{oops");
  store.setString("velkanstrom.root.v1.blank", "   ");

  log::Capture capture;
  std::vector<StrandedLocalTree> found = LocalTreeScan::scan(*current, std::string("me"), store);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].key, "quarn.root.v3");
  EXPECT_EQ(found[0].source, StrandedSource::loggedOutWork);
  EXPECT_EQ(found[0].taskCount, 1);
  EXPECT_EQ(found[1].key, "velkanstrom.root.v1.other");
  EXPECT_EQ(found[1].taskCount, 3);
  EXPECT_EQ(found[1].listCount, 1);
  // find returning 0 means the log text begins with this line; the parser's cause follows it.
  EXPECT_EQ(capture.text().find("[localScan] velkanstrom.root.v1.broken unreadable, leaving it alone: "), 0u);
  EXPECT_EQ(std::count(capture.text().begin(), capture.text().end(), '\n'), 1);
  EXPECT_EQ(store.getString("velkanstrom.root.v1.broken"), "{oops");
}

// A key is covered when every id it holds besides the root's is in the current tree. partial
// brings new, and the empty tree holds nothing to cover. Unlike scan, an unreadable document is
// passed over here without a log line.
TEST_F(ScanStoreTest, CoveredKeysAndDiscard) {
  put("quarn.root.v3", *rootWith({task("merged")}));
  put("velkanstrom.root.v1.covered", *rootWith({task("mine"), task("merged")}));
  put("velkanstrom.root.v1.partial", *rootWith({task("mine"), task("new")}));
  put("velkanstrom.root.v1.empty", *rootWith({}));
  store.setString("velkanstrom.root.v1.broken", "nope");

  log::Capture capture;
  std::vector<CoveredKey> covered = LocalTreeScan::coveredKeys(*current, std::string("me"), store);
  ASSERT_EQ(covered.size(), 2u);
  EXPECT_EQ(covered[0].key, "quarn.root.v3");
  EXPECT_EQ(covered[0].ids, IdSet{"merged"});
  EXPECT_EQ(covered[1].key, "velkanstrom.root.v1.covered");
  EXPECT_EQ(capture.text(), "");

  LocalTreeScan::discard("quarn.root.v3", store);
  EXPECT_FALSE(store.containsKey("quarn.root.v3"));
  // With the store failing for this key, discard keeps the key and logs the failure instead of
  // stopping the test.
  store.failOn = "covered";
  LocalTreeScan::discard("velkanstrom.root.v1.covered", store);
  EXPECT_TRUE(store.containsKey("velkanstrom.root.v1.covered"));
  EXPECT_TRUE(capture.contains("[localScan] could not remove velkanstrom.root.v1.covered: "));
}

}  // namespace
}  // namespace tamlo
