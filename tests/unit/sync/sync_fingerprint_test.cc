// Fingerprints and the local sync stores.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "support/sync_env.h"
#include "support/tree_fixture.h"
#include "sync/sync_service.h"
#include "teams/team_access.h"

namespace tamlo {
namespace {

using Json = nlohmann::ordered_json;

class SyncFingerprints : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useSyncPreferences(platform::makeInMemoryPreferenceStore());
    testing::useSyncTeams(nullptr);
  }
};

TEST_F(SyncFingerprints, StringHashExamples) {
  EXPECT_EQ(SyncService::_stringHash(""), 1u);
  EXPECT_EQ(SyncService::_stringHash("abc"), 756227931u);
  EXPECT_EQ(SyncService::_stringHash("is_done=false|sort_order=3|"), 626009790u);
  // Hashed over UTF-16 code units: a surrogate pair counts as two.
  EXPECT_EQ(SyncService::_stringHash("\xC3\xA9\xF0\x9F\x98\x80"), 214628987u);
}

TEST_F(SyncFingerprints, RowFingerprintFormAndKeys) {
  Json row = {
      {"sort_order", 3}, {"user_id", "u"}, {"is_done", false}, {"updated_at", "2024-01-01T00:00:00Z"}};
  EXPECT_EQ(SyncService::_rowFingerprint(row), "255026be-54e139a");

  Json other = row;
  other["user_id"] = "someone else";
  other["device_id"] = "d";
  other["updated_at"] = "2025-01-01T00:00:00Z";
  EXPECT_EQ(SyncService::_rowFingerprint(other), SyncService::_rowFingerprint(row));

  struct Change {
    const char* what;
    Json row;
  };
  const std::vector<Change> changes = {
      {"present null key", {{"sort_order", 3}, {"is_done", false}, {"created_by", nullptr}}},
      {"false to null", {{"sort_order", 3}, {"is_done", nullptr}}},
      {"value", {{"sort_order", 4}, {"is_done", false}}},
      {"nested", {{"sort_order", 3}, {"is_done", false}, {"node_data", {{"a", 1}}}}},
  };
  for (const auto& c : changes) {
    EXPECT_NE(SyncService::_rowFingerprint(c.row), SyncService::_rowFingerprint(row)) << c.what;
  }
  // Key order of the row does not matter; the key order inside a value does.
  Json swapped = {{"is_done", false}, {"sort_order", 3}};
  EXPECT_EQ(SyncService::_rowFingerprint(swapped), SyncService::_rowFingerprint(row));
  Json nestedA = {{"node_data", {{"a", 1}, {"b", 2}}}};
  Json nestedB = {{"node_data", {{"b", 2}, {"a", 1}}}};
  EXPECT_NE(SyncService::_rowFingerprint(nestedA), SyncService::_rowFingerprint(nestedB));
}

TEST_F(SyncFingerprints, TreeFingerprintsCoverEveryRowOnce) {
  auto root = makeEmptyRoot();
  root->children = {TodoNode::make(
      "a", "A", true,
      {.children = {TodoNode::make("b", "B", false, {.notes = {NoteEntry{.id = "n", .content = "x"}}})}})};
  root->trashBin = {
      TrashedItem{TodoNode::make("t", "T", false, {.updatedAt = 9, .ownerTeamId = "team"}), "root", 0, 5}};
  auto fps = SyncService::_computeFingerprintsFromTree(*root, "me", "dev");
  std::vector<std::string> keys;
  for (const auto& [k, _] : fps) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"todo_notes:n", "todo_trash:t", "todos:a", "todos:b",
                                            "todos:root", "todos:t"}));
  // The marker of a trashed team node carries its team on both sides.
  EXPECT_EQ(fps["todos:t"], SyncService::_rowFingerprint(
                                SyncService::_trashMarkerRow("t", "me", "dev", 9, {}, std::string("team"))));
  // Device and user do not take part.
  EXPECT_EQ(SyncService::_computeFingerprintsFromTree(*root, "me", "other-device"), fps);
}

// The fast path writes the fingerprint text from the nodes; it must give the
// bytes of the built rows for every kind of value a row can hold.
TEST_F(SyncFingerprints, FastTreeFingerprintsEqualTheRowBasedOnes) {
  auto root = tamlo::testing::makeRealisticTree(3000, 7);
  root->themeIndex = 3;
  root->customColorTop = 0xFF112233u;
  root->globalOrder = {"x", "y"};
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
  odd->children = {TodoNode::make("odd-kid", "", false, {.ownerTeamId = "unknown-team", .billable = true}),
                   TodoNode::make("odd", "same id again, later in the walk", false)};
  root->children.insert(root->children.begin() + 1, odd);
  root->children.push_back(
      TodoNode::make("obs", "observer's", true,
                     {.ownerTeamId = "observer-team",
                      .children = {TodoNode::make("obs-kid", "kid", false,
                                                  {.notes = {NoteEntry{.id = "on", .content = "c"}}})}}));
  root->children.push_back(
      TodoNode::make("team2", "second of its team", false, {.ownerTeamId = "member-team"}));

  // Teams not loaded yet (ids pass unfiltered), then loaded with an observer
  // role (its rows are left out) and an unknown team (sent as null).
  EXPECT_EQ(SyncService::_computeFingerprintsFromTree(*root, "me", "dev"),
            SyncService::_computeFingerprintsFromRows(*root, "me", "dev"));
  auto teams = std::make_shared<CachedTeamService>(platform::makeInMemoryPreferenceStore());
  teams->setTeams({{.id = "member-team", .name = "M", .createdBy = "x"},
                   {.id = "observer-team", .name = "O", .createdBy = "x"}},
                  {{"member-team", models::TeamRole::member}, {"observer-team", models::TeamRole::observer}});
  teams->setProfileProbe([] { return true; });
  testing::useSyncTeams(teams);
  auto fast = SyncService::_computeFingerprintsFromTree(*root, "me", "dev");
  EXPECT_EQ(fast, SyncService::_computeFingerprintsFromRows(*root, "me", "dev"));
  EXPECT_FALSE(fast.count("todos:obs"));
  EXPECT_TRUE(fast.count("todos:obs-kid"));
  testing::useSyncTeams(nullptr);
}

TEST_F(SyncFingerprints, FingerprintStore) {
  SyncService::_saveFingerprints("u", {{"todos:a", "1-2"}});
  EXPECT_EQ(SyncService::_loadFingerprints("u"), (std::map<std::string, std::string>{{"todos:a", "1-2"}}));
  {
    log::Capture capture;
    (*testing::syncEnv().prefs).setString(SyncService::fingerprintsKey("u"), "[1,2]");
    EXPECT_TRUE(SyncService::_loadFingerprints("u").empty());
    EXPECT_EQ(capture.text(), "");
  }
  log::Capture capture;
  (*testing::syncEnv().prefs).setString(SyncService::fingerprintsKey("u"), "{broken");
  EXPECT_TRUE(SyncService::_loadFingerprints("u").empty());
  EXPECT_TRUE(capture.contains("[sync] fingerprint cache unreadable, ignoring: "));
}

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
    EXPECT_EQ(PendingDeletion::fromJson(nlohmann::json::parse(c.value.dump())), c.expected) << c.value.dump();
  }
  EXPECT_EQ(PendingDeletion({7, "me", std::nullopt}).toJson(), (Json{{"u", 7}, {"o", "me"}}));
}

TEST_F(SyncFingerprints, PendingDeletionStore) {
  using tamlo::testing::runSync;
  runSync(SyncService::recordPendingDeletions("u", {{"a", {1, {}, {}}}, {"b", {2, {}, {}}}}));
  runSync(SyncService::recordPendingDeletions("u", {{"a", {3, "me", {}}}}));
  runSync(SyncService::recordPendingDeletions("u", {}));
  auto stored = SyncService::_loadPendingDeletions("u");
  EXPECT_EQ(stored, (std::map<std::string, PendingDeletion>{{"a", {3, "me", {}}}, {"b", {2, {}, {}}}}));

  log::Capture capture;
  (*testing::syncEnv().prefs)
      .setString(SyncService::pendingDeletionsKey("u"), R"({"a":{"u":1,"o":5},"b":2})");
  EXPECT_TRUE(SyncService::_loadPendingDeletions("u").empty());
  EXPECT_TRUE(capture.contains("[sync] pending-deletions cache unreadable, ignoring: "));
}

}  // namespace
}  // namespace tamlo
