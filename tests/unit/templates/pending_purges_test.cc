// Purges as outbox entries: sent only under the account that made them,
// counted before a sign-out, refusals told and network faults retried, and
// purges an earlier version kept in the preference store carried over.
#include "templates/pending_purges.h"

#include <gtest/gtest.h>

#include "platform/backend/rest_error.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "sync/outbox.h"

namespace tamlo::templates {
namespace {

// The record callback logs the user it ran for; the purge callback throws failWith when set, and
// otherwise logs the user with the purged ids.
struct PendingPurgesTest : ::testing::Test {
  platform::FakeClock clock;
  std::unique_ptr<sync::Outbox> outbox = sync::Outbox::inMemory();
  sync::OutboxSender sender{*outbox, clock};
  std::vector<std::string> recordedFor;
  std::vector<std::pair<std::string, std::vector<std::string>>> purged;
  // Thrown by the next purges instead of purging.
  std::exception_ptr failWith;
  std::vector<std::string> refusals;
  PendingPurges purges{
      *outbox, sender, clock,
      [this](std::string user, std::map<std::string, PendingDeletion>) -> platform::Task<void> {
        recordedFor.push_back(user);
        co_return;
      },
      [this](std::string user, std::vector<std::string> ids) -> platform::Task<void> {
        if (failWith) std::rethrow_exception(failWith);
        purged.push_back({user, ids});
        co_return;
      }};

  PendingPurgesTest() {
    // Each refused entry's account is logged, so tests can see a refusal was reported.
    sender.setRefusalHandler(
        [this](const sync::OutboxEntry& e, const std::string&) { refusals.push_back(e.account); });
  }
  void turn() {
    // Several rounds let steps scheduled by earlier steps run within one turn.
    for (int i = 0; i < 3; ++i) {
      clock.advance(0);
      tamlo::testing::drainMainContext();
    }
  }
  std::string keep(const std::string& user, const std::string& task) {
    // Keeps a purge of one task for the user, with a change time of 5, and returns its id.
    return purges.keep(user, {{task, PendingDeletion{.changeTime = 5}}}, {task}, false);
  }
};

TEST_F(PendingPurgesTest, APurgeWaitsForItsOwnAccountAndCountsBeforeItsSignOut) {
  sender.setAccount("bob");
  keep("ann", "t1");
  // The entry is counted under its creator "ann" while the sender acts as "bob".
  EXPECT_EQ(outbox->count("ann"), 1u) << "the sign-out question counts it";
  EXPECT_EQ(outbox->count("bob"), 0u);
  turn();
  // Even after the longest backoff nothing is sent for ann while bob is the account.
  clock.advance(sync::OutboxSender::kLongestBackoffMs);
  turn();
  EXPECT_TRUE(recordedFor.empty());
  EXPECT_TRUE(purged.empty());

  sender.setAccount("ann");
  turn();
  // Under its own account the purge records once, purges, and leaves the outbox.
  EXPECT_EQ(recordedFor, std::vector<std::string>{"ann"});
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0].first, "ann");
  EXPECT_EQ(outbox->count("ann"), 0u);
}

TEST_F(PendingPurgesTest, NetworkFaultsKeepThePurgeAndARefusalIsToldAndEndsIt) {
  sender.setAccount("ann");
  // Status 0 is a network fault: the purge stays and is retried.
  failWith = std::make_exception_ptr(platform::backend::RestError(0, "", "no answer"));
  keep("ann", "t1");
  turn();
  ASSERT_EQ(purges.records().size(), 1u);
  // Recorded once: a retry only purges.
  EXPECT_TRUE(purges.records()[0].deletions.empty());
  failWith = std::make_exception_ptr(platform::backend::RestError(503, "", "busy"));
  // A 503 is retried after the first backoff like a network fault and is not reported as a
  // refusal.
  clock.advance(sync::OutboxSender::backoffMs(1));
  turn();
  EXPECT_EQ(purges.records().size(), 1u);
  EXPECT_TRUE(refusals.empty());

  failWith = nullptr;
  // Once the failure is cleared, the second backoff's retry purges and the record is gone.
  clock.advance(sync::OutboxSender::backoffMs(2));
  turn();
  EXPECT_TRUE(purges.records().empty());
  EXPECT_EQ(recordedFor.size(), 1u);
  EXPECT_EQ(purged.size(), 1u);

  // A 403 ends the purge without retry and is reported to the refusal handler.
  failWith = std::make_exception_ptr(platform::backend::RestError(403, "42501", "not yours"));
  keep("ann", "t2");
  turn();
  EXPECT_TRUE(purges.records().empty());
  EXPECT_EQ(refusals, std::vector<std::string>{"ann"});
}

TEST_F(PendingPurgesTest, PurgesKeptByAnEarlierVersionMoveIntoTheOutboxOnce) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  PurgeRecord ann{"p1", "ann", {{"t1", PendingDeletion{.changeTime = 7}}}, {"t1", "t1a"}};
  PurgeRecord bob{"p2", "bob", {}, {"t2"}};
  prefs->setString(PendingPurges::kOldKey, nlohmann::json::array({ann.toJson(), bob.toJson()}).dump());

  // Both records move and the old key is removed, each counted under its own account; a second
  // call finds nothing to move.
  EXPECT_EQ(purges.carryOver(*prefs), 2u);
  EXPECT_FALSE(prefs->getString(PendingPurges::kOldKey));
  EXPECT_EQ(outbox->count("ann"), 1u);
  EXPECT_EQ(outbox->count("bob"), 1u);
  EXPECT_EQ(purges.carryOver(*prefs), 0u);

  sender.setAccount("ann");
  turn();
  ASSERT_EQ(purged.size(), 1u);
  // Ann's purge carries all its task ids; bob's entry waits for bob's account.
  EXPECT_EQ(purged[0], (std::pair<std::string, std::vector<std::string>>{"ann", {"t1", "t1a"}}));
  EXPECT_EQ(outbox->count("bob"), 1u);

  // A value with a record that does not read stays for the next start; the
  // records that read are moved once.
  prefs->setString(PendingPurges::kOldKey,
                   nlohmann::json::array({bob.toJson(), nlohmann::json{{"id", 3}}}).dump());
  EXPECT_EQ(purges.carryOver(*prefs), 0u) << "p2 is in the outbox already";
  EXPECT_TRUE(prefs->getString(PendingPurges::kOldKey));
  // A value that is not JSON at all is left exactly as stored.
  prefs->setString(PendingPurges::kOldKey, "not json");
  EXPECT_EQ(purges.carryOver(*prefs), 0u);
  EXPECT_EQ(prefs->getString(PendingPurges::kOldKey), std::optional<std::string>("not json"));
}

}  // namespace
}  // namespace tamlo::templates
