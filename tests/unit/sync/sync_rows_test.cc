// Row builders and readers of the task tables, both ways.
#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "sync/sync_rows.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets its own team service on a fresh in-memory store, with no teams loaded until
// signedInWithTeams is called.
class SyncRows : public ::testing::Test {
 protected:
  // Teams loaded with roles, and a cached profile, as after sign-in.
  void signedInWithTeams(std::map<std::string, models::TeamRole> roles, bool profile = true) {
    // Every role entry becomes a team whose name is its id, so tests only need to list ids and
    // roles.
    std::vector<models::Team> list;
    for (const auto& [id, _] : roles) list.push_back({.id = id, .name = id, .createdBy = "x"});
    teams.setTeams(list, roles);
    // The probe says whether a profile is cached. With false, a node of a team that is not loaded
    // still gets a row, as LeftTeamNodeRowSendsNullButMarkerKeepsTeam shows.
    teams.setProfileProbe([profile] { return profile; });
  }
  // The node's row as a push sends it.
  Json nodeRow(const TodoNode& node, const std::string& parentId, int64_t sortOrder) const {
    TodoRow row;
    // writeNodeRow fills the row in place. "me" becomes user_id only when the node has no owner of
    // its own; "dev" is the device id.
    writeNodeRow(row, node, parentId, sortOrder, "me", "dev", teams);
    return toWire(row);
  }
  std::vector<Json> activeWire(const TodoNode& root) const {
    std::vector<Json> out;
    // The root's meta row comes first, followed by the node rows.
    for (const auto& row : activeRows(root, "me", "dev", teams)) out.push_back(toWire(row));
    return out;
  }
  std::vector<Json> notesWire(const TodoNode& root) const {
    std::vector<Json> out;
    // noteRows takes no device id; note rows carry no device_id column.
    for (const auto& row : noteRows(root, "me", teams)) out.push_back(toWire(row));
    return out;
  }
  // Both helpers go through readTodoRow, which throws on a wrong column type or a missing id.
  static TodoNodePtr nodeOf(const Json& row) { return nodeFromRow(readTodoRow(row)); }
  static void update(TodoNode& node, const Json& row) { updateNodeFromRow(node, readTodoRow(row)); }

  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
};

TEST_F(SyncRows, TimesBothWays) {
  auto node = TodoNode::make("n", "", false, {.updatedAt = 1700000000000});
  // Milliseconds since the epoch are written as UTC text with three fraction digits and a Z
  // suffix.
  EXPECT_EQ(nodeRow(*node, "root", 0)["updated_at"], "2023-11-14T22:13:20.000Z");
  struct Case {
    Json value;
    int64_t ms;
  };
  // Fractions are cut to milliseconds: .123456 gives 123 and .5 gives 500. Offsets are applied, so
  // the +01:00 form one hour later equals the Z form. Anything that is not a parsable string,
  // including null and a number, reads as 0.
  const std::vector<Case> cases = {
      {"2024-03-01T10:00:00.123456+00:00", 1709287200123},
      {"2024-05-01T12:00:00.5+00:00", 1714564800500},
      {"2023-11-14T22:13:20Z", 1700000000000},
      {"2023-11-14T23:13:20.000+01:00", 1700000000000},
      {"no date", 0},
      {nullptr, 0},
      {42, 0},
  };
  for (const auto& c : cases) {
    // The value is read through the full reader, but only updated_at is checked.
    EXPECT_EQ(nodeOf({{"id", "n"}, {"updated_at", c.value}})->updatedAt, c.ms) << c.value.dump();
  }
}

TEST_F(SyncRows, ColoursBothWays) {
  struct Case {
    uint32_t argb;
    int64_t row;
  };
  // Colours are unsigned ARGB locally and signed 32-bit in rows. 0xFF112233 is 4279312947, and
  // minus 2^32 that gives -15654349. 0x7F000000 is below 2^31 and stays as it is. All ones gives
  // -1, and 0x80000000 gives the smallest int32.
  for (const Case& c : {Case{4279312947u, -15654349}, Case{2130706432u, 2130706432}, Case{0xFFFFFFFFu, -1},
                        Case{0x80000000u, -2147483648LL}, Case{0, 0}}) {
    EXPECT_EQ(colourToRow(c.argb), c.row);
    // The reverse conversion must give back the exact unsigned value.
    EXPECT_EQ(colourFromRow(c.row), c.argb);
  }
}

TEST_F(SyncRows, NodeRowRoundTripKeepsEveryField) {
  auto node = TodoNode::make("n1", "Buy milk", true,
                             {.isDone = true,
                              .isFavorite = true,
                              .themeIndex = 3,
                              .updatedAt = 1700000000000,
                              .customColorTop = 4279312947u,
                              .customColorBottom = 2130706432u,
                              .details = "d",
                              .dueAt = 1234,
                              .ownerUserId = "owner",
                              .ownerTeamId = "t1",
                              .ownerIsExplicit = true,
                              .createdBy = "creator",
                              .assigneeId = "a",
                              .billable = false,
                              .recurrence = "FREQ=DAILY"});
  // Parent and sort order come from the arguments, not from the node.
  const Json row = nodeRow(*node, "p", 7);
  // The node's own owner wins over the caller's user id.
  EXPECT_EQ(row["user_id"], "owner");
  EXPECT_EQ(row["device_id"], "dev");
  EXPECT_EQ(row["parent_id"], "p");
  EXPECT_EQ(row["sort_order"], 7);
  EXPECT_EQ(row["custom_color_top"], -15654349);
  EXPECT_EQ(row["updated_at"], "2023-11-14T22:13:20.000Z");
  // global_order is sent only on the root meta row, never on a node row.
  EXPECT_FALSE(row.contains("global_order"));
  EXPECT_EQ(row["is_deleted"], false);

  auto back = nodeOf(row);
  // The whole node is compared, so any field the writer drops or the reader misreads fails here.
  EXPECT_EQ(*back, *node);
}

TEST_F(SyncRows, NodeRowOptionalKeys) {
  auto bare = TodoNode::make("n", "", false);
  const Json row = nodeRow(*bare, "root", 0);
  // With no owner on the node, the caller's user id is used.
  EXPECT_EQ(row["user_id"], "me");
  // An unset updated time and an unset creator leave their keys out, while an unset colour is sent
  // as an explicit null.
  EXPECT_FALSE(row.contains("updated_at"));
  EXPECT_FALSE(row.contains("created_by"));
  EXPECT_TRUE(row["custom_color_top"].is_null());
}

TEST_F(SyncRows, ReadingDefaultsAndUpdatingInPlace) {
  // The row has only id, parent and sort order, so a new node takes defaults for every other
  // field.
  Json sparse = {{"id", "n"}, {"parent_id", "root"}, {"sort_order", 0}};
  auto fresh = nodeOf(sparse);
  EXPECT_EQ(fresh->text, "");
  EXPECT_FALSE(fresh->isList);
  EXPECT_EQ(fresh->themeIndex, 0);
  EXPECT_EQ(fresh->updatedAt, 0);

  auto existing = TodoNode::make("n", "Keep", true,
                                 {.themeIndex = 4, .updatedAt = 55, .customColorTop = 1u, .details = "d"});
  // Updating keeps the fields whose keys are absent, with the colour as the exception checked
  // below.
  update(*existing, sparse);
  EXPECT_EQ(existing->text, "Keep");
  EXPECT_TRUE(existing->isList);
  EXPECT_EQ(existing->themeIndex, 4);
  // custom_color_top is absent from the row too, yet the colour is cleared rather than kept.
  EXPECT_FALSE(existing->customColorTop.has_value());
  EXPECT_EQ(existing->details, "d");  // key absent: kept
  EXPECT_EQ(existing->updatedAt, 55);

  // A null details clears the field, an unparsable time keeps the old value, and a null explicit
  // flag reads as false.
  Json withNulls = {
      {"id", "n"}, {"details", nullptr}, {"updated_at", "nonsense"}, {"owner_is_explicit", nullptr}};
  existing->ownerIsExplicit = true;
  update(*existing, withNulls);
  EXPECT_FALSE(existing->details.has_value());
  EXPECT_FALSE(existing->ownerIsExplicit);
  EXPECT_EQ(existing->updatedAt, 55);

  // Array elements of any type become strings, so the number 1 reads as "1".
  Json order = {{"id", "n"}, {"global_order", Json::array({1, "a"})}};
  EXPECT_EQ(nodeOf(order)->globalOrder, (std::vector<std::string>{"1", "a"}));
  Json textOrder = {{"id", "n"}, {"global_order", "a"}};
  existing->globalOrder = {"x"};
  // A global_order that is not an array leaves the existing order untouched.
  update(*existing, textOrder);
  EXPECT_EQ(existing->globalOrder, (std::vector<std::string>{"x"}));

  // A present column of the wrong type, and a row with no id, both throw instead of taking a
  // default.
  Json wrongType = {{"id", "n"}, {"text", 5}};
  EXPECT_ANY_THROW(nodeOf(wrongType));
  EXPECT_ANY_THROW(nodeOf(Json{{"text", "no id"}}));
}

TEST_F(SyncRows, RootMetaRowBothWays) {
  auto root = makeEmptyRoot();
  root->themeIndex = 2;
  root->customColorBottom = 4279312947u;
  root->globalOrder = {"a", "b"};
  // The root goes out as a row with a fixed parent_id and text, which mark it as the meta row.
  Json row = toWire(rootMetaRow(*root, "me", "dev"));
  EXPECT_EQ(row["parent_id"], "__root_meta__");
  EXPECT_EQ(row["text"], "tamlo");
  EXPECT_EQ(row["custom_color_bottom"], -15654349);
  // Only the columns the root uses are present; per-node columns and updated_at are left out.
  for (const char* absent : {"owner_team_id", "details", "due_at", "created_by", "assignee_id", "billable",
                             "recurrence", "updated_at"}) {
    EXPECT_FALSE(row.contains(absent)) << absent;
  }
  auto other = makeEmptyRoot();
  // applyRootMeta copies the theme, colours and global order onto another root.
  applyRootMeta(*other, readTodoRow(row));
  EXPECT_EQ(other->themeIndex, 2);
  EXPECT_EQ(other->customColorBottom, 4279312947u);
  EXPECT_EQ(other->globalOrder, root->globalOrder);
}

TEST_F(SyncRows, MarkerAndTombstoneHaveExactlyTheirKeys) {
  // The order of the columns is checked as well as the set. ordered_json keeps insertion order,
  // and the server expects the same columns in the same order.
  Json marker = toWire(deletionMarkerRow("x", "me", "dev", 0, std::nullopt, std::string("gone-team"), true));
  std::vector<std::string> keys;
  for (auto it = marker.begin(); it != marker.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "user_id", "device_id", "parent_id", "sort_order", "text",
                                      "is_list", "is_done", "is_favorite", "theme_index", "owner_team_id",
                                      "owner_is_explicit", "assignee_id", "is_deleted"}));
  // Unfiltered, unlike a node row's team.
  EXPECT_EQ(marker["owner_team_id"], "gone-team");
  EXPECT_EQ(marker["owner_is_explicit"], true);
  EXPECT_EQ(marker["is_deleted"], true);
  // updated_at is added only for a non-zero time. The marker above had 0 and so has no such key.
  EXPECT_EQ(toWire(deletionMarkerRow("x", "me", "dev", 1700000000000))["updated_at"],
            "2023-11-14T22:13:20.000Z");

  // A tombstone is a trash-table row with an empty subtree, a zero position, a zero time and the
  // deleted flag set.
  Json tomb = toWire(tombstoneRow("x", "me", "dev"));
  EXPECT_EQ(tomb, (Json{{"id", "x"},
                        {"user_id", "me"},
                        {"device_id", "dev"},
                        {"parent_id", "root"},
                        {"position", 0},
                        {"node_data", Json::object()},
                        {"trashed_at", 0},
                        {"is_deleted", true}}));
}

TEST_F(SyncRows, LeftTeamNodeRowSendsNullButMarkerKeepsTeam) {
  // No cached profile yet, so the row is still built.
  signedInWithTeams({{"other", models::TeamRole::member}}, false);
  // The node's team "left" is not among the loaded teams.
  auto node = TodoNode::make("n", "t", false, {.ownerTeamId = "left"});
  auto root = makeEmptyRoot();
  root->children = {node};
  const auto rows = activeWire(*root);
  // The root's meta row comes before the node's row.
  ASSERT_EQ(rows.size(), 2u) << "the meta row and the node's";
  // A team that is not loaded goes out as null in the node row, while the marker keeps the id.
  EXPECT_TRUE(rows[1]["owner_team_id"].is_null());
  EXPECT_EQ(toWire(deletionMarkerRow("n", "me", "dev", 0, {}, node->ownerTeamId))["owner_team_id"], "left");
}

TEST_F(SyncRows, TrashBinRowReadsBackAsObjectOrText) {
  TrashedItem entry{
      TodoNode::make("t", "Trashed", false, {.children = {TodoNode::make("c", "child", false)}}), "p", 2, 99};
  // The entry's parent, position 2 and time 99 become parent_id, position and trashed_at. The
  // subtree goes into node_data.
  Json row = toWire(binRow(entry, "me", "dev"));
  EXPECT_EQ(row["position"], 2);
  EXPECT_EQ(row["trashed_at"], 99);
  // node_data is accepted as a JSON object or as text holding one. A number yields no entry, and
  // text that does not parse throws.
  auto entryOf = [](const Json& wire) { return trashEntryFromRow(readTrashRow(wire)); };
  auto fromObject = entryOf(row);
  ASSERT_TRUE(fromObject);
  EXPECT_EQ(*fromObject, entry);
  Json asText = row;
  asText["node_data"] = row["node_data"].dump();
  EXPECT_EQ(*entryOf(asText), entry);
  Json number = row;
  number["node_data"] = 5;
  EXPECT_FALSE(entryOf(number).has_value());
  Json broken = row;
  broken["node_data"] = "{not json";
  EXPECT_ANY_THROW(entryOf(broken));
}

TEST_F(SyncRows, NoteRowsBothWaysKeepThePrivateFlag) {
  auto node =
      TodoNode::make("task", "t", false,
                     {.notes = {NoteEntry{.id = "n1", .content = "draft"}, NoteEntry{.id = "n2",
                                                                                     .content = "old",
                                                                                     .sealedAt = 5,
                                                                                     .authorName = "Ann",
                                                                                     .authorId = "u",
                                                                                     .isPrivate = true}}});
  auto root = makeEmptyRoot();
  root->children = {node};
  // There is one row per note, in node order, and sort_order is the note's index.
  const auto rows = notesWire(*root);
  ASSERT_EQ(rows.size(), 2u);
  // A draft with no seal time leaves out sealed_at, and note rows carry no device_id.
  EXPECT_FALSE(rows[0].contains("sealed_at"));
  EXPECT_FALSE(rows[0].contains("device_id"));
  EXPECT_EQ(rows[1]["sort_order"], 1);
  EXPECT_EQ(rows[1]["is_private"], true);
  EXPECT_EQ(noteFromRow(readNoteRow(rows[0])), node->notes[0]);
  EXPECT_EQ(noteFromRow(readNoteRow(rows[1])), node->notes[1]);
}

TEST_F(SyncRows, PrivateDetailsStayOnTheDevice) {
  struct Case {
    const char* name;
    bool detailsPrivate;
    bool notePrivate;
    bool sent;
  };
  // Details are withheld when they are marked private, or, as in the last case, when they equal
  // the content of a private note on the node.
  for (const Case& c : {Case{"public", false, false, true}, Case{"private details", true, false, false},
                        Case{"copy of a private note", false, true, false}}) {
    auto node =
        TodoNode::make("n", "t", false,
                       {.details = "secret",
                        .detailsIsPrivate = c.detailsPrivate,
                        .notes = {NoteEntry{.id = "a", .content = "secret", .isPrivate = c.notePrivate}}});
    // is_string is true only when the text was actually sent.
    EXPECT_EQ(nodeRow(*node, "root", 0)["details"].is_string(), c.sent) << c.name;
    // A pulled row's null does not wipe the local private text.
    update(*node, {{"id", "n"}, {"details", nullptr}});
    // Details that were sent are cleared by the null; withheld ones stay on the node.
    EXPECT_EQ(node->details.has_value(), !c.sent) << c.name;
  }
}

TEST_F(SyncRows, RefusedNodesSendNoRowsButTheirChildrenDo) {
  // Nodes of the observer's team are refused, while the member's team node is sent.
  signedInWithTeams({{"obs", models::TeamRole::observer}, {"mem", models::TeamRole::member}});
  auto root = makeEmptyRoot();
  root->children = {
      TodoNode::make("o1", "observed", true,
                     {.ownerTeamId = "obs",
                      .children = {TodoNode::make("kid", "k", false)},
                      .notes = {NoteEntry{.id = "on", .content = "x"}}}),
      TodoNode::make("o2", "observed too", false, {.ownerTeamId = "obs"}),
      TodoNode::make("p1", "personal", false, {.notes = {NoteEntry{.id = "pn", .content = "y"}}}),
      TodoNode::make("m1", "member", false, {.ownerTeamId = "mem"}),
  };
  auto rows = activeWire(*root);
  std::map<std::string, Json> byId;
  for (const auto& r : rows) byId[r["id"].get<std::string>()] = r;
  // Refused nodes send no row, yet their children still do, and each child's parent_id names the
  // refused node.
  EXPECT_EQ(byId.count("o1"), 0u);
  EXPECT_EQ(byId.count("o2"), 0u);
  EXPECT_EQ(byId.at("kid")["parent_id"], "o1");
  // Sort order counts only root siblings of the same team, so the first personal node and the
  // first member node both get 0.
  EXPECT_EQ(byId.at("p1")["sort_order"], 0);
  EXPECT_EQ(byId.at("m1")["sort_order"], 0);
  EXPECT_EQ(rows.front()["id"], "root");
  auto notes = notesWire(*root);
  // The refused node's note is dropped along with it, so only the personal node's note remains.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["id"], "pn");
}

TEST_F(SyncRows, RootChildrenNumberedPerTeam) {
  auto root = makeEmptyRoot();
  root->children = {TodoNode::make("p0", "", false), TodoNode::make("a0", "", false, {.ownerTeamId = "A"}),
                    TodoNode::make("p1", "", false), TodoNode::make("a1", "", false, {.ownerTeamId = "A"})};
  std::map<std::string, int64_t> order;
  for (const auto& r : activeWire(*root)) {
    order[r["id"].get<std::string>()] = r["sort_order"].get<int64_t>();
  }
  // The root children p0, a0, p1 and a1 are numbered in two runs: personal 0 and 1, and team A 0
  // and 1, not 0 to 3.
  EXPECT_EQ(order, (std::map<std::string, int64_t>{{"root", 0}, {"p0", 0}, {"a0", 0}, {"p1", 1}, {"a1", 1}}));
}

TEST_F(SyncRows, EmptyDraftRows) {
  struct Case {
    Json row;
    bool empty;
  };
  // A draft is empty when its content is null, blank, or a delta whose inserts are only
  // whitespace, with retain ops adding nothing. An embed, plain text, text that fails to parse, a
  // non-array and a sealed note with empty content are all not empty.
  const std::vector<Case> cases = {
      {{{"content", nullptr}}, true},
      {{{"content", "   "}}, true},
      {{{"content", R"([{"insert":"  \n"}])"}}, true},
      {{{"content", R"([{"insert":{"image":"data:image/png;base64,AA"}},{"insert":"\n"}])"}}, false},
      {{{"content", R"([{"retain":3},{"insert":"\n"}])"}}, true},
      {{{"content", "plain text"}}, false},
      {{{"content", "[broken"}}, false},
      {{{"content", R"({"insert":"x"})"}}, false},
      {{{"content", ""}, {"sealed_at", 5}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isEmptyDraft(readNoteRow(c.row)), c.empty) << c.row.dump();
}

TEST_F(SyncRows, DedupeKeepsLastOfEachIdInOrderOfLastOccurrence) {
  // The row with a null id is dropped. "a" appears twice, so the later copy with text "2" is kept,
  // placed at its last position after b.
  auto out = lastRowOfEachId(readTodoRows(
      {{{"id", "a"}, {"text", "1"}}, {{"id", "b"}}, {{"id", nullptr}}, {{"id", "a"}, {"text", "2"}}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[0].id, "b");
  EXPECT_EQ(*out[1].text, "2");
}

}  // namespace
}  // namespace tamlo::sync
