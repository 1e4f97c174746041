// Tree reconstruction from rows, without the network.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "sync/sync_tree.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

// Each row gets the id as its text and is not deleted. Keys in extra overwrite these defaults,
// which is how the broken rows below are built.
Json row(const std::string& id, const std::string& parent, int64_t sort, Json extra = Json::object()) {
  Json r = {{"id", id}, {"parent_id", parent}, {"sort_order", sort}, {"text", id}, {"is_deleted", false}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

std::vector<std::string> childIds(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}

// The tree a full pull builds from rows as the server sends them.
TodoNodePtr build(const std::vector<Json>& todos, const std::vector<Json>& trash = {}) {
  // Rows are read in wire form first and only then assembled, matching the path a full pull takes.
  return buildTree(readTodoRows(todos), readTrashRows(trash));
}

TEST(SyncBuildTree, EmptyAccountGivesABareRoot) {
  auto root = build({});
  EXPECT_EQ(*root, *makeEmptyRoot());
}

// The row whose parent is "__root_meta__" supplies the root's own fields. Personal children come
// first by sort_order, then team A's children. A team row with an unknown parent is kept at the
// root. The personal orphan is dropped together with the row below it, and the log counts one
// orphan among the nine rows that are not the root.
TEST(SyncBuildTree, PlacementOrphansTeamRowsAndGrouping) {
  log::Capture capture;
  auto root = build({
      row("root", "__root_meta__", 0, {{"theme_index", 3}, {"custom_color_top", -15654349}}),
      row("A1", "root", 1, {{"owner_team_id", "A"}}),
      row("P1", "root", 1),
      row("A0", "root", 0, {{"owner_team_id", "A"}}),
      row("P0", "root", 0),
      row("kid1", "P0", 1),
      row("kid0", "P0", 0),
      row("teamOrphan", "unreadable", 2, {{"owner_team_id", "A"}}),
      row("orphan", "missing", 0),
      row("belowOrphan", "orphan", 0),
  });
  EXPECT_EQ(root->themeIndex, 3);
  // The signed value is read as its unsigned 32-bit pattern: 4294967296 − 15654349 = 4279312947.
  EXPECT_EQ(root->customColorTop, 4279312947u);
  // teamOrphan has sort_order 2, so it follows A0 and A1.
  EXPECT_EQ(childIds(*root), (std::vector<std::string>{"P0", "P1", "A0", "A1", "teamOrphan"}));
  EXPECT_EQ(childIds(*root->children[0]), (std::vector<std::string>{"kid0", "kid1"}));
  EXPECT_TRUE(capture.contains(
      "[sync] buildTree dropped 1 orphan(s) of 9 rows \u2014 a complete fetch should produce "
      "none; suspect an incomplete result"));
}

// Three rows share the id x. The latest updated_at wins, and between equal stamps the row read
// later wins. The winner keeps the position of x's first row, so the root has two children with x
// first.
TEST(SyncBuildTree, NewestRowOfAnIdWinsInThePlaceOfTheFirst) {
  auto root = build({
      row("x", "root", 0, {{"text", "old"}, {"updated_at", "2024-01-01T10:00:00.200Z"}}),
      row("y", "root", 1),
      row("x", "root", 0, {{"text", "older"}, {"updated_at", "2024-01-01T10:00:00.100Z"}}),
      row("x", "root", 0, {{"text", "same stamp, read later"}, {"updated_at", "2024-01-01T10:00:00.200Z"}}),
  });
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0]->text, "same stamp, read later");
}

TEST(SyncBuildTree, BrokenRowsFailOrAreSkipped) {
  // A sort_order given as a string throws, and so does a row without parent_id.
  EXPECT_ANY_THROW(build({row("x", "root", 0, {{"sort_order", "0"}})}));
  EXPECT_ANY_THROW(build({{{"id", "x"}, {"sort_order", 0}}}));
  log::Capture capture;
  TrashedItem entry{TodoNode::make("t1", "old", false), "root", 0, 100};
  TrashedItem newer{TodoNode::make("t2", "new", false), "root", 0, 200};
  // Both bad trash rows are skipped rather than failing the build; only the unreadable JSON is
  // checked in the log. The bin is ordered by its last field, so 200 comes before 100 and t2 is
  // first.
  auto root = build({}, {toWire(binRow(entry, "u", "d")),
                         {{"id", "bad"}, {"node_data", "{oops"}},
                         {{"id", "skip"}, {"node_data", 5}},
                         toWire(binRow(newer, "u", "d"))});
  ASSERT_EQ(root->trashBin.size(), 2u);
  EXPECT_EQ(root->trashBin[0].node->id, "t2");
  EXPECT_TRUE(capture.contains("[sync] unreadable trash row bad, skipping: "));
}

TEST(SyncBuildTree, NotesOrderedDraftsFirstNewestSealedFirstAndNewestRowWins) {
  auto root = build({row("task", "root", 0)});
  attachNotes(
      *root,
      readNoteRows({
          {{"id", "s1000"}, {"todo_id", "task"}, {"content", "a"}, {"sort_order", 1}, {"sealed_at", 1000}},
          {{"id", "d1"}, {"todo_id", "task"}, {"content", "b"}, {"sort_order", 1}},
          {{"id", "s2000"}, {"todo_id", "task"}, {"content", "c"}, {"sort_order", 1}, {"sealed_at", 2000}},
          {{"id", "d0"}, {"todo_id", "task"}, {"content", "d"}, {"sort_order", 0}},
          {{"id", "empty"}, {"todo_id", "task"}, {"content", " "}, {"sort_order", 2}},
          {{"id", "other"}, {"todo_id", "gone"}, {"content", "x"}},
          {{"id", "s1000"},
           {"todo_id", "task"},
           {"content", "newer"},
           {"sort_order", 1},
           {"sealed_at", 1000},
           {"updated_at", "2024-01-01T00:00:00Z"}},
      }));
  std::vector<std::string> order;
  for (const auto& n : root->children[0]->notes) order.push_back(n.id + ":" + n.content);
  EXPECT_EQ(order, (std::vector<std::string>{"d0:d", "d1:b", "s2000:c", "s1000:newer"}));
}

}  // namespace
}  // namespace tamlo::sync
