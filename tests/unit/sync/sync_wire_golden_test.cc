// The rows a push sends and the fingerprints it stores, pinned byte for byte:
// stored fingerprints of existing installations must keep matching, and the
// server must keep receiving the same columns in the same order. Shared
// lists' rows go through the same conversion and are pinned here too, as
// are time entries' rows and what the backup import sends of an export.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backup/backup_import.h"
#include "models/time_entry.h"
#include "models/time_entry_row.h"
#include "platform/preference_store.h"
#include "support/zip_fixture.h"
#include "sync/sync_fingerprints.h"
#include "sync/sync_tree.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

// One tree with every kind of value a row can hold: all node fields, private
// details, notes of every form, team nodes of a member, an observer and an
// unknown team, a repeated id, odd text, bin entries with subtrees.
TodoNodePtr goldenTree() {
  // Root meta fields are set so the meta row carries a theme, both colours and an order that holds
  // a quoted id.
  auto root = makeEmptyRoot();
  root->themeIndex = 3;
  root->customColorTop = 0xFF112233u;
  root->customColorBottom = 0x7F000000u;
  root->globalOrder = {"t1", "\"quoted\""};
  // t1 sets every field. Its colours are the two edge cases of the signed conversion: all ones,
  // and the top bit alone.
  auto full = TodoNode::make(
      "t1", "quote \" back \\ tab \t nul \x01 \xC3\xA9 \xF0\x9F\x98\x80", false,
      {.isDone = true,
       .isFavorite = true,
       .themeIndex = 4,
       .updatedAt = 1700000000123,
       .customColorTop = 0xFFFFFFFFu,
       .customColorBottom = 0x80000000u,
       .details = "public details",
       .dueAt = -5,
       .ownerUserId = "owner-user",
       .ownerIsExplicit = true,
       .createdBy = "creator",
       .assigneeId = "assignee",
       .billable = false,
       .recurrence = "FREQ=DAILY",
       .notes = {
           NoteEntry{.id = "n-draft", .content = "[{\"insert\":\"x\\n\"}]"},
           NoteEntry{.id = "n-sealed",
                     .content = "sealed \"text\"",
                     .sealedAt = 1700000000000,
                     .authorName = "A \"n\"",
                     .authorId = "aid"},
           NoteEntry{.id = "n-private", .content = "copied private", .sealedAt = 3, .isPrivate = true}}});
  // t2's details equal the content of t1's private note, and t3 marks its own details private.
  // Each decides whether details are sent.
  auto privateCopy = TodoNode::make("t2", "", false, {.details = "copied private", .billable = true});
  auto privateFlag = TodoNode::make("t3", "flagged", false, {.details = "mine", .detailsIsPrivate = true});
  full->notes[2].content = "copied private";
  auto list = TodoNode::make("l1", "List", true, {.updatedAt = 1700000000000});
  // The third child repeats its parent's id l1 later in the walk, so deduplication keeps that
  // later row.
  list->children = {privateCopy, privateFlag,
                    TodoNode::make("l1", "same id again, later in the walk", false)};
  // The member's node and its child both name member-team, and its note is sent as a team note.
  auto member =
      TodoNode::make("m1", "member's", true,
                     {.ownerTeamId = "member-team",
                      .children = {TodoNode::make("m1k", "kid", false, {.ownerTeamId = "member-team"})},
                      .notes = {NoteEntry{.id = "mn", .content = "team note"}}});
  // Once roles load, the observer team's node and its own note are refused, while its team-less
  // child and that child's note are still sent.
  auto observed = TodoNode::make(
      "o1", "observer's", true,
      {.ownerTeamId = "observer-team",
       .children = {TodoNode::make("o1k", "kid", false, {.notes = {NoteEntry{.id = "on", .content = "c"}}})},
       .notes = {NoteEntry{.id = "o1n", .content = "refused"}}});
  // unknown-team is not in the loaded list, so in the second pass its column goes out as null.
  auto unknown = TodoNode::make("u1", "left team", false, {.ownerTeamId = "unknown-team"});
  // The second root child of member-team, so per-team numbering gives it sort order 1 after m1.
  auto member2 = TodoNode::make("m2", "second of its team", false, {.ownerTeamId = "member-team"});
  root->children = {full, member, list, observed, unknown, member2};
  auto binned = TodoNode::make("b1", "binned", true,
                               {.updatedAt = 1700000000456,
                                .ownerUserId = "other-owner",
                                .ownerTeamId = "member-team",
                                .children = {TodoNode::make("b1k", "binned kid", false)}});
  // One bin entry has an owner, a team and a subtree; the other sits under list l1.
  root->trashBin = {TrashedItem{binned, "root", 2, 1700000000999},
                    TrashedItem{TodoNode::make("b2", "plain", false), "l1", 0, 5}};
  return root;
}

// Each row as sent, after checking that its typed fingerprint is that of
// its wire form and that reading the wire form gives the row back.
template <typename Row>
std::string sent(const Row& row, Row (*read)(const WireRow&)) {
  // The typed fingerprint must equal the wire fingerprint, and reading the wire form back must
  // reproduce it exactly.
  const WireRow wire = toWire(row);
  EXPECT_EQ(fingerprintOf(row), fingerprintOfWire(wire)) << wire.dump();
  EXPECT_EQ(toWire(read(wire)), wire);
  // Compact dump without ASCII escaping. The replace handler turns invalid UTF-8 into U+FFFD
  // instead of throwing, which the odd text needs.
  return wire.dump(-1, ' ', false, WireRow::error_handler_t::replace);
}

// The columns of a row that a select or procedure of shared lists gives.
WireRow selected(const WireRow& row, std::initializer_list<std::string_view> names) {
  // Columns the row lacks are not added, so the projection keeps the row's own gaps.
  WireRow out = WireRow::object();
  for (auto name : names) {
    if (row.contains(name)) out[std::string(name)] = row[std::string(name)];
  }
  return out;
}

std::string text(const WireRow& wire) {
  return wire.dump(-1, ' ', false, WireRow::error_handler_t::replace);
}

// Shared lists: the rows their reads give, each read back as the typed row
// (that writes it unchanged) and as the member's node; then the rows their
// pushes send.
void sharedLines(std::vector<std::string>& out, const std::vector<TodoRow>& active, const TodoNode& list,
                 const TodoNode& movedIn) {
  for (const auto& row : active) {
    const WireRow full = toWire(row);
    // A title read and a link read select different column sets. Each projection must read back
    // unchanged, so the reader must add nothing for absent columns.
    const WireRow title = selected(full, {col::id, col::userId, col::text, col::themeIndex});
    const WireRow link =
        selected(full, {col::id, col::parentId, col::sortOrder, col::text, col::isList, col::isDone,
                        col::isFavorite, col::themeIndex, col::details, col::dueAt});
    for (const auto& [tag, wire] : {std::pair{"shared-title ", title}, std::pair{"shared-link ", link}}) {
      EXPECT_EQ(toWire(readTodoRow(wire)), wire);
      out.push_back(tag + text(wire));
    }
    // The root meta row is not a node, so it gets no shared-node line.
    if (row.isRootMeta()) continue;
    out.push_back("shared-node " + encodeTreeDocument(*sharedNodeFromRow(readTodoRow(full))));
  }
  out.push_back("shared-list " + text(toWire(sharedListRow(list))));
  std::vector<const TodoNode*> pushed;
  for (const auto& child : list.children) pushed.push_back(child.get());
  pushed.push_back(&movedIn);  // every column a node can hold
  // Sort order is the push position: 0 upward over the list's children, with the moved-in node
  // last.
  for (size_t i = 0; i < pushed.size(); ++i) {
    const TodoRow row = sharedPushRow(*pushed[i], list.id, static_cast<int64_t>(i), "owner");
    EXPECT_EQ(toWire(readTodoRow(toWire(row))), toWire(row));
    out.push_back("shared-push " + text(toWire(row)));
  }
}

// Time entries: the row the cache and a kept start write, the row a start
// inserts, and a row as the backend gives it read back.
void timeLines(std::vector<std::string>& out) {
  namespace rows = models::rows;
  // Every field is set, with escapes and non-ASCII in the task name and a non-ASCII separator in
  // the hierarchy.
  models::TimeEntry full{.id = "e1",
                         .userId = "me",
                         .taskId = "t1",
                         .taskName = "quote \" back \\ \xC3\xA9",
                         .listId = "l1",
                         .listName = "List",
                         .rootListId = "r1",
                         .rootListName = "Root",
                         .listHierarchy = "Root \u203A List",
                         .listHierarchyIds = std::vector<std::string>{"r1", "l1"},
                         .startedAt = 1700000000123,
                         .stoppedAt = 1700000360999,
                         .pausedAt = 1700000100000,
                         .pausedSeconds = 42,
                         .durationSeconds = 318,
                         .comment = "",
                         .ownerTeamId = "team",
                         .billable = false};
  // Only the required fields and a negative start, to pin how absent values and a negative time
  // are written.
  const models::TimeEntry bare{.id = "e2", .userId = "me", .taskId = "t2", .startedAt = -1};
  // Each map must read back into an equal entry and pass through the typed row reader unchanged.
  for (const auto& e : {full, bare}) {
    const WireRow map = e.toMap();
    EXPECT_EQ(models::TimeEntry::fromMap(map), e) << text(map);
    EXPECT_EQ(rows::toWire(rows::readTimeEntryRow(map)), map);
    out.push_back("time-map " + text(map));
    out.push_back("time-insert " + text(e.toInsertMap()));
  }
  // A row in the form the backend may return: microsecond fractions, a space separator with a
  // short offset, nulls and an unknown column.
  const WireRow stored = {{"id", "e3"},
                          {"user_id", "me"},
                          {"task_id", "t3"},
                          {"task_name", "x"},
                          {"list_hierarchy_ids", nullptr},
                          {"started_at", "2024-03-01T10:00:00.123456+01:00"},
                          {"stopped_at", nullptr},
                          {"paused_at", "2024-03-01 10:30:00.5+02"},
                          {"paused_seconds", 0},
                          {"billable", nullptr},
                          {"is_deleted", false},
                          {"updated_at", "2024-03-01T09:00:00.000001Z"},
                          {"unknown", 1}};
  // The stored row is read both through the typed row and through the model, so both readers are
  // pinned.
  out.push_back("time-read " + text(rows::toWire(rows::readTimeEntryRow(stored))));
  out.push_back("time-entry " + text(models::TimeEntry::fromMap(stored).toMap()));
}

// The rows of an export (as the backend stores them) and what the backup
// import sends of them.
void backupLines(std::vector<std::string>& out, const std::vector<TodoRow>& active,
                 const std::vector<TrashRow>& bin, const std::vector<NoteRow>& notes) {
  namespace rows = models::rows;
  // An export holds its version and one array of rows per table key.
  nlohmann::json data = {{"export_version", "1.2"}};
  // push_back on a missing key turns its null value into an array, so each table needs no setup.
  const auto put = [&](const char* key, const WireRow& row) { data[key].push_back(nlohmann::json(row)); };
  for (const auto& row : active) put("todos", toWire(row));
  for (const auto& row : bin) put("trash", toWire(row));
  for (const auto& row : notes) put("todo_notes", toWire(row));
  // Rows owned by another user are read by "importer", so the pinned lines show what import sends
  // for foreign ownership.
  put("time_entries",
      models::TimeEntry{.id = "e1", .userId = "other", .taskId = "t1", .startedAt = 5}.toMap());
  put("templates", WireRow{{"id", "p1"},
                           {"user_id", "other"},
                           {"parent_id", "root"},
                           {"sort_order", 2},
                           {"text", "Template"},
                           {"is_list", true},
                           {"is_done", false},
                           {"is_favorite", true},
                           {"theme_index", 1},
                           {"owner_team_id", nullptr},
                           {"owner_is_explicit", false},
                           {"created_by", "other"},
                           {"billable", true},
                           {"is_deleted", false},
                           {"updated_at", "2024-01-01T00:00:00Z"}});
  put("template_trash", WireRow{{"id", "q1"},
                                {"user_id", "other"},
                                {"parent_id", "p1"},
                                {"position", 0},
                                {"node_data", {{"id", "q1"}, {"text", "gone"}}},
                                {"deleted_at", 7},
                                {"owner_team_id", "team"},
                                {"is_deleted", false}});
  // The export is zipped in memory as data.json before backup::readBackup reads it.
  const std::string archive = zipfix::makeZip({{"data.json", data.dump()}});
  const backup::ZipReader zip(archive, {});
  const auto content = backup::readBackup(zip, "importer", 1 << 20);
  for (const auto& [table, list] : content.tables.items()) {
    for (const auto& row : list)
      out.push_back("import " + table + " " +
                    row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

std::vector<std::string> goldenLines() {
  std::vector<std::string> out;
  auto root = goldenTree();
  CachedTeamService teams(platform::makeInMemoryPreferenceStore());
  // Two passes over the same tree: the first with no teams loaded, the second with member and
  // observer roles and a profile.
  for (int loaded = 0; loaded < 2; ++loaded) {
    out.push_back(loaded ? "== teams loaded" : "== teams not loaded");
    // The rows are deduplicated once and reused, so the rows printed are the same rows the tree is
    // rebuilt from.
    const auto active = lastRowOfEachId(activeRows(*root, "me", "dev", teams));
    for (const auto& row : active) out.push_back("todos " + sent(row, readTodoRow));
    std::vector<TrashRow> bin;
    for (const auto& entry : root->trashBin) {
      const TodoNode& n = *entry.node;
      out.push_back("marker " + sent(deletionMarkerRow(n.id, "me", "dev", n.updatedAt, n.ownerUserId,
                                                       n.ownerTeamId, n.ownerIsExplicit),
                                     readTodoRow));
      bin.push_back(binRow(entry, "me", "dev"));
      out.push_back("bin " + sent(bin.back(), readTrashRow));
    }
    // A standalone marker with an owner and a team but no explicit flag, separate from the bin
    // entries.
    out.push_back("deletion " + sent(deletionMarkerRow("gone", "me", "dev", 1700000000777, std::string("u2"),
                                                       std::string("t9")),
                                     readTodoRow));
    out.push_back("tombstone " + sent(tombstoneRow("gone", "me", "dev"), readTrashRow));
    const auto notes = noteRows(*root, "me", teams);
    for (const auto& row : notes) out.push_back("notes " + sent(row, readNoteRow));
    for (const auto& [key, fp] : treeFingerprints(*root, "me", "dev", teams)) {
      out.push_back("fp " + key + " " + fp);
    }
    // And read back as a full pull reads them.
    auto pulled = buildTree(active, bin);
    attachNotes(*pulled, notes);
    out.push_back("tree " + encodeTreeDocument(*pulled));
    // Setting teams at the end of the first pass means it affects only the second pass and
    // everything after the loop.
    teams.setTeams(
        {{.id = "member-team", .name = "M", .createdBy = "x"},
         {.id = "observer-team", .name = "O", .createdBy = "x"}},
        {{"member-team", models::TeamRole::member}, {"observer-team", models::TeamRole::observer}});
    teams.setProfileProbe([] { return true; });
  }
  out.push_back("== shared lists");
  // children[2] is the list l1, and children[0] is the fully set t1, pushed as if moved into that
  // list.
  sharedLines(out, lastRowOfEachId(activeRows(*root, "me", "dev", teams)), *root->children[2],
              *root->children[0]);
  out.push_back("== time entries");
  timeLines(out);
  out.push_back("== backup import");
  std::vector<TrashRow> bin;
  for (const auto& entry : root->trashBin) bin.push_back(binRow(entry, "me", "dev"));
  backupLines(out, lastRowOfEachId(activeRows(*root, "me", "dev", teams)), bin, noteRows(*root, "me", teams));
  return out;
}

TEST(SyncWireGolden, RowsAndFingerprintsAreUnchanged) {
  // The fixture is found through the environment, so the test fails at once without
  // TAMLO_SOURCE_DIR.
  const char* source = std::getenv("TAMLO_SOURCE_DIR");
  ASSERT_TRUE(source) << "TAMLO_SOURCE_DIR must point at the repository";
  std::ifstream file(std::string(source) + "/tests/unit/sync/fixtures/rows_and_fingerprints.txt");
  ASSERT_TRUE(file) << "fixture missing";
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  const auto actual = goldenLines();
  // The loop runs to the longer length, with "(none)" standing for a missing line, so both extra
  // and missing lines fail. ASSERT stops at the first differing line and reports its position
  // counting from 1.
  for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    ASSERT_EQ(i < actual.size() ? actual[i] : "(none)", i < expected.size() ? expected[i] : "(none)")
        << "line " << i + 1;
  }
}

}  // namespace
}  // namespace tamlo::sync
