/*
 * Drives TimeTrackingService's running timer through start, pause, resume, billable and stop
 * against the fake backend, mainly where the backend is away, refuses, hangs or loses answers.
 * Writes the service could not send are read back through kinds from the TimerWriteStore. A
 * restart or quit is modelled by a new service on the same preferences and write store. Retries
 * are triggered by advancing the fake clock. runBackendStart plays another device's start through
 * the fake's one-timer rule. Free-standing tests then check write encoding, the write store's
 * handling of unreadable text and id reuse, and list-context resolution on a small tree.
 */
#include "times/time_tracking_service.h"

#include <gtest/gtest.h>

#include "fake_time_entry_backend.h"
#include "models/iso_time.h"
#include "platform/log.h"
#include "support/run_loop.h"
#include "sync/outbox.h"
#include "times/list_context.h"
#include "times/pending_starts.h"
#include "times/pending_stops.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using models::TimerAction;
using testing::runSync;

// Milliseconds, matching the fake clock.
constexpr int64_t kSec = 1000;
constexpr int64_t kHour = 3600 * kSec;

class TimeTrackingServiceTest : public ::testing::Test {
 protected:
  TimeTrackingServiceTest() {
    // Records each active-entry change, with an empty string when there is none.
    service.setOnActiveEntryChanged([this](const TimeEntry* e) { published.push_back(e ? e->id : ""); });
    // Root > Work (L1) > Client (L2) > tasks T1 and T2; the nodes made with true are the lists the
    // tests expect in list_hierarchy.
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
  // The kinds of the user's kept writes, in order.
  std::vector<std::string> kinds(const std::string& user) const {
    std::vector<std::string> out;
    for (const auto& w : writes->pending(user)) {
      out.push_back(nlohmann::json::parse(w.payload)["op"].get<std::string>());
    }
    return out;
  }
  // Erasing first sends startEntry down its insert branch; the fake's one-timer rule then ends or
  // is ended by the user's other rows, as another device's start would.
  void runBackendStart(const std::string& id) {
    TimeRow r = backend.rows.at(id);
    backend.rows.erase(id);
    runSync(backend.startEntry(r));
  }
  const TimeRow& row(const std::string& id) { return backend.rows.at(id); }
  // The column must hold a parseable time; a null column throws in get.
  int64_t timeOf(const std::string& id, const char* column) {
    return *models::parseIsoTime(row(id)[column].get<std::string>());
  }

  // Declared before the service, which holds references to them.
  platform::FakeClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  testing::FakeTimeEntryBackend backend{clock};
  std::unique_ptr<TimerWriteStore> writes = makePreferenceTimerWriteStore(*prefs);
  TimeTrackingService service{backend, clock, *prefs, *writes};
  std::vector<std::string> published;
  TodoNodePtr root, task, other;
};

TEST_F(TimeTrackingServiceTest, StartStoresTheTaskAndItsListsAndTicksEverySecond) {
  int heard = 0;
  // Counts each listener notification while the subscription lives.
  ListenerSubscription sub(service, [&] { ++heard; });
  auto entry = start();
  ASSERT_TRUE(entry);
  EXPECT_EQ(service.activeEntry(), entry);
  EXPECT_EQ(row(entry->id)["task_name"], "Write report");
  EXPECT_EQ(row(entry->id)["list_hierarchy"], "Work \u203A Client");
  EXPECT_EQ(row(entry->id)["root_list_id"], "L1");
  EXPECT_EQ(published, std::vector<std::string>{entry->id});
  heard = 0;
  // One notification per second of running: 3 seconds give 3.
  clock.advance(3 * kSec);
  EXPECT_EQ(heard, 3);
  runSync(service.pauseTimer());
  heard = 0;
  clock.advance(5 * kSec);
  EXPECT_EQ(heard, 0) << "no ticks while paused";
}

TEST_F(TimeTrackingServiceTest, StartClosesOtherOpenEntriesWithTheirWorkedAndPausedSeconds) {
  const int64_t now = clock.nowMs();
  // Started 600 s ago, paused 60 s ago with 40 s paused before; the test expects a close at now
  // with 40 + 60 = 100 paused and 600 - 100 = 500 worked.
  backend.put("old", "u1", now - 600 * kSec,
              {{"paused_at", models::formatIsoTimeUtc(now - 60 * kSec)}, {"paused_seconds", 40}});
  backend.put("other-user", "u2", now - 600 * kSec);
  auto entry = start();
  ASSERT_TRUE(entry);
  EXPECT_EQ(timeOf("old", "stopped_at"), now);
  EXPECT_EQ(row("old")["paused_seconds"], 100);
  EXPECT_EQ(row("old")["duration_seconds"], 500);
  // "other-user" is u2's row, so this start leaves it open; ids are listed in the fake's id order.
  EXPECT_EQ(backend.openIds(), (std::vector<std::string>{entry->id, "other-user"}));
}

// A start the backend refuses must not cost the user the timer that runs.
TEST_F(TimeTrackingServiceTest, RefusedStartKeepsThePreviousTimerOpen) {
  auto first = start();
  ASSERT_TRUE(first);
  clock.advance(10 * kSec);
  // A 403 from the backend rather than an unreachable one, so nothing may be kept.
  backend.insertFails = true;
  EXPECT_FALSE(start());
  EXPECT_EQ(service.activeEntry(), first);
  EXPECT_TRUE(row(first->id)["stopped_at"].is_null());
  EXPECT_TRUE(kinds("u1").empty()) << "a refusal is not kept for later";
}

// Started, paused, resumed and stopped while the backend is away, with a
// restart in between: each action is kept the moment it is made, the entry
// reaches the backend with the times it had here, and the timer it replaced
// ends at its start, not at the return.
TEST_F(TimeTrackingServiceTest, OfflineActionsAreKeptInOrderAndSentWithTheirOwnTimes) {
  auto first = start();
  ASSERT_TRUE(first);
  clock.advance(10 * kSec);
  backend.offline = true;
  const int64_t startedAt = clock.nowMs();
  // Made while offline with a comment "offline", so the entry exists only here and in the write
  // store.
  auto local = runSync(service.startTimer(other, root, "u1", true, std::string("offline")));
  ASSERT_TRUE(local);
  EXPECT_EQ(service.activeEntry(), local);
  EXPECT_EQ(local->startedAt, startedAt);
  EXPECT_FALSE(backend.rows.count(local->id));

  // A restart while still away shows the kept timer running.
  auto restarted = std::make_unique<TimeTrackingService>(backend, clock, *prefs, *writes);
  // The new service has only the kept writes to go on for the running timer.
  runSync(restarted->loadActiveEntry("u1"));
  ASSERT_TRUE(restarted->activeEntry());
  EXPECT_EQ(restarted->activeEntry()->id, local->id);
  int heard = 0;
  ListenerSubscription sub(*restarted, [&] { ++heard; });
  clock.advance(20 * kSec);
  EXPECT_GE(heard, 20) << "it ticks like any running timer";
  ASSERT_TRUE(runSync(restarted->pauseTimer()));
  clock.advance(30 * kSec);
  ASSERT_TRUE(runSync(restarted->resumeTimer()));
  EXPECT_TRUE(runSync(restarted->setActiveBillable(false))) << "kept, so it will be saved";
  clock.advance(40 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  // An offline stop returns no entry but still clears the timer. Worked time is 20 + 40 = 60 s;
  // the 30 s pause is excluded.
  EXPECT_FALSE(runSync(restarted->stopTimer()));
  EXPECT_FALSE(restarted->activeEntry());
  EXPECT_EQ(restarted->entryCache().at(local->id).durationSeconds, 60);
  EXPECT_EQ(kinds("u1"), (std::vector<std::string>{"start", "pause", "pause", "billable", "stop"}));

  backend.offline = false;
  backend.calls.clear();
  // No load call: only the retry on the fake clock sends the five kept writes.
  clock.advance(kHour);  // a retry sends them without a load
  ASSERT_TRUE(backend.rows.count(local->id));
  EXPECT_EQ(timeOf(local->id, "started_at"), startedAt);
  EXPECT_EQ(timeOf(local->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(local->id)["paused_seconds"], 30);
  EXPECT_EQ(row(local->id)["duration_seconds"], 60);
  EXPECT_EQ(row(local->id)["comment"], "offline");
  EXPECT_EQ(row(local->id)["billable"], false);
  EXPECT_EQ(row(local->id)["list_hierarchy"], "Work \u203A Client");
  // The fake ends the earlier row at the later start, which is the offline click time rather than
  // the time of sending.
  EXPECT_EQ(timeOf(first->id, "stopped_at"), startedAt) << "replaced when the offline start was made";
  EXPECT_EQ(backend.openIds(), std::vector<std::string>{});
  EXPECT_TRUE(kinds("u1").empty());
  EXPECT_EQ(backend.calls.size(), 5u) << "each write once, in order";
}

// The write is kept before its request starts: a hanging request and a quit
// (the service gone, its request never answered) lose nothing, and the next
// start sends it with the stop time of the click.
TEST_F(TimeTrackingServiceTest, AStopWhoseRequestHangsSurvivesAQuit) {
  auto entry = start();
  ASSERT_TRUE(entry);
  clock.advance(35 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  backend.hang = true;
  {
    // This service is destroyed with its stop still unanswered.
    TimeTrackingService quitting(backend, clock, *prefs, *writes);
    // The load waits at the fake's gate until release.
    platform::Completion<void> load = platform::start(quitting.loadActiveEntry("u1"));
    backend.release();
    ASSERT_TRUE(load.isDone());
    ASSERT_TRUE(quitting.activeEntry());
    platform::Completion<std::optional<TimeEntry>> stop = platform::start(quitting.stopTimer());
    EXPECT_FALSE(stop.isDone());
    EXPECT_EQ(backend.held(), 1u) << "on its way";
    EXPECT_EQ(kinds("u1"), std::vector<std::string>{"stop"}) << "kept before any answer";
  }
  backend.hang = false;
  // The stop request from the destroyed service now fails; its kept write survives in the store.
  backend.drop();
  clock.advance(kHour);
  TimeTrackingService next(backend, clock, *prefs, *writes);
  runSync(next.loadActiveEntry("u1"));
  EXPECT_FALSE(next.activeEntry());
  // Sent by the next service's load with the click time, 35 s after the start.
  EXPECT_EQ(timeOf(entry->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(entry->id)["duration_seconds"], 35);
  EXPECT_TRUE(kinds("u1").empty());
}

// A stop that failed while the app thought it was online is sent again by
// the retry, and an earlier stop stays earlier than another device's.
TEST_F(TimeTrackingServiceTest, AFailedStopIsRetriedWithBackoffAndKeepsItsTime) {
  auto entry = start();
  ASSERT_TRUE(entry);
  clock.advance(35 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  backend.failUpdates = true;
  // failUpdates is a plain error, so the stop is kept for a retry and the row stays open.
  EXPECT_FALSE(runSync(service.stopTimer()));
  EXPECT_TRUE(row(entry->id)["stopped_at"].is_null());
  backend.failUpdates = false;
  // The other device stops it later, before the retry.
  runSync(backend.stopEntry(entry->id, clock.nowMs() + 69 * kSec, std::nullopt, std::nullopt));
  clock.advance(3 * kSec);  // past the first backoff
  EXPECT_TRUE(kinds("u1").empty());
  // The retry's earlier stop wins, because the fake's end only moves a stop earlier.
  EXPECT_EQ(timeOf(entry->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(entry->id)["duration_seconds"], 35);
}

// Paused here while away: every load keeps the pause on screen while the
// backend's row still runs, and the pause lands with its own time.
TEST_F(TimeTrackingServiceTest, AnOfflinePauseIsShownUntilSentAndLandsWithItsTime) {
  auto entry = start();
  ASSERT_TRUE(entry);
  clock.advance(20 * kSec);
  backend.offline = true;
  const int64_t pausedAt = clock.nowMs();
  ASSERT_TRUE(runSync(service.pauseTimer()));
  // An offline load fails, and the kept pause stays shown.
  runSync(service.loadActiveEntry("u1"));
  ASSERT_TRUE(service.activeEntry() && service.activeEntry()->isPaused());

  backend.offline = false;
  backend.failUpdates = true;  // reachable, but the pause does not go in yet
  // The backend answers with the row still running; the held pause must still show its own time.
  runSync(service.loadActiveEntry("u1"));
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->pausedAt, pausedAt) << "the row runs there; the pause is held here";

  backend.failUpdates = false;
  runSync(service.loadActiveEntry("u1"));
  // Once updates go in, the load sends the kept pause with its original time.
  EXPECT_EQ(timeOf(entry->id, "paused_at"), pausedAt);
  EXPECT_TRUE(service.activeEntry()->isPaused());
  EXPECT_TRUE(kinds("u1").empty());
}

// The insert reached the backend but its answer did not: sent again, it
// finds its row by the id made here.
TEST_F(TimeTrackingServiceTest, AStartWhoseAnswerWasLostIsStoredOnce) {
  // The fake stores the row and then throws, so the service sees a failure.
  backend.loseNextInsertAnswer = true;
  auto local = start();
  ASSERT_TRUE(local);
  ASSERT_TRUE(backend.rows.count(local->id)) << "stored, only the answer was lost";
  // The start is kept even though the row exists.
  EXPECT_EQ(kinds("u1"), std::vector<std::string>{"start"});
  clock.advance(45 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  auto stopped = runSync(service.stopTimer());
  // The kept start is resent first; the fake finds the existing id and stores nothing new, so one
  // row remains.
  ASSERT_TRUE(stopped) << "the backend is there: the stop went in after the start";
  EXPECT_EQ(backend.rows.size(), 1u);
  EXPECT_EQ(timeOf(local->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(local->id)["duration_seconds"], 45);
  EXPECT_TRUE(kinds("u1").empty());
}

// A kept start that the backend refuses once it is back is dropped with a
// word to the user; the timer it would have replaced was never closed.
TEST_F(TimeTrackingServiceTest, KeptStartRefusedLaterIsToldAndLeavesThePreviousTimerRunning) {
  std::vector<TimerWriteKind> refused;
  service.setOnWriteRefused([&](TimerWriteKind k) { refused.push_back(k); });
  auto first = start();
  ASSERT_TRUE(first);
  backend.offline = true;
  // An offline start of the other task; the first timer stays open in the backend.
  auto local = runSync(service.startTimer(other, root, "u1", std::nullopt, std::nullopt));
  ASSERT_TRUE(local);
  backend.offline = false;
  backend.insertFails = true;
  log::Capture logs;
  // The kept start meets a 403, so it is dropped rather than kept again.
  runSync(service.loadActiveEntry("u1"));
  EXPECT_TRUE(kinds("u1").empty());
  EXPECT_FALSE(backend.rows.count(local->id));
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->id, first->id);
  EXPECT_TRUE(row(first->id)["stopped_at"].is_null());
  EXPECT_EQ(refused, std::vector<TimerWriteKind>{TimerWriteKind::start});
  EXPECT_TRUE(logs.contains("refused"));
}

// Two devices started timers while apart: whichever start arrives last, the
// later start ends the earlier entry at its start; one timer runs.
TEST_F(TimeTrackingServiceTest, TheLaterStartOfTwoDevicesEndsTheEarlierOne) {
  // Offline from the start, so "mine" exists only as a kept write.
  backend.offline = true;
  const int64_t here = clock.nowMs();
  auto mine = start();
  ASSERT_TRUE(mine);
  clock.advance(60 * kSec);
  backend.offline = false;
  // The other device's start, one minute later, is there first.
  backend.put("theirs", "u1", clock.nowMs());
  runBackendStart("theirs");
  clock.advance(60 * kSec);
  // Sending "mine" lets the fake end it at "theirs"' start: here + 60 s, 60 s worked.
  runSync(service.loadActiveEntry("u1"));
  EXPECT_EQ(timeOf(mine->id, "stopped_at"), here + 60 * kSec);
  EXPECT_EQ(row(mine->id)["duration_seconds"], 60);
  EXPECT_EQ(backend.openIds(), std::vector<std::string>{"theirs"});
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->id, "theirs");
}

// Writes of another account wait for it; kept writes of older versions
// (starts and stops in their own keys) move into the store and are sent.
TEST_F(TimeTrackingServiceTest, OlderKeptStartsAndStopsAreAdoptedAndOtherAccountsWait) {
  const int64_t now = clock.nowMs();
  backend.put("mine", "u1", now - kHour);
  backend.put("theirs", "u2", now - kHour);
  TimeEntry offline;
  offline.id = "kept";
  offline.userId = "u1";
  offline.taskId = "T9";
  offline.taskName = "Kept";
  // Spans 20 minutes with 60 s paused, so 1200 - 60 = 1140 s worked.
  offline.startedAt = now - 30 * 60 * kSec;
  offline.pausedSeconds = 60;
  offline.stoppedAt = now - 10 * 60 * kSec;
  offline.durationSeconds = 1140;
  prefs->setString(kPendingStartKey, encodePendingStarts({{"kept", offline}}));
  // Stops in the older format for two accounts; only u1's may be sent while u1 is loaded.
  prefs->setString(kPendingStopKey, encodePendingStops({{"mine", {"u1", "mine", now - 50 * 60 * kSec}},
                                                        {"theirs", {"u2", "theirs", now}}}));
  // Construction alone moves both older keys into the write store and removes them.
  TimeTrackingService upgraded(backend, clock, *prefs, *writes);
  EXPECT_FALSE(prefs->containsKey(kPendingStartKey));
  EXPECT_FALSE(prefs->containsKey(kPendingStopKey));
  runSync(upgraded.loadActiveEntry("u1"));
  EXPECT_EQ(timeOf("mine", "stopped_at"), now - 50 * 60 * kSec);
  // Duration counted from the row: started an hour ago and stopped at 50 minutes ago gives 600 s.
  EXPECT_EQ(row("mine")["duration_seconds"], 600) << "counted from the row";
  EXPECT_EQ(timeOf("kept", "stopped_at"), now - 10 * 60 * kSec);
  EXPECT_EQ(row("kept")["paused_seconds"], 60);
  EXPECT_EQ(row("kept")["duration_seconds"], 1140);
  EXPECT_TRUE(row("theirs")["stopped_at"].is_null()) << "never under another account";
  // u2's stop stays kept under u2.
  EXPECT_EQ(kinds("u2"), std::vector<std::string>{"stop"});
}

// Writes kept in the preference store move into the shared outbox in order
// and are sent from there; the outbox counts them for the sign-out question.
TEST_F(TimeTrackingServiceTest, TheSharedOutboxTakesOverTheKeptWrites) {
  auto entry = start();
  ASSERT_TRUE(entry);
  backend.offline = true;
  clock.advance(10 * kSec);
  ASSERT_TRUE(runSync(service.pauseTimer()));
  clock.advance(10 * kSec);
  const int64_t stoppedAt = clock.nowMs();
  runSync(service.stopTimer());
  // Drops the timer and the cache, leaving the kept pause and stop in the preference store.
  service.clear();

  auto outbox = sync::Outbox::inMemory();
  auto shared = makeOutboxTimerWriteStore(*outbox);
  // The two kept writes, the pause and the stop, leave the preference store for the outbox-backed
  // store.
  moveTimerWrites(*writes, *shared);
  EXPECT_TRUE(kinds("u1").empty());
  EXPECT_EQ(outbox->count("u1"), 2u);
  backend.offline = false;
  // A service on the outbox-backed store sends them on load.
  TimeTrackingService next(backend, clock, *prefs, *shared);
  runSync(next.loadActiveEntry("u1"));
  EXPECT_EQ(outbox->count("u1"), 0u);
  EXPECT_EQ(timeOf(entry->id, "stopped_at"), stoppedAt);
  EXPECT_EQ(row(entry->id)["paused_seconds"], 10);
  // 20 s in total, 10 s of it paused, leaves 10 s worked.
  EXPECT_EQ(row(entry->id)["duration_seconds"], 10);
}

TEST(TimerWriteText, ReadsWhatItWritesAndRefusesTheRest) {
  TimeEntry e;
  e.id = "e1";
  e.userId = "u1";
  e.taskId = "t";
  e.startedAt = 1'000'000;
  e.pausedAt = 1'060'000;
  e.pausedSeconds = 5;
  TimerWrite edit;
  edit.kind = TimerWriteKind::edit;
  edit.entryId = "e1";
  edit.values = TimeRow{{"comment", nullptr}, {"duration_seconds", 60}};
  TimerWrite remove;
  remove.kind = TimerWriteKind::remove;
  remove.entryId = "e1";
  // Each kind must survive encode, decode and encode unchanged.
  for (const TimerWrite& w : {TimerWrite::start(e), TimerWrite::pauseState(e), TimerWrite::stop(e, 1'090'000),
                              TimerWrite::billableOf(e), edit, remove}) {
    auto back = decodeTimerWrite(encodeTimerWrite(w));
    ASSERT_TRUE(back) << encodeTimerWrite(w);
    EXPECT_EQ(encodeTimerWrite(*back), encodeTimerWrite(w));
  }
  // Paused 5 s, then from 1,060,000 to 1,090,000 ms adds 30 s, giving 35. Elapsed is 90 s, so 90 -
  // 35 = 55 s worked.
  EXPECT_EQ(TimerWrite::stop(e, 1'090'000).pausedSeconds, 35);
  EXPECT_EQ(TimerWrite::stop(e, 1'090'000).durationSeconds, 55);
  // Empty text, non-objects, unknown ops and records missing their required fields must all decode
  // to nothing.
  for (const char* bad : {"", "[]", R"({"op":"start","id":"e1"})", R"({"op":"stop","id":"e1"})",
                          R"({"op":"fly","id":"e1"})", R"({"op":"edit","id":"e1"})", R"({"op":"pause"})"})
    EXPECT_FALSE(decodeTimerWrite(bad)) << bad;
}

TEST(TimerWriteStoreText, AnUnreadableStoreIsSetAsideNotOverwritten) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  prefs->setString(kTimerWritesKey, "{broken");
  // The broken text is copied to the ".unreadable" key rather than replaced, and the store starts
  // empty.
  auto store = makePreferenceTimerWriteStore(*prefs);
  EXPECT_TRUE(store->pending("u1").empty());
  EXPECT_EQ(prefs->getString(std::string(kTimerWritesKey) + ".unreadable"), "{broken");
  const int64_t a = store->add({0, "u1", "e1", "x", 1, 0});
  const int64_t b = store->add({0, "u1", "e1", "y", 2, 0});
  store->remove(a);
  // Removing the newest id must not let a later add reuse it.
  EXPECT_GT(store->add({0, "u1", "e1", "z", 3, 0}), b) << "ids never come back";
}

TEST_F(TimeTrackingServiceTest, PauseAndResumeCountWholePausedSeconds) {
  ASSERT_TRUE(start());
  const int64_t pausedAt = clock.nowMs() + 5 * kSec;
  clock.setNow(pausedAt);
  auto paused = runSync(service.pauseTimer());
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_EQ(*paused->pausedAt, pausedAt);
  EXPECT_FALSE(runSync(service.pauseTimer())) << "pausing a paused timer";
  // 90.4 s paused counts as 90 whole seconds.
  clock.setNow(pausedAt + 90'400);
  auto resumed = runSync(service.resumeTimer());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->pausedSeconds, 90);
  EXPECT_FALSE(resumed->pausedAt);
  EXPECT_EQ(row(resumed->id)["paused_seconds"], 90);
  EXPECT_TRUE(row(resumed->id)["paused_at"].is_null());
  EXPECT_FALSE(runSync(service.resumeTimer())) << "resuming a running timer";
  // 95.4 s since the start minus 90 s paused gives 5 whole seconds worked.
  EXPECT_EQ(service.activeEntry()->workedAt(clock.nowMs()), 5);
}

TEST_F(TimeTrackingServiceTest, PauseInTheFutureAddsNothingAndOfflinePauseStaysLocal) {
  ASSERT_TRUE(start());
  backend.offline = true;
  clock.advance(kSec);
  auto paused = runSync(service.pauseTimer());
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_TRUE(service.activeEntry()->isPaused());
  // The clock is set 30 s before the pause, so resuming gives a negative span, which the test
  // expects to count as 0.
  clock.setNow(*paused->pausedAt - 30 * kSec);
  auto resumed = runSync(service.resumeTimer());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->pausedSeconds, 0);
}

TEST_F(TimeTrackingServiceTest, LoadKeepsADayOldTimerAndStopsAnOlderOne) {
  const int64_t now = clock.nowMs();
  // 24 h 59 min old: still kept as the running timer.
  backend.put("day", "u1", now - 24 * kHour - 59 * 60 * kSec);
  runSync(service.loadActiveEntry("u1"));
  ASSERT_TRUE(service.activeEntry());
  EXPECT_EQ(service.activeEntry()->id, "day");

  backend.rows.erase("day");
  // 25 h old with 600 s paused: stopped at now, so 90,000 - 600 = 89,400 s worked.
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
  // The update matches no row, so the local flag reverts; unset reads back as false.
  backend.updatesMatchNothing = true;
  EXPECT_FALSE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(service.activeEntry()->billable, std::optional<bool>(false)) << "not set comes back as false";

  backend.updatesMatchNothing = false;
  EXPECT_TRUE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(row(service.activeEntry()->id)["billable"], true);
  const size_t before = backend.calls.size();
  // Asking for the value it already has must not reach the backend.
  EXPECT_TRUE(runSync(service.setActiveBillable(true)));
  EXPECT_EQ(backend.calls.size(), before) << "the same value writes nothing";

  backend.offline = true;
  // Offline, the change is kept and shown, and it reports true.
  EXPECT_TRUE(runSync(service.setActiveBillable(false))) << "kept until the backend is back";
  EXPECT_EQ(service.activeEntry()->billable, std::optional<bool>(false));
  EXPECT_EQ(kinds("u1"), std::vector<std::string>{"billable"});
}

TEST_F(TimeTrackingServiceTest, HeadlessActionsWorkOnTheBackendRowAlone) {
  const int64_t now = clock.nowMs();
  backend.put("r", "u1", now - 100 * kSec);
  // No timer was started here, so the action works on the backend's open row and leaves
  // activeEntry empty.
  auto paused = runSync(service.applyTimerAction(TimerAction::pause));
  ASSERT_TRUE(paused && paused->pausedAt);
  EXPECT_EQ(timeOf("r", "paused_at"), now);
  EXPECT_FALSE(service.activeEntry());
  EXPECT_EQ(runSync(service.applyTimerAction(TimerAction::pause)), paused) << "already paused: unchanged";

  clock.advance(20 * kSec);
  // 20 s paused between the pause and the resume.
  auto resumed = runSync(service.applyTimerAction(TimerAction::resume));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(row("r")["paused_seconds"], 20);
  EXPECT_EQ(runSync(service.applyTimerAction(TimerAction::resume)), resumed) << "running: unchanged";

  // Stop returns no entry, yet the row is expected to be closed: 120 s elapsed minus 20 s paused
  // gives 100 s.
  EXPECT_FALSE(runSync(service.applyTimerAction(TimerAction::stop)));
  EXPECT_EQ(row("r")["duration_seconds"], 100);
  EXPECT_TRUE(published.empty());

  log::Capture logs;
  // Without a session, the action is ignored with a log line.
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
  // The stop fails offline and is kept.
  runSync(service.stopTimer());
  service.clear();
  EXPECT_FALSE(service.activeEntry());
  EXPECT_TRUE(service.entryCache().empty());
  EXPECT_EQ(kinds("u1"), std::vector<std::string>{"stop"});
  EXPECT_TRUE(prefs->getString(TimeTrackingService::cacheKey("u1")));
  // Clear must also cancel every callback scheduled on the fake clock.
  EXPECT_EQ(clock.pendingCount(), 0u) << "no ticker or retry left";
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

  // A task directly under the root has no list, only an empty id path.
  EXPECT_EQ(resolveListContext(*root, "top"),
            models::ListContext{.listHierarchyIds = std::vector<std::string>{}});
  models::ListContext two{
      "B", "Inner", "A", "Outer", "Outer \u203A Inner", std::vector<std::string>{"A", "B"}};
  EXPECT_EQ(resolveListContext(*root, "deep"), two);
  // A task under a task, a list node itself and an unknown id all give the empty default context.
  for (const char* id : {"sub", "A", "nowhere"})
    EXPECT_EQ(resolveListContext(*root, id), models::ListContext{}) << id;
}

}  // namespace
}  // namespace tamlo::times
