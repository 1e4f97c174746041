/*
 * Exercises TimeTrackingService's entry list against the fake backend: fetching with bounds,
 * falling back to the stored cache, manual entries, edits and deletes kept while offline, and
 * delta pulls that advance a per-user watermark. Each test gets a fresh fake clock, in-memory
 * preferences, fake backend, preference-backed write store and service. Advancing the fake clock
 * is what lets kept writes go out, and runSync drives each call to its end. Tests flip the fake's
 * switches mid-test to model the backend going away, refusing or coming back.
 */
#include <gtest/gtest.h>

#include "fake_time_entry_backend.h"
#include "models/iso_time.h"
#include "platform/log.h"
#include "support/run_loop.h"
#include "times/time_tracking_service.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using testing::runSync;

// Milliseconds, the unit of the clock and of the entry times.
constexpr int64_t kMin = 60'000;
constexpr int64_t kDay = 24 * 60 * kMin;

class TimeEntryStoreTest : public ::testing::Test {
 protected:
  std::vector<std::string> ids(const std::vector<TimeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }
  // Ids in the order the cache iterates.
  std::vector<std::string> cachedIds() {
    std::vector<std::string> out;
    for (const auto& [id, e] : service.entryCache()) out.push_back(id);
    return out;
  }
  // Uses put only for its defaults and stamp, then erases the row, so it reaches the service
  // through the delta alone. It starts one minute before updatedAt. updated_at is set after put
  // because put stamps with the clock's now.
  TimeRow deltaRow(const std::string& id, int64_t updatedAt, bool deleted = false) {
    TimeRow row = backend.put(id, "u1", updatedAt - kMin);
    backend.rows.erase(id);
    row["updated_at"] = models::formatIsoTimeUtc(updatedAt);
    row["is_deleted"] = deleted;
    return row;
  }
  ManualEntry manual(int64_t start, int64_t stop) {
    // The empty string is the comment, which the manual-entry test expects is not sent.
    return ManualEntry{"u1", "t1", "Task", {}, start, stop, std::string(), std::nullopt};
  }

  // Declaration order matters: the service takes references to the clock, prefs, backend and write
  // store, so they must be built first; t0 is read once the clock exists.
  platform::FakeClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  testing::FakeTimeEntryBackend backend{clock};
  std::unique_ptr<TimerWriteStore> writes = makePreferenceTimerWriteStore(*prefs);
  TimeTrackingService service{backend, clock, *prefs, *writes};
  const int64_t t0 = clock.nowMs();
};

TEST_F(TimeEntryStoreTest, FetchFiltersByStartAndFallsBackToTheCache) {
  backend.put("a", "u1", t0 - 2 * kDay);
  backend.put("b", "u1", t0 - kDay);
  backend.put("c", "u1", t0);
  backend.put("d", "u1", t0, {{"is_deleted", true}});
  backend.put("x", "u2", t0);
  // Expected newest first; the deleted row "d" and the other user's "x" are left out.
  EXPECT_EQ(ids(runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"))),
            (std::vector<std::string>{"c", "b", "a"}));
  // The start bound is inclusive: "b" starts exactly at t0 - kDay and stays.
  EXPECT_EQ(ids(runSync(service.fetchEntries(t0 - kDay, std::nullopt, "u1"))),
            (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(ids(runSync(service.fetchEntries(std::nullopt, t0 - kDay, "u1"))),
            (std::vector<std::string>{"b", "a"}))
      << "an entry starting exactly at the end bound is kept";
  backend.offline = true;
  // Offline, the same bounds are applied to the cached entries, and both bounds on "b"'s start
  // keep only "b".
  EXPECT_EQ(ids(runSync(service.fetchEntries(t0 - kDay, t0 - kDay, "u1"))), (std::vector<std::string>{"b"}));

  // A new service reads the stored cache.
  TimeTrackingService later(backend, clock, *prefs, *writes);
  // Reads the cache the first service stored in the shared preferences: entries a, b and c.
  later.loadCache("u1");
  EXPECT_EQ(later.entryCache().size(), 3u);
}

TEST_F(TimeEntryStoreTest, ManualEntryWithStopBeforeStartIsRefused) {
  // Refused before any backend call, as the empty call log shows.
  EXPECT_FALSE(runSync(service.insertManualEntry(manual(t0, t0 - 90 * kMin))));
  EXPECT_TRUE(backend.calls.empty());
  auto stored = runSync(service.insertManualEntry(manual(t0 - 90 * kMin, t0)));
  ASSERT_TRUE(stored);
  // 90 minutes gives 5400 seconds.
  EXPECT_EQ(stored->durationSeconds, 5400);
  EXPECT_TRUE(backend.rows.at(stored->id)["billable"].is_null());
  EXPECT_FALSE(backend.rows.at(stored->id).contains("comment")) << "an empty comment is not sent";
  EXPECT_EQ(cachedIds(), std::vector<std::string>{stored->id});
}

// Changes by hand are kept like the timer's actions: done once kept, sent
// when the backend is back, shown over what it still has meanwhile; false
// only when the backend refuses (no row back), and the cache goes back then.
TEST_F(TimeEntryStoreTest, AnEditIsRefusedOnlyByTheBackendAndKeptWhileAway) {
  backend.put("a", "u1", t0, {{"comment", "old"}, {"list_name", "Work"}});
  runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  // The edit carries an empty comment, and the test expects no task id to be sent.
  EntryEdit edit{"u1", t0, t0 + 10 * kMin, 600, std::string(), true, std::nullopt, {}, {}};
  EXPECT_TRUE(runSync(service.updateEntry("a", edit)));
  EXPECT_TRUE(backend.rows.at("a")["comment"].is_null()) << "an empty comment clears it";
  EXPECT_EQ(backend.rows.at("a")["list_name"], "Work") << "no task id: list columns stay";
  EXPECT_EQ(service.entryCache().at("a").durationSeconds, 600);

  // The fake's change finds no row for an unknown id, so the update reports false.
  EXPECT_FALSE(runSync(service.updateEntry("missing", edit)));
  backend.updatesMatchNothing = true;
  edit.durationSeconds = 300;
  // Models an access rule that matches no row; the cache must return to the earlier 600.
  EXPECT_FALSE(runSync(service.updateEntry("a", edit)));
  EXPECT_EQ(service.entryCache().at("a").durationSeconds, 600) << "a refused change goes back";
  backend.updatesMatchNothing = false;

  backend.offline = true;
  edit.durationSeconds = 120;
  // Offline, the edit still reports true and is kept as a write.
  EXPECT_TRUE(runSync(service.updateEntry("a", edit)));
  EXPECT_EQ(service.entryCache().at("a").durationSeconds, 120);
  backend.offline = false;
  // The backend row still holds 600 here, yet the fetch is expected to show the kept 120.
  auto shown = runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].durationSeconds, 120) << "the change made here shows until it is sent";
  // The retry runs on the fake clock; after a minute the kept edit has reached the backend.
  clock.advance(kMin);
  EXPECT_EQ(backend.rows.at("a")["duration_seconds"], 120);
}

// The sheet sends the entry as this device shows it; another device's
// later start ended it earlier meanwhile. A new comment must not move that
// stop back (the span would be billed twice): only changed columns go.
TEST_F(TimeEntryStoreTest, AnEditSendsOnlyWhatItChangesSoAnEarlierEndElsewhereStays) {
  backend.put("a", "u1", t0,
              {{"stopped_at", models::formatIsoTimeUtc(t0 + 10 * kMin)}, {"duration_seconds", 600}});
  runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  // Moved behind the cache's back, as another device's later start would end it at four minutes.
  backend.rows.at("a")["stopped_at"] = models::formatIsoTimeUtc(t0 + 4 * kMin);
  backend.rows.at("a")["duration_seconds"] = 240;
  // Sends the times the cache still shows plus a new comment; only the comment column may change.
  EntryEdit edit{"u1", t0, t0 + 10 * kMin, 600, std::string("notes"), std::nullopt, std::nullopt, {}, {}};
  EXPECT_TRUE(runSync(service.updateEntry("a", edit)));
  EXPECT_EQ(backend.rows.at("a")["comment"], "notes");
  EXPECT_EQ(models::parseIsoTime(backend.rows.at("a")["stopped_at"].get<std::string>()), t0 + 4 * kMin);
  EXPECT_EQ(backend.rows.at("a")["duration_seconds"], 240);
}

// The other device ended the running entry earlier and the pull brought
// that end; a start here retires the entry it still shows as running, and
// must not put a later end over the one the backend keeps.
TEST_F(TimeEntryStoreTest, AStartHereKeepsAnEarlierEndPulledFromElsewhere) {
  auto task = TodoNode::make("t1", "Task", false);
  auto started = runSync(service.startTimer(task, nullptr, "u1", std::nullopt, std::nullopt));
  ASSERT_TRUE(started);
  clock.advance(2 * kMin);
  // Models another device's stop two minutes in, with a later updated_at, placed both in the table
  // and in the next delta.
  TimeRow ended = backend.rows.at(started->id);
  ended["stopped_at"] = models::formatIsoTimeUtc(t0 + 2 * kMin);
  ended["duration_seconds"] = 120;
  ended["updated_at"] = models::formatIsoTimeUtc(t0 + 2 * kMin);
  backend.rows[started->id] = ended;
  backend.delta = {ended};
  runSync(service.pullDelta("u1"));
  ASSERT_EQ(service.entryCache().at(started->id).stoppedAt, t0 + 2 * kMin);
  // At t0 + 10 min the second start must retire the old entry without replacing its pulled stop.
  clock.advance(8 * kMin);
  ASSERT_TRUE(runSync(service.startTimer(task, nullptr, "u1", std::nullopt, std::nullopt)));
  EXPECT_EQ(service.entryCache().at(started->id).stoppedAt, t0 + 2 * kMin);
}

TEST_F(TimeEntryStoreTest, DeletesAndManualEntriesMadeOfflineAreKeptAndSent) {
  backend.put("a", "u1", t0);
  runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  backend.offline = true;
  // Offline delete and manual add both report true; the cache then holds only the added entry.
  EXPECT_TRUE(runSync(service.deleteEntry("a", std::string("u1"))));
  auto added = runSync(service.insertManualEntry(manual(t0 - 90 * kMin, t0 - 30 * kMin)));
  ASSERT_TRUE(added);
  EXPECT_EQ(cachedIds(), std::vector<std::string>{added->id});
  backend.offline = false;
  // The backend row "a" is not deleted yet, but the kept delete hides it from the fetch.
  auto shown = runSync(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  ASSERT_EQ(shown.size(), 1u) << "the deleted one stays away, the added one shows";
  EXPECT_EQ(shown[0].id, added->id);
  clock.advance(kMin);
  EXPECT_TRUE(backend.rows.at("a")["is_deleted"].get<bool>());
  // The manual entry spans 60 minutes, giving 3600 seconds.
  EXPECT_EQ(backend.rows.at(added->id)["duration_seconds"], 3600);
  EXPECT_TRUE(writes->pending("u1").empty());
}

TEST_F(TimeEntryStoreTest, DeltaPullMergesChangesAndMovesTheWatermark) {
  const std::string key = TimeTrackingService::watermarkKey("u1");
  backend.delta = {deltaRow("a", t0 - 3 * kMin), deltaRow("b", t0 - 2 * kMin)};
  // The return value counts rows received; with no stored watermark, the fake sees since as
  // nullopt.
  EXPECT_EQ(runSync(service.pullDelta("u1")), 2);
  EXPECT_FALSE(backend.lastSince) << "no watermark: every row";
  // The watermark becomes the newest updated_at received, t0 - 2 min.
  EXPECT_EQ(prefs->getString(key), models::formatIsoTimeUtc(t0 - 2 * kMin));

  // Oldest change first, one id twice across pages: the later copy wins; a
  // deleted row goes and still moves the watermark.
  TimeRow again = deltaRow("a", t0 - kMin);
  again["comment"] = "edited";
  // "b" returns deleted, then "a" twice; "a" at t0 - 1 min is the later copy.
  backend.delta = {deltaRow("b", t0 - 2 * kMin, true), deltaRow("a", t0 - 90'000), again};
  EXPECT_EQ(runSync(service.pullDelta("u1")), 3);
  EXPECT_EQ(backend.lastSince, models::formatIsoTimeUtc(t0 - 2 * kMin)) << "read from the watermark on";
  // Only "a" stays: the deleted "b" is removed from the cache.
  EXPECT_EQ(cachedIds(), std::vector<std::string>{"a"});
  EXPECT_EQ(service.entryCache().at("a").comment, "edited");
  // The newest updated_at is t0 - 1 min, so that becomes the watermark.
  EXPECT_EQ(prefs->getString(key), models::formatIsoTimeUtc(t0 - kMin));

  const auto cache = prefs->getString(TimeTrackingService::cacheKey("u1"));
  backend.delta.clear();
  // An empty pull returns 0 and leaves both the stored cache and the watermark untouched.
  EXPECT_EQ(runSync(service.pullDelta("u1")), 0);
  EXPECT_EQ(prefs->getString(TimeTrackingService::cacheKey("u1")), cache);
  EXPECT_EQ(prefs->getString(key), models::formatIsoTimeUtc(t0 - kMin));
}

TEST_F(TimeEntryStoreTest, DeltaPullWithAStaleWatermarkRebuildsTheCache) {
  prefs->setString(TimeTrackingService::watermarkKey("u1"), models::formatIsoTimeUtc(t0 - 31 * kDay));
  // The first pull puts "old" in the cache, so its absence later shows the cache was rebuilt
  // rather than merged.
  backend.delta = {deltaRow("old", t0 - 40 * kDay)};
  runSync(service.pullDelta("u1"));
  backend.delta = {deltaRow("gone", t0 - 5 * kMin, true), deltaRow("kept", t0 - 4 * kMin)};
  // Set 31 days back again, because the first pull moved it.
  prefs->setString(TimeTrackingService::watermarkKey("u1"), models::formatIsoTimeUtc(t0 - 31 * kDay));
  EXPECT_EQ(runSync(service.pullDelta("u1")), 2);
  // A stale watermark makes the service read every row, with no since.
  EXPECT_FALSE(backend.lastSince);
  EXPECT_EQ(cachedIds(), std::vector<std::string>{"kept"});

  log::Capture logs;
  backend.offline = true;
  // Failure is reported as 0 plus a log line, not as an exception.
  EXPECT_EQ(runSync(service.pullDelta("u1")), 0);
  EXPECT_TRUE(logs.contains("[TimeTracking] pullDelta failed: offline"));
  service.resetWatermark("u1");
  EXPECT_FALSE(prefs->getString(TimeTrackingService::watermarkKey("u1")));
}

}  // namespace
}  // namespace tamlo::times
