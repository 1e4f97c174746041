// Fingerprints and the local sync stores.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "sync/sync_fingerprints.h"
#include "sync/sync_store.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets a fresh in-memory preference store. The members are declared in dependency order
// because store and teams are built from prefs and clock during construction; moving them above
// prefs or clock would make them read members that are not yet initialised.
class SyncFingerprints : public ::testing::Test {
 protected:
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  SyncStore store{*prefs, clock};
  // The team service shares the preference store with the sync store and starts with no teams
  // loaded, which is the first state the wire test checks.
  CachedTeamService teams{prefs};
};

TEST_F(SyncFingerprints, StringHashExamples) {
  // These values are pinned. Stored fingerprints are built from this hash, so a different result
  // means stored fingerprints would no longer match.
  EXPECT_EQ(stringHash(""), 1u);
  EXPECT_EQ(stringHash("abc"), 756227931u);
  EXPECT_EQ(stringHash("is_done=false|sort_order=3|"), 626009790u);
  // Hashed over UTF-16 code units: a surrogate pair counts as two.
  EXPECT_EQ(stringHash("\xC3\xA9\xF0\x9F\x98\x80"), 214628987u);
  // A broken sequence counts as U+FFFD, one byte at a time.
  struct Case {
    const char* text;
    uint32_t hash;
  };
  // Each case has a truncated, stray or otherwise invalid UTF-8 sequence, alone or between valid
  // bytes. This covers replacement at the start, in the middle and at the end of the input.
  for (const Case& c : {Case{"\xFF", 369287884u}, Case{"a\xC3", 95999187u}, Case{"\xE2\x82", 101926452u},
                        Case{"\xF0\x9F\x98", 348299884u}, Case{"\xC3(", 470433184u},
                        Case{"\x80\x80x", 478902492u}, Case{"ok \xED\xA0\x80 end", 186217999u}}) {
    EXPECT_EQ(stringHash(c.text), c.hash) << c.text;
  }
}

TEST_F(SyncFingerprints, RowFingerprintFormAndKeys) {
  Json row = {
      {"sort_order", 3}, {"user_id", "u"}, {"is_done", false}, {"updated_at", "2024-01-01T00:00:00Z"}};
  // The exact string is pinned, so both the form and the hash of a whole row stay as earlier runs
  // stored them.
  EXPECT_EQ(fingerprintOfWire(row), "255026be-54e139a");

  Json other = row;
  other["user_id"] = "someone else";
  other["device_id"] = "d";
  other["updated_at"] = "2025-01-01T00:00:00Z";
  // user_id, device_id and updated_at take no part in the fingerprint. Changing or adding them
  // leaves it equal, so the same row pushed from another device, or at another time, still
  // matches.
  EXPECT_EQ(fingerprintOfWire(other), fingerprintOfWire(row));

  struct Change {
    const char* what;
    Json row;
  };
  // Each change must alter the fingerprint. A key present with null differs from an absent key,
  // null differs from false, and nested objects count.
  const std::vector<Change> changes = {
      {"present null key", {{"sort_order", 3}, {"is_done", false}, {"created_by", nullptr}}},
      {"false to null", {{"sort_order", 3}, {"is_done", nullptr}}},
      {"value", {{"sort_order", 4}, {"is_done", false}}},
      {"nested", {{"sort_order", 3}, {"is_done", false}, {"node_data", {{"a", 1}}}}},
  };
  for (const auto& c : changes) {
    EXPECT_NE(fingerprintOfWire(c.row), fingerprintOfWire(row)) << c.what;
  }
  // Key order of the row does not matter; the key order inside a value does.
  Json swapped = {{"is_done", false}, {"sort_order", 3}};
  EXPECT_EQ(fingerprintOfWire(swapped), fingerprintOfWire(row));
  Json nestedA = {{"node_data", {{"a", 1}, {"b", 2}}}};
  Json nestedB = {{"node_data", {{"b", 2}, {"a", 1}}}};
  EXPECT_NE(fingerprintOfWire(nestedA), fingerprintOfWire(nestedB));
}

TEST_F(SyncFingerprints, TreeFingerprintsCoverEveryRowOnce) {
  auto root = makeEmptyRoot();
  root->children = {TodoNode::make(
      "a", "A", true,
      {.children = {TodoNode::make("b", "B", false, {.notes = {NoteEntry{.id = "n", .content = "x"}}})}})};
  root->trashBin = {
      TrashedItem{TodoNode::make("t", "T", false, {.updatedAt = 9, .ownerTeamId = "team"}), "root", 0, 5}};
  auto fps = treeFingerprints(*root, "me", "dev", teams);
  std::vector<std::string> keys;
  for (const auto& [k, _] : fps) keys.push_back(k);
  // The expected keys are listed in sorted order, so the test relies on the map iterating by key.
  EXPECT_EQ(keys, (std::vector<std::string>{"todo_notes:n", "todo_trash:t", "todos:a", "todos:b",
                                            "todos:root", "todos:t"}));
  // The marker of a trashed team node carries its team on both sides.
  EXPECT_EQ(fps["todos:t"], fingerprintOf(deletionMarkerRow("t", "me", "dev", 9, {}, std::string("team"))));
  // Device and user do not take part.
  EXPECT_EQ(treeFingerprints(*root, "someone", "other-device", teams), fps);
}

// Every row a push builds, fingerprinted from its columns and from the row
// as sent: the same bytes for every kind of value a row can hold.
TEST_F(SyncFingerprints, TypedRowsFingerprintAsTheirWireForm) {
  // A generated tree from the test support. The root fields are set so that the root row carries a
  // theme, a colour and an order.
  auto root = tamlo::testing::makeRealisticTree(3000, 7);
  root->themeIndex = 3;
  root->customColorTop = 0xFF112233u;
  root->globalOrder = {"x", "y"};
  // The odd node fills every field. Its text holds quotes, a backslash, a tab, a control byte,
  // non-ASCII characters and an invalid byte, so escaping and replacement in the wire form are
  // both covered.
  auto odd =
      TodoNode::make("odd", "quote \" back \\ tab \t nul \x01 \xC3\xA9 \xF0\x9F\x98\x80 broken \xFF", true,
                     {.isDone = true,
                      .isFavorite = true,
                      .themeIndex = 4,
                      .customColorTop = 0xFF112233u,
                      .customColorBottom = 0x7F000000u,
                      .details = "copied private",
                      .dueAt = -5,
                      .ownerTeamId = "member-team",
                      .ownerIsExplicit = true,
                      .createdBy = "creator",
                      .assigneeId = "assignee",
                      .billable = false,
                      .recurrence = "FREQ=DAILY",
                      .notes = {NoteEntry{.id = "np",
                                          .content = "copied private",
                                          .sealedAt = 3,
                                          .authorName = "A \"n\"",
                                          .authorId = "aid",
                                          .isPrivate = true},
                                NoteEntry{.id = "nd", .content = "[{\"insert\":\"x\\n\"}]"}}});
  odd->globalOrder = {"a", "\"b\""};
  // The second child reuses the id "odd". Both the expected map and treeFingerprints must keep
  // only the last row of that id, as lastRowOfEachId does.
  odd->children = {TodoNode::make("odd-kid", "", false, {.ownerTeamId = "unknown-team", .billable = true}),
                   TodoNode::make("odd", "same id again, later in the walk", false)};
  // Inserted at index 1 so the odd node sits between generated siblings rather than at either end.
  root->children.insert(root->children.begin() + 1, odd);
  // An observer team's node whose child has no team of its own and carries a note.
  root->children.push_back(
      TodoNode::make("obs", "observer's", true,
                     {.ownerTeamId = "observer-team",
                      .children = {TodoNode::make("obs-kid", "kid", false,
                                                  {.notes = {NoteEntry{.id = "on", .content = "c"}}})}}));
  // A second root child of member-team, so per-team numbering gives it a non-zero sort order.
  root->children.push_back(
      TodoNode::make("team2", "second of its team", false, {.ownerTeamId = "member-team"}));

  // The fingerprints of the rows as sent, keyed as the tree's map keys them.
  auto wireFingerprints = [&] {
    Fingerprints map;
    // The expected map is rebuilt from the row builders on each call, so it follows the current
    // team state. It holds the active rows deduplicated by id, then the marker and bin row of each
    // bin entry, then the notes.
    for (const auto& row : lastRowOfEachId(activeRows(*root, "me", "dev", teams))) {
      map[fingerprintKey(table::todos, *row.id)] = fingerprintOfWire(toWire(row));
    }
    for (const auto& entry : root->trashBin) {
      const TodoNode& n = *entry.node;
      // The marker gets the trashed node's owner user, team and explicit flag as they are, unlike
      // a node row, whose team is filtered.
      map[fingerprintKey(table::todos, n.id)] = fingerprintOfWire(toWire(deletionMarkerRow(
          n.id, "me", "dev", n.updatedAt, n.ownerUserId, n.ownerTeamId, n.ownerIsExplicit)));
      map[fingerprintKey(table::trash, n.id)] = fingerprintOfWire(toWire(binRow(entry, "me", "dev")));
    }
    for (const auto& row : noteRows(*root, "me", teams)) {
      map[fingerprintKey(table::notes, *row.id)] = fingerprintOfWire(toWire(row));
    }
    return map;
  };
  // Teams not loaded yet (ids pass unfiltered), then loaded with an observer
  // role (its rows are left out) and an unknown team (sent as null).
  EXPECT_EQ(treeFingerprints(*root, "me", "dev", teams), wireFingerprints());
  // Roles are loaded and the profile probe then answers true, the state after sign-in. Both sides
  // are recomputed from the same team service.
  teams.setTeams({{.id = "member-team", .name = "M", .createdBy = "x"},
                  {.id = "observer-team", .name = "O", .createdBy = "x"}},
                 {{"member-team", models::TeamRole::member}, {"observer-team", models::TeamRole::observer}});
  teams.setProfileProbe([] { return true; });
  auto fps = treeFingerprints(*root, "me", "dev", teams);
  EXPECT_EQ(fps, wireFingerprints());
  // The observer's node sends no row, yet its child, which has no team of its own, still does.
  EXPECT_FALSE(fps.count("todos:obs"));
  EXPECT_TRUE(fps.count("todos:obs-kid"));
}

// Fingerprints are stored per user as a compact JSON object under that user's preference key.
TEST_F(SyncFingerprints, FingerprintStore) {
  store.saveFingerprints("u", {{"todos:a", "1-2"}});
  EXPECT_EQ(store.fingerprints("u"), (Fingerprints{{"todos:a", "1-2"}}));
  EXPECT_EQ(prefs->getString(SyncStore::fingerprintsKey("u")), R"({"todos:a":"1-2"})");
  {
    log::Capture capture;
    // JSON that parses but is not an object reads as empty and logs nothing.
    prefs->setString(SyncStore::fingerprintsKey("u"), "[1,2]");
    EXPECT_TRUE(store.fingerprints("u").empty());
    EXPECT_EQ(capture.text(), "");
  }
  log::Capture capture;
  // Text that does not parse also reads as empty, but it logs a line that starts with the shown
  // prefix.
  prefs->setString(SyncStore::fingerprintsKey("u"), "{broken");
  EXPECT_TRUE(store.fingerprints("u").empty());
  EXPECT_TRUE(capture.contains("[sync] fingerprint cache unreadable, ignoring: "));
}

// A stored pending deletion may be a bare number, taken as the first field, or an object with keys
// u, o and t. Text, or a null u, gives zero.
TEST_F(SyncFingerprints, PendingDeletionForms) {
  struct Case {
    Json value;
    PendingDeletion expected;
  };
  const std::vector<Case> cases = {
      {1714564800500, {1714564800500, {}, {}}},
      {"text", {0, {}, {}}},
      {{{"u", 7}, {"o", "me"}, {"t", "team"}}, {7, "me", "team"}},
      {{{"u", nullptr}}, {0, {}, {}}},
  };
  for (const auto& c : cases) {
    // Each value goes through dump and parse to become a plain nlohmann::json, the type fromJson
    // takes, rather than the ordered kind.
    EXPECT_EQ(PendingDeletion::fromJson(nlohmann::json::parse(c.value.dump())), c.expected) << c.value.dump();
  }
  // toJson leaves out the key of an empty optional, so no "t" appears here.
  EXPECT_EQ(PendingDeletion({7, "me", std::nullopt}).toJson(), (Json{{"u", 7}, {"o", "me"}}));
}

TEST_F(SyncFingerprints, PendingDeletionStore) {
  // Recording merges into the stored map. A later entry for the same id replaces the earlier one,
  // other ids stay, and an empty record changes nothing.
  store.recordPendingDeletions("u", {{"a", {1, {}, {}}}, {"b", {2, {}, {}}}});
  store.recordPendingDeletions("u", {{"a", {3, "me", {}}}});
  store.recordPendingDeletions("u", {});
  auto stored = store.pendingDeletions("u");
  EXPECT_EQ(stored, (std::map<std::string, PendingDeletion>{{"a", {3, "me", {}}}, {"b", {2, {}, {}}}}));

  log::Capture capture;
  // One malformed entry, here a number where o holds text elsewhere, makes the whole map
  // unreadable. It then reads as empty and is logged.
  prefs->setString(SyncStore::pendingDeletionsKey("u"), R"({"a":{"u":1,"o":5},"b":2})");
  EXPECT_TRUE(store.pendingDeletions("u").empty());
  EXPECT_TRUE(capture.contains("[sync] pending-deletions cache unreadable, ignoring: "));
}

}  // namespace
}  // namespace tamlo::sync
