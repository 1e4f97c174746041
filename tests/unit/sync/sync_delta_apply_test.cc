// Applying changed rows to a live tree, without the network.
#include <gtest/gtest.h>

#include <memory>

#include "sync/sync_tree.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

struct Live {
  TodoNodePtr root = makeEmptyRoot();
  std::unique_ptr<LiveTree> tree;
  std::vector<Json> deferred;
  Live() {
    root->children = {TodoNode::make("a", "a", true), TodoNode::make("b", "b", true),
                      TodoNode::make("c", "c", true)};
    root->children[0]->children = {
        TodoNode::make("a1", "a1", false, {.notes = {NoteEntry{.id = "n", .content = "local draft"}}})};
    index();
  }
  void index() { tree = std::make_unique<LiveTree>(*root); }
  // A row that must wait is kept, as the delta pull keeps it.
  bool apply(const Json& row) {
    if (tree->applyActiveRow(readTodoRow(row))) return true;
    deferred.push_back(row);
    return false;
  }
  bool note(const Json& row) { return tree->applyNoteRow(readNoteRow(row)); }
  bool trash(const Json& row) { return tree->applyTrashRow(readTrashRow(row)); }
  TodoNode& node(const std::string& id) { return *tree->find(id); }
  std::vector<std::string> ids(const TodoNode& n) const {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c->id);
    return out;
  }
};

TEST(SyncDeltaApply, MovesDeletionsAndRestores) {
  Live live;
  EXPECT_TRUE(live.apply({{"id", "a"}, {"parent_id", "root"}, {"sort_order", 2}}));
  EXPECT_EQ(live.ids(*live.root), (std::vector<std::string>{"b", "c", "a"}));

  EXPECT_TRUE(live.apply({{"id", "a1"}, {"parent_id", "b"}, {"sort_order", 0}}));
  EXPECT_EQ(live.ids(*live.root->children[0]), (std::vector<std::string>{"a1"}));

  // A node cannot move below itself: the row waits.
  EXPECT_FALSE(live.apply({{"id", "b"}, {"parent_id", "a1"}, {"sort_order", 0}}));
  EXPECT_EQ(live.deferred.size(), 1u);

  // Moved to the trash elsewhere: the deleted row takes it and its subtree out.
  EXPECT_TRUE(live.apply({{"id", "b"}, {"parent_id", "root"}, {"is_deleted", true}}));
  EXPECT_EQ(live.ids(*live.root), (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(live.tree->contains("a1"));

  // Restored elsewhere: it comes back from the bin with children and notes.
  auto trashed = TodoNode::make("t", "t", true, {.children = {TodoNode::make("t1", "t1", false)}});
  live.root->trashBin = {TrashedItem{trashed, "root", 0, 5}};
  EXPECT_TRUE(live.apply({{"id", "t"}, {"parent_id", "root"}, {"sort_order", 0}, {"text", "back"}}));
  EXPECT_TRUE(live.root->trashBin.empty());
  EXPECT_EQ(live.root->children[0]->text, "back");
  EXPECT_TRUE(live.tree->contains("t1"));

  // Unknown parent: deferred, not applied.
  EXPECT_FALSE(live.apply({{"id", "new"}, {"parent_id", "later"}, {"sort_order", 0}}));
  EXPECT_ANY_THROW(live.apply({{"id", "x"}}));
}

TEST(SyncDeltaApply, NotesAndTrashRows) {
  Live live;
  // An empty draft row leaves the local draft; a deleted row removes the note.
  EXPECT_FALSE(live.note({{"id", "n"}, {"todo_id", "a1"}, {"content", ""}}));
  EXPECT_EQ(live.node("a1").notes.size(), 1u);
  EXPECT_TRUE(live.note(
      {{"id", "s"}, {"todo_id", "a1"}, {"content", "sealed"}, {"sealed_at", 9}, {"sort_order", 0}}));
  EXPECT_EQ(live.node("a1").notes[0].id, "n") << "drafts stay in front";
  EXPECT_TRUE(live.note({{"id", "n"}, {"todo_id", "a1"}, {"is_deleted", true}}));
  EXPECT_EQ(live.node("a1").notes.size(), 1u);
  EXPECT_FALSE(live.note({{"id", "z"}, {"todo_id", "nowhere"}, {"content", "x"}}));

  TrashedItem entry{TodoNode::make("t", "t", false), "root", 0, 5};
  EXPECT_TRUE(live.trash(toWire(binRow(entry, "u", "d"))));
  EXPECT_TRUE(live.trash(toWire(binRow(entry, "u", "d"))));
  EXPECT_EQ(live.root->trashBin.size(), 1u);
  EXPECT_FALSE(live.trash({{"id", "q"}, {"node_data", "{broken"}}));
  EXPECT_TRUE(live.trash(toWire(tombstoneRow("t", "u", "d"))));
  EXPECT_TRUE(live.root->trashBin.empty());
}

// The root's children are numbered per owning team, so a row's sort_order
// there counts only the siblings of its own team; read as a plain index it
// lands among another team's children and the devices never settle.
TEST(SyncDeltaApply, RootSortOrderCountsOnlyTheSameTeam) {
  struct Case {
    const char* what;
    Json row;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"personal move to the end",
       {{"id", "p0"}, {"parent_id", "root"}, {"sort_order", 2}},
       {"t0", "p1", "t1", "p2", "p0"}},
      {"personal move to the front",
       {{"id", "p2"}, {"parent_id", "root"}, {"sort_order", 0}},
       {"t0", "p2", "p0", "p1", "t1"}},
      {"same number stays",
       {{"id", "p1"}, {"parent_id", "root"}, {"sort_order", 1}},
       {"t0", "p0", "p1", "t1", "p2"}},
      {"team move",
       {{"id", "t0"}, {"parent_id", "root"}, {"sort_order", 1}, {"owner_team_id", "T"}},
       {"p0", "p1", "t1", "t0", "p2"}},
      {"new personal row",
       {{"id", "p9"}, {"parent_id", "root"}, {"sort_order", 1}},
       {"t0", "p0", "p9", "p1", "t1", "p2"}},
      {"new team row past the end",
       {{"id", "t9"}, {"parent_id", "root"}, {"sort_order", 7}, {"owner_team_id", "T"}},
       {"t0", "p0", "p1", "t1", "t9", "p2"}},
  };
  for (const auto& c : cases) {
    Live live;
    live.root->children = {TodoNode::make("t0", "t0", true, {.ownerTeamId = "T"}),
                           TodoNode::make("p0", "p0", true), TodoNode::make("p1", "p1", true),
                           TodoNode::make("t1", "t1", true, {.ownerTeamId = "T"}),
                           TodoNode::make("p2", "p2", true)};
    live.index();
    EXPECT_TRUE(live.apply(c.row)) << c.what;
    EXPECT_EQ(live.ids(*live.root), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tamlo::sync
