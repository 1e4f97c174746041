// The time tracking service against the running stand-in: starts and stops,
// a stop made while the stand-in was out of reach, and the delta pull.
#include "times/time_tracking_service.h"

#include <gtest/gtest.h>

#include <memory>

#include "models/iso_time.h"
#include "platform/backend/rest_client.h"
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
  SwitchableBackend(TimeEntryBackend& online, TimeEntryBackend& offline)
      : online_(online), offline_(offline) {}
  bool reachable = true;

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
  explicit Device(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}),
        dead(BackendEndpoint{"http://127.0.0.1:9", anonKey()}) {
    rest.setAccessToken(user.token);
    dead.setAccessToken(user.token);
  }
  platform::backend::RestClient rest, dead;
  std::unique_ptr<TimeEntryBackend> online = makeRestTimeEntryBackend(rest, [] { return std::string(); });
  std::unique_ptr<TimeEntryBackend> offline = makeRestTimeEntryBackend(dead, [] { return std::string(); });
  SwitchableBackend backend{*online, *offline};
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  TimeTrackingService service{backend, clock, *prefs};
};

class TimeTrackingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    user = createUser();
    device = std::make_unique<Device>(user);
    root = TodoNode::make("root", "", false);
    auto list = TodoNode::make(randomId("list"), "Client", true);
    first = TodoNode::make(randomId("task"), "First", false);
    second = TodoNode::make(randomId("task"), "Second", false);
    list->children = {first, second};
    root->children = {list};
  }
  std::optional<models::TimeEntry> start(const TodoNodePtr& task) {
    return runSync(device->service.startTimer(task, root, user.id, true, std::string("notes")));
  }
  std::vector<std::vector<std::optional<std::string>>> openRows() {
    return adminSql("select id from public.time_entries where user_id = $1 and stopped_at is null",
                    {user.id});
  }
  int64_t stoppedAt(const std::string& id) {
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
  auto b = start(second);
  ASSERT_TRUE(b);
  ASSERT_EQ(openRows().size(), 1u);
  EXPECT_EQ(*openRows()[0][0], b->id);

  auto stopped = runSync(device->service.stopTimer());
  ASSERT_TRUE(stopped && stopped->stoppedAt && stopped->durationSeconds);
  EXPECT_TRUE(openRows().empty());
  EXPECT_EQ(device->service.entryCache().count(b->id), 1u);
}

TEST_F(TimeTrackingServerTest, AStopMadeOutOfReachIsWrittenWithItsOwnTime) {
  auto a = start(first);
  ASSERT_TRUE(a);
  device->backend.reachable = false;
  EXPECT_FALSE(runSync(device->service.stopTimer()));
  const int64_t stopTime = *device->service.entryCache().at(a->id).stoppedAt;
  EXPECT_EQ(openRows().size(), 1u);

  device->backend.reachable = true;
  auto b = start(second);  // writes the kept stop first
  ASSERT_TRUE(b);
  EXPECT_EQ(stoppedAt(a->id), stopTime);
  EXPECT_FALSE(device->prefs->getString("velkanstrom.time_entries.pending_stop"));
}

// A timer started and stopped out of reach goes in once with its own times,
// and closes the timer it replaced at its start; sent again (its answer
// lost, say), it finds its row and makes no second one.
TEST_F(TimeTrackingServerTest, ATimerUsedOutOfReachArrivesOnceWithItsOwnTimes) {
  auto a = start(first);
  ASSERT_TRUE(a);
  device->backend.reachable = false;
  auto b = start(second);
  ASSERT_TRUE(b) << "runs here at once";
  EXPECT_EQ(device->service.activeEntry(), b);
  EXPECT_FALSE(runSync(device->service.stopTimer()));
  const int64_t stopTime = *device->service.entryCache().at(b->id).stoppedAt;
  const std::string kept = device->prefs->getString("velkanstrom.time_entries.pending_start").value_or("");
  ASSERT_NE(kept, "");
  EXPECT_EQ(openRows().size(), 1u) << "the older timer stays open while nothing was stored";

  device->backend.reachable = true;
  runSync(device->service.loadActiveEntry(user.id));
  EXPECT_TRUE(openRows().empty());
  EXPECT_EQ(stoppedAt(b->id), stopTime);
  EXPECT_EQ(stoppedAt(a->id), b->startedAt);
  EXPECT_FALSE(device->prefs->getString("velkanstrom.time_entries.pending_start"));

  device->prefs->setString("velkanstrom.time_entries.pending_start", kept);
  runSync(device->service.loadActiveEntry(user.id));
  auto rows = adminSql("select count(*) from public.time_entries where user_id = $1", {user.id});
  EXPECT_EQ(*rows.at(0).at(0), "2");
  EXPECT_FALSE(device->prefs->getString("velkanstrom.time_entries.pending_start"));
}

TEST_F(TimeTrackingServerTest, DeltaPullReadsChangesFromTheWatermarkOn) {
  ASSERT_TRUE(start(first));
  ASSERT_TRUE(runSync(device->service.stopTimer()));
  auto b = start(second);
  ASSERT_TRUE(b);
  EXPECT_EQ(runSync(device->service.pullDelta(user.id)), 2);
  EXPECT_EQ(device->service.entryCache().size(), 2u);

  ASSERT_TRUE(runSync(device->service.deleteEntry(b->id, user.id)));
  const int64_t again = runSync(device->service.pullDelta(user.id));
  EXPECT_GE(again, 1);
  EXPECT_LE(again, 2) << "only rows stamped at or after the watermark";
  EXPECT_EQ(device->service.entryCache().size(), 1u);
  EXPECT_EQ(device->service.entryCache().count(b->id), 0u);

  // Another user reads none of these rows.
  TestUser stranger = createUser();
  Device other(stranger);
  EXPECT_TRUE(runSync(other.service.fetchEntries(std::nullopt, std::nullopt, user.id)).empty());
}

}  // namespace
}  // namespace tamlo::server::testing
