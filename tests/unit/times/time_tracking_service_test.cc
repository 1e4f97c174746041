#include "times/time_tracking_service.h"

#include <gtest/gtest.h>

#include "fake_time_entry_backend.h"
#include "models/iso_time.h"
#include "platform/log.h"
#include "support/run_loop.h"
#include "times/list_context.h"
#include "times/pending_starts.h"
#include "times/pending_stops.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using models::TimerAction;
using testing::runSync;

constexpr int64_t kSec = 1000;
constexpr int64_t kHour = 3600 * kSec;

class TimeTrackingServiceTest : public ::testing::Test {
 protected:
  TimeTrackingServiceTest() {
    service.setOnActiveEntryChanged([this](const TimeEntry* e) { published.push_back(e ? e->id : ""); });
    root = TodoNode::make("root", "", false);
    auto work = TodoNode::make("L1", "Work", true);
    auto client = TodoNode::make("L2", "Client", true);
    task = TodoNode::make("T1", "Write report", false);
    other = TodoNode::make("T2", "Call client", false);
    client->children = {task, other};
    work->children.push_back(client);
    root->children.push_back(work);
  }

  std::optional<TimeEntry> start(const std::string& user = "u1") {
    return runSync(service.startTimer(task, root, user, std::nullopt, std::nullopt));
  }
  std::string pendingText() const { return prefs->getString(kPendingStopKey).value_or(""); }
  std::string pendingStartText() const { return prefs->getString(kPendingStartKey).value_or(""); }
  const TimeRow& row(const std::string& id) { return backend.rows.at(id); }
  int64_t timeOf(const std::string& id, const char* column) {
    return *models::parseIsoTime(row(id)[column].get<std::string>());
  }

  platform::FakeClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  testing::FakeTimeEntryBackend backend{clock};
  TimeTrackingService service{backend, clock, *prefs};
  std::vector<std::string> published;
  TodoNodePtr root, task, other;
};

TEST_F(TimeTrackingServiceTest, StartStoresTheTaskAndItsListsAndTicksEverySecond) {
  int heard = 0;
  ListenerSubscription sub(service, [&] { ++heard; });
  auto entry = start();
  ASSERT_TRUE(entry);
  EXPECT_EQ(service.activeEntry(), entry);
  EXPECT_EQ(row(entry->id)["task_name"], "Write report");
  EXPECT_EQ(row(entry->id)["list_hierarchy"], "Work \u203A Client");
  EXPECT_EQ(row(entry->id)["root_list_id"], "L1");
  EXPECT_EQ(published, std::vector<std::string>{entry->id});
  heard = 0;
  clock.advance(3 * kSec);
  EXPECT_EQ(heard, 3);
  runSync(service.pauseTimer());
  heard = 0;
  clock.advance(5 * kSec);
  EXPECT_EQ(heard, 0) << "no ticks while paused";
}

TEST_F(TimeTrackingServiceTest, StartClosesOtherOpenEntriesWithTheirWorkedAndPausedSeconds) {
  const int64_t now = clock.nowMs();
  backend.put("old", "u1", now - 600 * kSec,
              {{"paused_at", models::formatIsoTimeUtc(now - 60 * kSec)}, {"paused_seconds", 40}});
  backend.put("other-user", "u2", now - 600 * kSec);
  auto entry = start();
  ASSERT_TRUE(entry);
  EXPECT_EQ(timeOf("old", "stopped_at"), now);
  EXPECT_EQ(row("old")["paused_seconds"], 100);
  EXPECT_EQ(row("old")["duration_seconds"], 500);
  EXPECT_EQ(backend.openIds(), (std::vector<std::string>{entry->id, "other-user"}));
}

// A start the backend refuses must not cost the user the timer that runs.
TEST_F(TimeTrackingServiceTest, RefusedStartKeepsThePreviousTimerOpen) {
  auto first = start();
  ASSERT_TRUE(first);
  clock.advance(10 * kSec);
  backend.insertFails = true;
  EXPECT_FALSE(start());
  EXPECT_EQ(service.activeEntry(), first);
  EXPECT_TRUE(row(first->id)["stopped_at"].is_null());
  EXPECT_EQ(pendingStartText(), "") << "a refusal is not kept for later";
}

// Started, paused, resumed and stopped while the backend is away, with a
// restart in between: the entry reaches the backend with the times it had
// here, and the timer it replaced closes at its start, not at the return.
TEST_F(TimeTrackingServiceTest, OfflineStartRunsHereAndIsSentWithItsOwnTimes) {
  auto first = start();
  ASSERT_TRUE(first);
  clock.advance(10 * kSec);
  backend.offline = true;
  const int64_t startedAt = clock.nowMs();
  auto local = runSync(service.startTimer(other, root, "u1", true, std::string("offline")));
  ASSERT_TRUE(local);
  EXPECT_EQ(service.activeEntry(), local);
  EXPECT_EQ(local->startedAt, startedAt);
  EXPECT_FALSE(backend.rows.count(local->id));

  // A restart while still away shows the kept timer running.
  auto restarted = std::make_unique<TimeTrackingService>(backend, clock, *prefs);
  runSync(restarted->loadActiveEntry("u1"));
  ASSERT_TRUE(restarted->activeEntry());
  EXPECT_EQ(restarted->activeEntry()->id, local->id);
  int heard = 0;
  ListenerSubscription sub(*restarted, [&] { ++heard; });
  clock.advance(20 * kSec);
  EXPECT_EQ(heard, 20) << "it ticks like any running timer";
  ASSERT_TRUE(runSync(restarted->pauseTimer()));
  clock.advance(30 * kSec);
  ASSERT_TRUE(runSync(restarted->resumeTimer()));
  EXPECT_TRUE(runSync(restarted->setActiveBillable(false)));
  clock.advance(40 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  EXPECT_FALSE(runSync(restarted->stopTimer()));
  EXPECT_FALSE(restarted->activeEntry());
  EXPECT_EQ(restarted->entryCache().at(local->id).durationSeconds, 60);

  clock.advance(kHour);
  backend.offline = false;
  runSync(restarted->loadActiveEntry("u1"));
  ASSERT_TRUE(backend.rows.count(local->id));
  EXPECT_EQ(timeOf(local->id, "started_at"), startedAt);
  EXPECT_EQ(timeOf(local->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(local->id)["paused_seconds"], 30);
  EXPECT_EQ(row(local->id)["duration_seconds"], 60);
  EXPECT_EQ(row(local->id)["comment"], "offline");
  EXPECT_EQ(row(local->id)["billable"], false);
  EXPECT_EQ(row(local->id)["list_hierarchy"], "Work \u203A Client");
  EXPECT_EQ(timeOf(first->id, "stopped_at"), startedAt) << "replaced when the offline start was made";
  EXPECT_EQ(backend.openIds(), std::vector<std::string>{});
  EXPECT_EQ(pendingStartText(), "");
  EXPECT_FALSE(restarted->activeEntry());
}

// The insert reached the backend but its answer did not: sent again, it
// finds its row by the id made here, and the stop made since goes in once.
TEST_F(TimeTrackingServiceTest, AStartWhoseAnswerWasLostIsStoredOnce) {
  backend.loseNextInsertAnswer = true;
  auto local = start();
  ASSERT_TRUE(local);
  ASSERT_TRUE(backend.rows.count(local->id)) << "stored, only the answer was lost";
  EXPECT_NE(pendingStartText(), "");
  clock.advance(45 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  auto stopped = runSync(service.stopTimer());
  ASSERT_TRUE(stopped) << "the backend is there: the stop went in with the start";
  EXPECT_EQ(backend.rows.size(), 1u);
  EXPECT_EQ(timeOf(local->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(local->id)["duration_seconds"], 45);
  EXPECT_EQ(pendingStartText(), "");
}

// A kept start that the backend refuses once it is back is dropped; the
// timer it would have replaced was never closed and runs again.
TEST_F(TimeTrackingServiceTest, KeptStartRefusedLaterLeavesThePreviousTimerRunning) {
  auto first = start();
  ASSERT_TRUE(first);
  backend.offline = true;
  auto local = runSync(service.startTimer(other, root, "u1", std::nullopt, std::nullopt));
  ASSERT_TRUE(local);
  backend.offline = false;
  backend.insertFails = true;
  log::Capture logs;
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(pendingStartText(), "");
  EXPECT_FALSE(backend.rows.count(local->id));
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->id, first->id);
  EXPECT_TRUE(row(first->id)["stopped_at"].is_null());
  EXPECT_TRUE(logs.contains("refused"));
}

TEST_F(TimeTrackingServiceTest, PauseAndResumeCountWholePausedSeconds) {
  ASSERT_TRUE(start());
  const int64_t pausedAt = clock.nowMs() + 5 * kSec;
  clock.setNow(pausedAt);
  auto paused = runSync(service.pauseTimer());
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_EQ(*paused->pausedAt, pausedAt);
  EXPECT_FALSE(runSync(service.pauseTimer())) << "pausing a paused timer";
  clock.setNow(pausedAt + 90'400);
  auto resumed = runSync(service.resumeTimer());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->pausedSeconds, 90);
  EXPECT_FALSE(resumed->pausedAt);
  EXPECT_EQ(row(resumed->id)["paused_seconds"], 90);
  EXPECT_TRUE(row(resumed->id)["paused_at"].is_null());
  EXPECT_FALSE(runSync(service.resumeTimer())) << "resuming a running timer";
  EXPECT_EQ(service.activeEntry()->workedAt(clock.nowMs()), 5);
}

TEST_F(TimeTrackingServiceTest, PauseInTheFutureAddsNothingAndOfflinePauseStaysLocal) {
  ASSERT_TRUE(start());
  backend.offline = true;
  clock.advance(kSec);
  auto paused = runSync(service.pauseTimer());
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_TRUE(service.activeEntry()->isPaused());
  clock.setNow(*paused->pausedAt - 30 * kSec);
  auto resumed = runSync(service.resumeTimer());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->pausedSeconds, 0);
}

TEST_F(TimeTrackingServiceTest, OfflineStopIsWrittenLaterWithItsOwnTime) {
  auto entry = start();
  ASSERT_TRUE(entry);
  clock.advance(120 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  backend.offline = true;
  EXPECT_FALSE(runSync(service.stopTimer()));
  EXPECT_FALSE(service.activeEntry());
  ASSERT_TRUE(service.entryCache().count(entry->id));
  EXPECT_EQ(service.entryCache().at(entry->id).stoppedAt, stoppedAt);
  EXPECT_EQ(service.entryCache().at(entry->id).durationSeconds, 120);
  EXPECT_NE(pendingText().find(entry->id), std::string::npos);

  clock.advance(kHour);
  backend.offline = false;
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(timeOf(entry->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(entry->id)["duration_seconds"], 120);
  EXPECT_EQ(pendingText(), "");
  EXPECT_FALSE(service.activeEntry());
}

// A second stop that cannot be written keeps the first one too; the next
// start writes both with their own times before it closes anything at its
// own start time.
TEST_F(TimeTrackingServiceTest, EveryPendingStopIsKeptAndWrittenBeforeTheNextStart) {
  backend.put("a", "u1", clock.nowMs());
  runSync(service.loadActiveEntry("u1"));
  clock.advance(60 * kSec);
  backend.failUpdates = true;
  runSync(service.stopTimer());
  const int64_t aStop = clock.nowMs();
  clock.advance(kSec);
  backend.put("b", "u1", clock.nowMs());
  runSync(service.loadActiveEntry("u1"));  // a's stop fails again; b is the newest open row
  ASSERT_EQ(service.activeEntry()->id, "b");
  clock.advance(30 * kSec);
  runSync(service.stopTimer());
  const int64_t bStop = clock.nowMs();
  EXPECT_EQ(decodePendingStops(pendingText()).stops.size(), 2u);

  clock.advance(kHour);
  backend.failUpdates = false;
  ASSERT_TRUE(start());
  EXPECT_EQ(timeOf("a", "stopped_at"), aStop);
  EXPECT_EQ(row("a")["duration_seconds"], 60);
  EXPECT_EQ(timeOf("b", "stopped_at"), bStop);
  EXPECT_EQ(pendingText(), "");
}

TEST_F(TimeTrackingServiceTest, PendingStopsOfOtherUsersAndOlderFormAreHandled) {
  const int64_t now = clock.nowMs();
  backend.put("mine", "u1", now - kHour);
  backend.put("theirs", "u2", now - kHour);
  backend.put("gone-open", "u1", now - kHour, {{"is_deleted", true}});
  // The older single-object form.
  prefs->setString(kPendingStopKey, R"({"user_id":"u1","id":"mine","stopped_at":")" +
                                        models::formatIsoTimeUtc(now - 10 * kSec) + "\"}");
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(timeOf("mine", "stopped_at"), now - 10 * kSec);
  EXPECT_EQ(pendingText(), "");

  PendingStops stops{{"theirs", {"u2", "theirs", now}},
                     {"gone-open", {"u1", "gone-open", now}},
                     {"missing", {"u1", "missing", now}}};
  prefs->setString(kPendingStopKey, encodePendingStops(stops));
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(timeOf("gone-open", "stopped_at"), now) << "an open row marked deleted is still stopped";
  EXPECT_TRUE(row("theirs")["stopped_at"].is_null());
  EXPECT_EQ(decodePendingStops(pendingText()).stops, (PendingStops{{"theirs", {"u2", "theirs", now}}}));
}

TEST(PendingStopsText, ReadsBothFormsAndDropsWhatItCannotRead) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","stopped_at":"2026-01-01T10:00:00.000Z"})", {"a"}, false},
      {R"({"a":{"id":"a","stopped_at":"2026-01-01T10:00:00Z"},"b":{"id":"b","stopped_at":"2026-01-01T11:00:00Z"}})",
       {"a", "b"},
       false},
      {R"({"a":{"id":"a","stopped_at":"yesterday"},"b":{"id":"b","stopped_at":"2026-01-01T11:00:00Z"}})",
       {"b"},
       true},
      {R"({"id":7,"stopped_at":"2026-01-01T10:00:00Z"})", {}, true},
      {R"([1,2])", {}, true},
      {"not json", {}, true},
  };
  for (const auto& c : cases) {
    DecodedStops d = decodePendingStops(c.text);
    std::vector<std::string> ids;
    for (const auto& [id, stop] : d.stops) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.text;
    EXPECT_EQ(d.droppedSome, c.dropped) << c.text;
  }
}

TEST_F(TimeTrackingServiceTest, LoadKeepsADayOldTimerAndStopsAnOlderOne) {
  const int64_t now = clock.nowMs();
  backend.put("day", "u1", now - 24 * kHour - 59 * 60 * kSec);
  runSync(service.loadActiveEntry("u1"));
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->id, "day");

  backend.rows.erase("day");
  backend.put("forgotten", "u1", now - 25 * kHour, {{"paused_seconds", 600}});
  runSync(service.loadActiveEntry("u1"));
  EXPECT_FALSE(service.activeEntry());
  EXPECT_EQ(timeOf("forgotten", "stopped_at"), now);
  EXPECT_EQ(row("forgotten")["duration_seconds"], 25 * 3600 - 600);
}

TEST_F(TimeTrackingServiceTest, LoadFailureKeepsTheTimerAsItWas) {
  auto entry = start();
  backend.offline = true;
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(service.activeEntry(), entry);
}

TEST_F(TimeTrackingServiceTest, BillableIsRevertedWhenTheBackendRefuses) {
  ASSERT_TRUE(start());
  backend.updatesMatchNothing = true;
  EXPECT_FALSE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(service.activeEntry()->billable, std::optional<bool>(false)) << "not set comes back as false";

  backend.updatesMatchNothing = false;
  EXPECT_TRUE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(row(service.activeEntry()->id)["billable"], true);
  const size_t before = backend.calls.size();
  EXPECT_TRUE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(backend.calls.size(), before) << "the same value writes nothing";

  log::Capture logs;
  backend.offline = true;
  EXPECT_FALSE(runSync(service.setActiveBillable(false)));
  EXPECT_EQ(service.activeEntry()->billable, std::optional<bool>(true));
  EXPECT_TRUE(logs.contains("[TimeTracking] setActiveBillable failed: offline"));
}

TEST_F(TimeTrackingServiceTest, HeadlessActionsWorkOnTheBackendRowAlone) {
  const int64_t now = clock.nowMs();
  backend.put("r", "u1", now - 100 * kSec);
  auto paused = runSync(service.applyTimerAction(TimerAction::pause));
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_EQ(timeOf("r", "paused_at"), now);
  EXPECT_FALSE(service.activeEntry());
  EXPECT_EQ(runSync(service.applyTimerAction(TimerAction::pause)), paused) << "already paused: unchanged";

  clock.advance(20 * kSec);
  auto resumed = runSync(service.applyTimerAction(TimerAction::resume));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(row("r")["paused_seconds"], 20);
  EXPECT_EQ(runSync(service.applyTimerAction(TimerAction::resume)), resumed) << "running: unchanged";

  EXPECT_FALSE(runSync(service.applyTimerAction(TimerAction::stop)));
  EXPECT_EQ(row("r")["duration_seconds"], 100);
  EXPECT_TRUE(published.empty());

  log::Capture logs;
  backend.session.reset();
  EXPECT_FALSE(runSync(service.applyTimerAction(TimerAction::stop)));
  EXPECT_TRUE(logs.contains("[TimeTracking] timer action without session \u2014 ignored"));
}

TEST_F(TimeTrackingServiceTest, TimerActionsUseTheLoadedEntry) {
  auto entry = start();
  ASSERT_TRUE(runSync(service.applyTimerAction(TimerAction::pause)));
  EXPECT_TRUE(service.activeEntry()->isPaused());
  EXPECT_FALSE(runSync(service.applyTimerAction(TimerAction::stop)));
  EXPECT_FALSE(service.activeEntry());
  EXPECT_FALSE(row(entry->id)["stopped_at"].is_null());
}

TEST_F(TimeTrackingServiceTest, ClearDropsTimerAndCacheButKeepsStoredState) {
  ASSERT_TRUE(start());
  backend.offline = true;
  runSync(service.stopTimer());
  service.clear();
  EXPECT_FALSE(service.activeEntry());
  EXPECT_TRUE(service.entryCache().empty());
  EXPECT_NE(pendingText(), "");
  EXPECT_TRUE(prefs->getString(TimeTrackingService::cacheKey("u1")));
  EXPECT_EQ(clock.pendingCount(), 0u) << "no ticker left";
}

TEST(ResolveListContext, FindsTasksDirectlyInListsOnly) {
  auto root = TodoNode::make("root", "", false);
  auto top = TodoNode::make("top", "Top task", false);
  auto outer = TodoNode::make("A", "Outer", true);
  auto inner = TodoNode::make("B", "Inner", true);
  auto deep = TodoNode::make("deep", "In inner", false);
  auto sub = TodoNode::make("sub", "Under a task", false);
  inner->children.push_back(deep);
  outer->children.push_back(inner);
  top->children.push_back(sub);
  root->children = {top, outer};

  EXPECT_EQ(resolveListContext(*root, "top"),
            models::ListContext{.listHierarchyIds = std::vector<std::string>{}});
  models::ListContext two{
      "B", "Inner", "A", "Outer", "Outer \u203A Inner", std::vector<std::string>{"A", "B"}};
  EXPECT_EQ(resolveListContext(*root, "deep"), two);
  for (const char* id : {"sub", "A", "nowhere"})
    EXPECT_EQ(resolveListContext(*root, id), models::ListContext{}) << id;
}

}  // namespace
}  // namespace tamlo::times
