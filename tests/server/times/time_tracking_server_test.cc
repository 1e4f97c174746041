// The time tracking service against the running stand-in: starts and stops,
// a stop made while the stand-in was out of reach, and the delta pull.
#include "times/time_tracking_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "models/iso_time.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/rest_error.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;
using times::TimeTrackingService;

// Forwards to the reachable backend, or to one on a closed port.
class SwitchableBackend : public TimeEntryBackend {
 public:
  // Both backends are held by reference and must outlive this object; Device declares online and
  // offline before backend, so they are built first.
  SwitchableBackend(TimeEntryBackend& online, TimeEntryBackend& offline)
      : online_(online), offline_(offline) {}
  // now() reads this flag on every call, so flipping it changes where the very next request goes;
  // nothing already sent is redirected.
  bool reachable = true;

  // Even the session lookup follows the switch, so the service sees one backend whose reachability
  // changes.
  std::optional<std::string> sessionUserId() const override { return now().sessionUserId(); }
  platform::Task<TimeRows> openEntries(std::string u, bool n) override { return now().openEntries(u, n); }
  platform::Task<std::optional<TimeRow>> entryById(std::string id) override { return now().entryById(id); }
  platform::Task<std::optional<TimeRow>> insertEntry(TimeRow r) override { return now().insertEntry(r); }
  platform::Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow v) override {
    return now().updateEntry(id, v);
  }
  platform::Task<void> updateEntryQuietly(std::string id, TimeRow v) override {
    return now().updateEntryQuietly(id, v);
  }
  platform::Task<std::optional<TimeRow>> startEntry(TimeRow e) override { return now().startEntry(e); }
  platform::Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t at, std::optional<int64_t> p,
                                                   std::optional<int64_t> d) override {
    return now().stopEntry(id, at, p, d);
  }
  platform::Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> at,
                                                    int64_t p) override {
    return now().pauseEntry(id, at, p);
  }
  platform::Task<TimeRows> allEntries(std::string u) override { return now().allEntries(u); }
  platform::Task<TimeRows> changedEntries(std::string u, std::optional<std::string> s) override {
    return now().changedEntries(u, s);
  }

 private:
  TimeEntryBackend& now() const { return reachable ? online_ : offline_; }
  TimeEntryBackend& online_;
  TimeEntryBackend& offline_;
};

struct Device {
  // Both clients carry the same token, so the two backends differ only in whether requests arrive.
  explicit Device(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}),
        dead(BackendEndpoint{"http://127.0.0.1:9", anonKey()}) {
    rest.setAccessToken(user.token);
    dead.setAccessToken(user.token);
  }
  platform::backend::RestClient rest, dead;
  // Members are initialized in declaration order: the clients, then the backends built on them,
  // then backend on those, and the service last. Reordering the declarations would hand out
  // references to members not yet built.
  std::unique_ptr<TimeEntryBackend> online = makeRestTimeEntryBackend(rest, [] { return std::string(); });
  std::unique_ptr<TimeEntryBackend> offline = makeRestTimeEntryBackend(dead, [] { return std::string(); });
  SwitchableBackend backend{*online, *offline};
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // Writes that could not be sent are kept in the preference store; the out-of-reach test reads
  // them back with pending(user.id).
  std::unique_ptr<times::TimerWriteStore> writes = times::makePreferenceTimerWriteStore(*prefs);
  TimeTrackingService service{backend, clock, *prefs, *writes};
};

class TimeTrackingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    user = createUser();
    device = std::make_unique<Device>(user);
    // The tree is root, then the "Client" list, then First and Second. The first test checks that
    // a started entry takes its listHierarchy "Client" from this path.
    root = TodoNode::make("root", "", false);
    auto list = TodoNode::make(randomId("list"), "Client", true);
    first = TodoNode::make(randomId("task"), "First", false);
    second = TodoNode::make(randomId("task"), "Second", false);
    list->children = {first, second};
    root->children = {list};
  }
  std::optional<models::TimeEntry> start(const TodoNodePtr& task) {
    // Starts as billable with the note "notes"; the first test checks that billable comes back
    // true.
    return runSync(device->service.startTimer(task, root, user.id, true, std::string("notes")));
  }
  // A null stopped_at marks a running timer; the tests expect at most one such row.
  std::vector<std::vector<std::optional<std::string>>> openRows() {
    return adminSql("select id from public.time_entries where user_id = $1 and stopped_at is null",
                    {user.id});
  }
  int64_t stoppedAt(const std::string& id) {
    // to_char renders the stop in UTC with milliseconds and a trailing Z, so parseIsoTime yields
    // milliseconds comparable with the service's own times. Call this only for stopped entries.
    auto rows = adminSql(
        "select to_char(stopped_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
        "from public.time_entries where id = $1",
        {id});
    return *models::parseIsoTime(*rows.at(0).at(0));
  }

  TestUser user;
  std::unique_ptr<Device> device;
  TodoNodePtr root, first, second;
};

TEST_F(TimeTrackingServerTest, StartClosesTheOlderTimerAndStopStoresTheDuration) {
  auto a = start(first);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->listHierarchy, "Client");
  EXPECT_EQ(a->billable, true);
  // Starting b while a runs ends a on the server, leaving one open row, and that row is b.
  auto b = start(second);
  ASSERT_TRUE(b);
  ASSERT_EQ(openRows().size(), 1u);
  EXPECT_EQ(*openRows()[0][0], b->id);

  auto stopped = runSync(device->service.stopTimer());
  ASSERT_TRUE(stopped && stopped->stoppedAt && stopped->durationSeconds);
  EXPECT_TRUE(openRows().empty());
  // The stopped entry stays in the local cache after the stop.
  EXPECT_EQ(device->service.entryCache().count(b->id), 1u);
}

// Started, paused and stopped out of reach: every action goes in once, in
// order, with the times of this device, and the timer it replaced ends at
// its start. Sent again (its answers lost, say), nothing changes.
TEST_F(TimeTrackingServerTest, ATimerUsedOutOfReachArrivesOnceWithItsOwnTimes) {
  auto a = start(first);
  ASSERT_TRUE(a);
  // From here every request goes to the unreachable backend.
  device->backend.reachable = false;
  auto b = start(second);
  // The start still yields an entry locally, with nothing stored.
  ASSERT_TRUE(b) << "runs here at once";
  ASSERT_TRUE(runSync(device->service.pauseTimer()));
  // The stop reports failure, yet the cached entry already carries this device's stop time, which
  // is kept as stoppedHere.
  EXPECT_FALSE(runSync(device->service.stopTimer()));
  const models::TimeEntry stoppedHere = device->service.entryCache().at(b->id);
  const std::vector<times::KeptTimerWrite> kept = device->writes->pending(user.id);
  // The three kept writes are the start, the pause and the stop.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(openRows().size(), 1u) << "the older timer stays open while nothing was stored";

  device->backend.reachable = true;
  // Once the backend is reachable, loadActiveEntry sends the kept writes; afterwards nothing is
  // open and nothing stays pending.
  runSync(device->service.loadActiveEntry(user.id));
  EXPECT_TRUE(openRows().empty());
  EXPECT_EQ(stoppedAt(b->id), *stoppedHere.stoppedAt);
  // a ends at b's start time as taken on this device, not at the moment the start arrived.
  EXPECT_EQ(stoppedAt(a->id), b->startedAt);
  EXPECT_TRUE(device->writes->pending(user.id).empty());

  // Replaying the same three writes leaves two rows and b's stop unchanged, so sending them again
  // has no effect.
  for (const auto& w : kept) device->writes->add(w);
  runSync(device->service.loadActiveEntry(user.id));
  auto rows = adminSql("select count(*), max(duration_seconds) from public.time_entries where user_id = $1",
                       {user.id});
  // adminSql returns text, so the count is compared as the string "2".
  EXPECT_EQ(*rows.at(0).at(0), "2");
  EXPECT_EQ(stoppedAt(b->id), *stoppedHere.stoppedAt);
}

// The procedures' rules, called as the user: a stop never moves an end
// later; a start ends what ran at its moment whichever start arrives first;
// a pause leaves an ended entry alone; nobody writes another user's entry.
class TimerProcedureTest : public TimeTrackingServerTest {
 protected:
  static constexpr int64_t kT0 = 1'780'000'000'000;  // ms
  // Each call builds a fresh client with the given user's token, so the procedure runs as that
  // user. Passing the stranger tests the ownership rules.
  nlohmann::ordered_json call(const std::string& name, nlohmann::ordered_json args, const TestUser& as) {
    platform::backend::RestClient rest(BackendEndpoint{backendUrl(), anonKey()});
    rest.setAccessToken(as.token);
    return runSync(rest.rpc(name, std::move(args)));
  }
  // The optional stop lets a start arrive already ended, like an entry stopped on its device while
  // the devices were apart.
  nlohmann::ordered_json startAt(const std::string& id, int64_t at, std::optional<int64_t> stop = {}) {
    nlohmann::ordered_json e = {{"id", id},
                                {"user_id", user.id},
                                {"task_id", "t-" + id},
                                {"task_name", id},
                                {"started_at", models::formatIsoTimeUtc(at)}};
    if (stop) e["stopped_at"] = models::formatIsoTimeUtc(*stop);
    return call("start_time_entry", {{"p_entry", e}}, user);
  }
  // When paused or worked seconds are left out, the procedure computes them from the row.
  nlohmann::ordered_json stopAt(const std::string& id, int64_t at, std::optional<int> paused = {},
                                std::optional<int> worked = {}) {
    nlohmann::ordered_json args = {{"p_id", id}, {"p_stopped_at", models::formatIsoTimeUtc(at)}};
    if (paused) args["p_paused_seconds"] = *paused;
    if (worked) args["p_duration_seconds"] = *worked;
    return call("stop_time_entry", std::move(args), user);
  }
  // stopped_at (ms, -1 open), paused_seconds, duration_seconds (-1 none).
  std::tuple<int64_t, int, int> endOf(const std::string& id) {
    // The epoch is multiplied by 1000 and cast to bigint to give milliseconds. coalesce turns an
    // open stop and a missing duration into -1, so results compare directly with make_tuple.
    auto rows = adminSql(
        "select coalesce((extract(epoch from stopped_at) * 1000)::bigint, -1), paused_seconds, "
        "coalesce(duration_seconds, -1) from public.time_entries where id = $1",
        {id});
    return {std::stoll(*rows.at(0).at(0)), std::stoi(*rows.at(0).at(1)), std::stoi(*rows.at(0).at(2))};
  }
};

TEST_F(TimerProcedureTest, AStopNeverMovesAnEndLater) {
  const std::string id = randomId("entry");
  startAt(id, kT0);
  // The other device's stop arrives first, then this device's earlier one
  // with the seconds it counted, then a later one again.
  stopAt(id, kT0 + 104'000);
  // This earlier stop replaces the one at +104 s. The span is 35 s, 5 s of it paused and 30 s
  // worked, as this device counted them.
  auto answer = stopAt(id, kT0 + 35'000, 5, 30);
  ASSERT_TRUE(answer.is_array() && answer.size() == 1) << answer.dump();
  EXPECT_EQ(answer[0]["duration_seconds"], 30);
  EXPECT_EQ(endOf(id), std::make_tuple(kT0 + 35'000, 5, 30));
  // A stop at +200 s is later than the stored end, so it changes nothing.
  stopAt(id, kT0 + 200'000, 0, 200);
  EXPECT_EQ(endOf(id), std::make_tuple(kT0 + 35'000, 5, 30));

  // Without seconds they come from the row; a pause after the end is ignored.
  const std::string paused = randomId("entry");
  startAt(paused, kT0);
  call("pause_time_entry",
       {{"p_id", paused}, {"p_paused_at", models::formatIsoTimeUtc(kT0 + 50'000)}, {"p_paused_seconds", 10}},
       user);
  stopAt(paused, kT0 + 80'000);
  // The pause at +50 s had 10 s counted, and stopping at +80 s adds the 30 s since the pause,
  // giving paused 40. Worked time is then 80 minus 40, which is 40.
  EXPECT_EQ(endOf(paused), std::make_tuple(kT0 + 80'000, 40, 40));
  // A null paused_at is a resume; on an ended row it changes nothing.
  call("pause_time_entry", {{"p_id", paused}, {"p_paused_at", nullptr}, {"p_paused_seconds", 99}}, user);
  EXPECT_EQ(endOf(paused), std::make_tuple(kT0 + 80'000, 40, 40)) << "an ended entry is not resumed";
}

TEST_F(TimerProcedureTest, TheLaterStartEndsTheEarlierEntryWhicheverArrivesFirst) {
  struct Case {
    const char* name;
    bool laterFirst;
    std::optional<int64_t> earlierStoppedAt;  // stopped on its device while apart
  };
  const Case cases[] = {
      {"earlier arrives first", false, std::nullopt},
      {"later arrives first", true, std::nullopt},
      {"earlier, stopped after the later start, arrives last", true, kT0 + 300'000},
      {"earlier, stopped after the later start, arrives first", false, kT0 + 300'000},
  };
  int64_t base = kT0;
  for (const Case& c : cases) {
    // Each case starts an hour after the previous one, so its entries never overlap another
    // case's.
    base += 3'600'000;
    const std::string early = randomId("early"), late = randomId("late");
    if (c.laterFirst) startAt(late, base + 60'000);
    // The earlier entry may arrive already stopped at +300 s, which is after the later start at
    // +60 s.
    startAt(early, base, c.earlierStoppedAt ? std::optional<int64_t>(base + 300'000) : std::nullopt);
    if (!c.laterFirst) startAt(late, base + 60'000);
    // In every order the earlier entry ends at the later start: stop at +60 s, 0 paused, 60
    // worked. Even a device stop at +300 s is cut back to +60 s.
    EXPECT_EQ(endOf(early), std::make_tuple(base + 60'000, 0, 60)) << c.name;
    EXPECT_EQ(std::get<0>(endOf(late)), -1) << c.name;
    // Closing the later entry leaves no timer running into the next case.
    stopAt(late, base + 120'000);
  }
  // Sent again, a start finds its row and ends nothing more.
  const std::string again = randomId("again");
  startAt(again, base + 3'600'000);
  stopAt(again, base + 3'700'000);
  // A repeated start with the same id returns its existing row and keeps the stop at +3700 s.
  auto answer = startAt(again, base + 3'600'000);
  ASSERT_TRUE(answer.is_array() && answer.size() == 1) << answer.dump();
  EXPECT_EQ(std::get<0>(endOf(again)), base + 3'700'000);
}

TEST_F(TimerProcedureTest, NobodyWritesAnotherUsersEntry) {
  const std::string id = randomId("entry");
  startAt(id, kT0);
  TestUser stranger = createUser();
  auto stop = call("stop_time_entry", {{"p_id", id}, {"p_stopped_at", models::formatIsoTimeUtc(kT0 + 1000)}},
                   stranger);
  // The stranger's stop returns an empty array and does not touch the owner's row.
  EXPECT_TRUE(stop.is_array() && stop.empty()) << stop.dump();
  call("pause_time_entry",
       {{"p_id", id}, {"p_paused_at", models::formatIsoTimeUtc(kT0)}, {"p_paused_seconds", 1}}, stranger);
  // The row is still open, with 0 paused and no duration.
  EXPECT_EQ(endOf(id), std::make_tuple(int64_t{-1}, 0, -1));
  // A start for another user, or one taking this entry's id, is refused.
  nlohmann::ordered_json theirs = {{"id", randomId("x")},
                                   {"user_id", user.id},
                                   {"task_id", "t"},
                                   {"started_at", models::formatIsoTimeUtc(kT0 + 5000)}};
  // An entry naming the owner's user_id, sent with the stranger's token, makes the call throw
  // RestError.
  EXPECT_THROW(call("start_time_entry", {{"p_entry", theirs}}, stranger), platform::backend::RestError);
  theirs["id"] = id;
  theirs["user_id"] = stranger.id;
  // Reusing the owner's id under the stranger's own user_id returns nothing and leaves the owner's
  // row open.
  auto taken = call("start_time_entry", {{"p_entry", theirs}}, stranger);
  EXPECT_TRUE(taken.is_array() && taken.empty()) << taken.dump();
  EXPECT_EQ(endOf(id), std::make_tuple(int64_t{-1}, 0, -1));
}

TEST_F(TimeTrackingServerTest, DeltaPullReadsChangesFromTheWatermarkOn) {
  ASSERT_TRUE(start(first));
  ASSERT_TRUE(runSync(device->service.stopTimer()));
  auto b = start(second);
  ASSERT_TRUE(b);
  // The first pull reads both entries and returns how many rows it read.
  EXPECT_EQ(runSync(device->service.pullDelta(user.id)), 2);
  EXPECT_EQ(device->service.entryCache().size(), 2u);

  ASSERT_TRUE(runSync(device->service.deleteEntry(b->id, user.id)));
  // After b is deleted, the next pull reads at least the change, and may read again a row stamped
  // exactly at the watermark. The cache then drops b.
  const int64_t again = runSync(device->service.pullDelta(user.id));
  EXPECT_GE(again, 1);
  EXPECT_LE(again, 2) << "only rows stamped at or after the watermark";
  EXPECT_EQ(device->service.entryCache().size(), 1u);
  EXPECT_EQ(device->service.entryCache().count(b->id), 0u);

  // Another user reads none of these rows.
  TestUser stranger = createUser();
  // A second Device signed in as the stranger asks for the first user's entries and gets none.
  Device other(stranger);
  EXPECT_TRUE(runSync(other.service.fetchEntries(std::nullopt, std::nullopt, user.id)).empty());
}

}  // namespace
}  // namespace tamlo::server::testing
