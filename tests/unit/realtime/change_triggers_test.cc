// Debounces, the own-echo filters and the subscribed rule of the change
// triggers, on the fake clock against a hand-driven peer.
#include "realtime/change_triggers.h"

#include <gtest/gtest.h>

#include "fake_realtime_server.h"
#include "platform/clock.h"

namespace tamlo::realtime {
namespace {

using nlohmann::json;
using testing::FakeRealtimeServer;

// These are the topics the fixture expects for user u1, one channel for each kind of subscription.
constexpr const char* kSyncTopic = "realtime:velkanstrom_tamlo_sync_u1";
constexpr const char* kNotesTopic = "realtime:velkanstrom_tamlo_notes_u1";
constexpr const char* kTimeTopic = "realtime:velkanstrom_tamlo_time_u1";

// The fixture wires a socket to the fake server and the fake clock, then subscribes all three
// triggers as members so they exist from construction on; counters record each callback.
struct TriggersFixture : ::testing::Test {
  platform::FakeClock clock;
  FakeRealtimeServer server;
  RealtimeSocket socket{clock, server.factory(), "token"};
  ChangeTriggers triggers{socket, clock};
  int syncCalls = 0;
  int noteCalls = 0;
  int timeCalls = 0;
  int losses = 0;
  // "dev-A" is this device's id: sync changes whose device_id matches it are own echoes and start
  // no call, and the last callback counts losses.
  std::unique_ptr<ChangeSubscription> sync = triggers.subscribeToChanges(
      "dev-A", [this] { ++syncCalls; }, "u1", [this] { ++losses; });
  std::unique_ptr<ChangeSubscription> notes = triggers.subscribeToNoteChanges([this] { ++noteCalls; }, "u1");
  std::unique_ptr<ChangeSubscription> time = triggers.subscribeToTimeEntries([this] { ++timeCalls; }, "u1");

  // Joined and past the first call that follows coming up.
  void bringUp() {
    server.current().open();
    for (const char* topic : {kSyncTopic, kNotesTopic, kTimeTopic}) server.current().acceptJoin(topic);
    // The pull debounce is the longer delay, so after it all three come-up calls have fired, and
    // then the counters are reset.
    clock.advance(ChangeTriggers::kPullDebounceMs);
    syncCalls = noteCalls = timeCalls = 0;
  }
};

TEST_F(TriggersFixture, EachChannelCallsOnceTheDelayAfterComingUp) {
  server.current().open();
  const json join = server.current().lastJoin(kSyncTopic);
  EXPECT_EQ(join["payload"]["config"]["postgres_changes"].size(), 2u);  // todos and todo_trash
  EXPECT_EQ(join["payload"]["config"]["postgres_changes"][1]["table"], "todo_trash");
  for (const char* topic : {kSyncTopic, kNotesTopic, kTimeTopic}) server.current().acceptJoin(topic);
  // The time channel's debounce is shorter, so it has fired while the sync channel has not.
  clock.advance(ChangeTriggers::kTimeDebounceMs);
  EXPECT_EQ(timeCalls, 1);
  EXPECT_EQ(syncCalls, 0);
  clock.advance(ChangeTriggers::kPullDebounceMs - ChangeTriggers::kTimeDebounceMs);
  EXPECT_EQ(syncCalls, 1);
  EXPECT_EQ(noteCalls, 1);
}

TEST_F(TriggersFixture, OwnPushIsSilentAndAForeignBurstGivesOneCall) {
  bringUp();
  // All 250 updates carry this device's id, so none of them starts a debounce.
  for (int i = 0; i < 250; ++i) {
    server.current().change(kSyncTopic, "todos", "UPDATE",
                            {{"id", std::to_string(i)}, {"device_id", "dev-A"}});
  }
  clock.advance(5'000);
  EXPECT_EQ(syncCalls, 0);

  for (int i = 0; i < 250; ++i) {
    const char* table = i % 2 ? "todos" : "todo_trash";
    server.current().change(kSyncTopic, table, "INSERT", {{"id", std::to_string(i)}, {"device_id", "dev-B"}});
    // Each foreign change, on either table, restarts the debounce; the last one lands 249 ms in,
    // so the call is due kPullDebounceMs after that.
    clock.advance(1);
  }
  clock.advance(ChangeTriggers::kPullDebounceMs - 2);
  // The clock is now one ms short of a full debounce after the last change.
  EXPECT_EQ(syncCalls, 0);
  clock.advance(1);
  EXPECT_EQ(syncCalls, 1);
}

TEST_F(TriggersFixture, WhichEventsCount) {
  bringUp();
  struct Case {
    const char* topic;
    const char* table;
    const char* type;
    json record;
    int sync, note, time;
  } cases[] = {
      {kSyncTopic, "todos", "DELETE", json::object(), 0, 0, 0},
      {kSyncTopic, "todos", "INSERT", {{"id", "x"}}, 1, 0, 0},  // no writer named: foreign
      {kSyncTopic, "todos", "INSERT", {{"id", "x"}, {"device_id", nullptr}}, 1, 0, 0},
      {kNotesTopic, "todo_notes", "INSERT", {{"id", "n"}}, 0, 1, 0},  // notes carry no device
      {kTimeTopic, "time_entries", "DELETE", json::object(), 0, 0, 1},
  };
  // The counters are reset and a full pull debounce passes for each case, so each row's counts
  // come from its own change alone; a DELETE with an empty record starts no call on the sync
  // channel but does on the time channel.
  for (const Case& c : cases) {
    syncCalls = noteCalls = timeCalls = 0;
    server.current().change(c.topic, c.table, c.type, c.record);
    clock.advance(ChangeTriggers::kPullDebounceMs);
    EXPECT_EQ(syncCalls, c.sync) << c.topic << " " << c.type;
    EXPECT_EQ(noteCalls, c.note) << c.topic << " " << c.type;
    EXPECT_EQ(timeCalls, c.time) << c.topic << " " << c.type;
  }
}

TEST_F(TriggersFixture, NotesEveryHalfSecondPostponeTheCall) {
  bringUp();
  for (int i = 0; i < 6; ++i) {
    server.current().change(kNotesTopic, "todo_notes", "UPDATE", {{"id", "n"}});
    // Changes come 500 ms apart and each one postpones the call; the call lands between 501 and
    // 800 ms after the last change, at 2500.
    clock.advance(500);
  }
  EXPECT_EQ(noteCalls, 0);
  clock.advance(300);
  EXPECT_EQ(noteCalls, 1);
}

TEST_F(TriggersFixture, UnsubscribingCancelsThePendingCallAndLeaves) {
  bringUp();
  server.current().change(kSyncTopic, "todos", "INSERT", {{"id", "x"}, {"device_id", "dev-B"}});
  server.current().change(kTimeTopic, "time_entries", "INSERT", {{"id", "t"}});
  // Calling unsubscribe() and destroying the subscription both cancel the pending debounced call
  // and leave the channel.
  sync->unsubscribe();
  time.reset();
  clock.advance(5'000);
  EXPECT_EQ(syncCalls, 0);
  EXPECT_EQ(timeCalls, 0);
  EXPECT_EQ(server.current().sentEvents("phx_leave").size(), 2u);
  // Each of the two leaves sent a phx_leave, and only the notes channel remains on the socket.
  EXPECT_EQ(socket.channelCount(), 1u);
}

TEST_F(TriggersFixture, RejoinAfterADropCallsAgain) {
  bringUp();
  server.current().drop();
  // After a drop the socket retries after backoffMs(1), and the fake server opens the new
  // connection.
  clock.advance(RealtimeSocket::backoffMs(1));
  server.current().open();
  server.current().acceptJoin(kSyncTopic);
  clock.advance(ChangeTriggers::kPullDebounceMs);
  // A rejoin counts as coming up again, so one call follows after the debounce.
  EXPECT_EQ(syncCalls, 1);
}

TEST_F(TriggersFixture, ALossIsReportedOnceFromSubscribedUntilTheChannelIsBack) {
  // A socket that never came up has lost nothing.
  server.current().drop();
  EXPECT_EQ(losses, 0);
  // The first reconnect delay passes before the normal bring-up.
  clock.advance(RealtimeSocket::backoffMs(1));
  bringUp();

  server.current().drop();
  // Once the channel has joined, a drop reports one loss.
  EXPECT_EQ(losses, 1);
  // The failed reconnects that follow are the same loss.
  for (int attempt = 2; attempt <= 4; ++attempt) {
    // Each retry waits backoffMs(attempt) and then drops again.
    clock.advance(RealtimeSocket::backoffMs(attempt));
    server.current().drop();
  }
  EXPECT_EQ(losses, 1);
  clock.advance(RealtimeSocket::backoffMs(5));
  server.current().open();
  server.current().acceptJoin(kSyncTopic);
  clock.advance(ChangeTriggers::kPullDebounceMs);
  EXPECT_EQ(syncCalls, 1);

  // A stalled socket (heartbeat unanswered) is a loss too; once unsubscribed
  // nothing is reported.
  clock.advance(2 * RealtimeSocket::kHeartbeatMs);
  EXPECT_EQ(losses, 2);
  clock.advance(RealtimeSocket::backoffMs(1));
  server.current().open();
  server.current().acceptJoin(kSyncTopic);
  // After unsubscribing, the next drop adds no loss, so the count stays at 2.
  sync.reset();
  server.current().drop();
  EXPECT_EQ(losses, 2);
}

TEST(TemplateTriggers, RowsWrittenHereAreSilentOtherChangesAndDeletionsCall) {
  platform::FakeClock clock;
  FakeRealtimeServer server;
  RealtimeSocket socket{clock, server.factory(), "token"};
  ChangeTriggers triggers{socket, clock};
  int calls = 0;
  auto channel = triggers.subscribeToTemplateChanges(
      [](const json& row) { return row.value("rev", "") == "made-here"; }, [&] { ++calls; }, "u1");
  const char* topic = "realtime:velkanstrom_tamlo_templates_u1";
  server.current().open();
  const json bound = server.current().lastJoin(topic)["payload"]["config"]["postgres_changes"];
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0]["table"], "templates");
  EXPECT_EQ(bound[1]["table"], "template_trash");
  // The trash binding is filtered to this user's rows.
  EXPECT_EQ(bound[1]["filter"], "user_id=eq.u1");
  server.current().acceptJoin(topic);
  clock.advance(ChangeTriggers::kPullDebounceMs);
  EXPECT_EQ(calls, 1);  // once after coming up

  struct Case {
    const char* table;
    const char* type;
    json record;
    int calls;
  } cases[] = {
      {"templates", "UPDATE", {{"id", "t"}, {"rev", "made-here"}}, 0},
      {"template_trash", "INSERT", {{"id", "t"}, {"rev", "made-here"}}, 0},
      {"templates", "UPDATE", {{"id", "t"}, {"rev", "made-elsewhere"}}, 1},
      {"template_trash", "INSERT", {{"id", "t"}}, 1},  // no revision: someone else's
      {"templates", "DELETE", json::object(), 1},      // a row gone for good
  };
  for (const Case& c : cases) {
    calls = 0;
    server.current().change(topic, c.table, c.type, c.record);
    clock.advance(ChangeTriggers::kPullDebounceMs);
    EXPECT_EQ(calls, c.calls) << c.table << " " << c.type << " " << c.record.dump();
  }
}

}  // namespace
}  // namespace tamlo::realtime
