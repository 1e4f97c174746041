// A member's kept shared-list rows: the payload's round trip, the merge of a
// change the backend skipped as stale, and rows taken into an open tree.
#include "sharing/shared_rows.h"

#include <gtest/gtest.h>

namespace tamlo::sharing {
namespace {

using Json = nlohmann::ordered_json;

// Every row shares id "t" and parent "L", so rows differ only in text, done, favourite and order,
// the fields the merge compares one by one.
Json row(std::string text, bool done, bool favorite, int64_t order = 0) {
  return {{"id", "t"},       {"parent_id", "L"},       {"sort_order", order}, {"text", std::move(text)},
          {"is_done", done}, {"is_favorite", favorite}};
}

TEST(SharedRowsPayloadTest, RoundTripsAndRefusesWhatIsNotOne) {
  // Two entries. The first has no base (a new row) and changed at 5; the second was changed at 7
  // from a base equal to the first row.
  SharedRowsPayload payload{
      "L",
      "owner",
      "Groceries",
      {{row("a", false, false), std::nullopt, 5}, {row("b", true, false), row("a", false, false), 7}}};
  // A missing base stays missing through the round trip, and a present one comes back equal.
  const auto back = SharedRowsPayload::parse(payload.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->listId, "L");
  EXPECT_EQ(back->listTitle, "Groceries");
  ASSERT_EQ(back->rows.size(), 2u);
  EXPECT_FALSE(back->rows[0].base);
  EXPECT_EQ(back->rows[1].base, row("a", false, false));
  EXPECT_EQ(back->rows[1].changedAtMs, 7);
  // Empty text, a JSON array, an object without owner_id and rows, a row entry without its fields,
  // and a numeric list_id. Each gives an empty result rather than throwing.
  for (const char* bad :
       {"", "[]", "{\"list_id\":\"L\"}", "{\"list_id\":\"L\",\"owner_id\":\"o\",\"rows\":[{}]}",
        "{\"list_id\":1,\"owner_id\":\"o\",\"rows\":[]}"})
    EXPECT_FALSE(SharedRowsPayload::parse(bad)) << bad;
}

// A field counts as the member's change where mine differs from base, and as the owner's where
// stored differs from base.
TEST(SharedRowMergeTest, TheMembersFieldsGoOnTheStoredRowAndTheLaterChangeWinsAClash) {
  struct Case {
    const char* name;
    Json mine;
    std::optional<Json> base;
    Json stored;
    int64_t changedAt, storedAt;
    Json merged;
    bool differs;
    std::vector<std::string> lost;
  };
  // Every case shares this base, except the last, which has none.
  const Json base = row("Milk", false, false);
  const std::vector<Case> cases = {
      {"owner starred, member renamed: both land",
       row("Oat milk", false, false),
       base,
       row("Milk", false, true),
       10,
       20,
       row("Oat milk", false, true),
       true,
       {}},
      {"member ticked, owner moved: both land",
       row("Milk", true, false),
       base,
       row("Milk", false, false, 3),
       10,
       20,
       row("Milk", true, false, 3),
       true,
       {}},
      {"both renamed, owner later: owner's kept and told",
       row("Oat milk", false, false),
       base,
       row("Soy milk", false, false),
       10,
       20,
       row("Soy milk", false, false),
       false,
       {"text"}},
      {"both renamed, member later: member's lands",
       row("Oat milk", false, false),
       base,
       row("Soy milk", false, false),
       30,
       20,
       row("Oat milk", false, false),
       true,
       {}},
      {"both made the same change",
       row("Milk", true, false),
       base,
       row("Milk", true, false),
       10,
       20,
       row("Milk", true, false),
       false,
       {}},
      {"no base: a differing field counts as both",
       row("Milk", true, false),
       std::nullopt,
       row("Milk", false, true),
       10,
       20,
       row("Milk", false, true),
       false,
       {"is_done", "is_favorite"}},
  };
  // A field only the member changed takes mine, and one only the owner changed keeps stored. A
  // field both changed to different values goes to the later of changedAt and storedAt; a lost
  // value of the member's is named in lost. differs tells whether the merged row still differs
  // from stored. In the third case, owner 20 is later than member 10, so "Soy milk" stays, lost is
  // {"text"} and differs is false.
  for (const auto& c : cases) {
    const MergedRow m = mergeStaleRow(c.mine, c.base, c.stored, c.changedAt, c.storedAt);
    EXPECT_EQ(m.row, c.merged) << c.name;
    EXPECT_EQ(m.differs, c.differs) << c.name;
    EXPECT_EQ(m.lost, c.lost) << c.name;
  }
}

// A column missing from mine is not taken as a change to it, so the owner's details stay. mine
// equals base, so differs is false.
TEST(SharedRowMergeTest, AColumnTheMemberLeftOutKeepsTheStoredValue) {
  Json mine = row("Milk", false, false);
  Json stored = row("Milk", false, false);
  stored["details"] = "owner's note";
  const MergedRow m = mergeStaleRow(mine, mine, stored, 10, 20);
  EXPECT_EQ(m.row["details"], "owner's note");
  EXPECT_FALSE(m.differs);
}

// Tree: list holds a and b; a holds c.
TEST(SharedRowTreeTest, RowsTakeFieldsAndPlacesInPlaceAndNeverMakeACycle) {
  auto list = TodoNode::make("L", "List", true);
  auto a = TodoNode::make("a", "A", false);
  auto b = TodoNode::make("b", "B", false);
  auto c = TodoNode::make("c", "C", false);
  a->children.push_back(c);
  list->children = {a, b};

  Json moved = {{"id", "b"}, {"parent_id", "a"}, {"sort_order", 0}, {"text", "B2"}, {"is_favorite", true}};
  // An existing node is updated by id: its fields, and also its parent and sort_order. This moves
  // b under a at position 0.
  ASSERT_TRUE(takeRowIntoTree(*list, moved));
  EXPECT_EQ(b->text, "B2");
  EXPECT_TRUE(b->isFavorite);
  ASSERT_EQ(list->children.size(), 1u);
  ASSERT_EQ(a->children.size(), 2u);
  // The same pointer, so holders of the node elsewhere keep seeing it.
  EXPECT_EQ(a->children[0], b) << "the same node, moved";

  // Moving a under its own child c would make a cycle. The row is still taken, so the call gives
  // true, but a keeps its place.
  Json underItself = {{"id", "a"}, {"parent_id", "c"}, {"sort_order", 0}, {"text", "A"}};
  ASSERT_TRUE(takeRowIntoTree(*list, underItself));
  EXPECT_EQ(list->children.at(0), a) << "a move below itself keeps the place";

  // An id that is not in the tree gives false; this call never adds nodes.
  EXPECT_FALSE(takeRowIntoTree(*list, {{"id", "elsewhere"}, {"text", "x"}}));
  // A node is removed once, a second try gives false, and the list root is never removed.
  EXPECT_TRUE(removeFromTree(*list, "c"));
  EXPECT_FALSE(removeFromTree(*list, "c"));
  EXPECT_FALSE(removeFromTree(*list, "L")) << "the list itself stays";
  EXPECT_EQ(a->children.size(), 1u);

  // A task added on this device under a node of the tree.
  EXPECT_TRUE(addRowToTree(*list, {{"id", "new"}, {"parent_id", "a"}, {"sort_order", 9}, {"text", "New"}}));
  // The added row ends up last under a.
  EXPECT_EQ(a->children.back()->text, "New");
  // A duplicate id is refused, and so is a parent that is not in the tree.
  EXPECT_FALSE(addRowToTree(*list, {{"id", "new"}, {"parent_id", "a"}, {"text", "again"}}))
      << "there already";
  EXPECT_FALSE(addRowToTree(*list, {{"id", "orphan"}, {"parent_id", "nowhere"}, {"text", "x"}}));
}

}  // namespace
}  // namespace tamlo::sharing
