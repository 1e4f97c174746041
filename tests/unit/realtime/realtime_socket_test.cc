// The realtime socket's decisions against hand-fed frames on the fake clock.
#include "realtime/realtime_socket.h"

#include <gtest/gtest.h>

#include "fake_realtime_server.h"
#include "platform/clock.h"

namespace tamlo::realtime {
namespace {

using nlohmann::json;
using testing::FakeRealtimeServer;

// Each test gets a fresh fake clock, a fake server and a socket built on them with token
// "token-1". Members are initialised in declaration order, so clock and server exist before the
// socket's constructor receives them. The socket opens a transport only through server.factory(),
// so server.wires counts every connection attempt. statuses and changes collect the channel
// callbacks in arrival order, which lets tests assert on whole sequences.
struct SocketFixture : ::testing::Test {
  platform::FakeClock clock;
  FakeRealtimeServer server;
  RealtimeSocket socket{clock, server.factory(), "token-1"};
  std::vector<ChannelStatus> statuses;
  std::vector<PostgresChange> changes;

  RealtimeSocket::ChannelId subscribeTodos() {
    ChannelSpec spec{"sync_u1",
                     {{"todos", "user_id=eq.u1"}},
                     [this](const PostgresChange& c) { changes.push_back(c); },
                     [this](ChannelStatus s) { statuses.push_back(s); }};
    return socket.subscribe(std::move(spec));
  }
};

TEST_F(SocketFixture, JoinsWithFilterAndTokenAndReportsSubscribedOnce) {
  subscribeTodos();
  // Subscribing alone creates exactly one transport; the join is checked only after the wire
  // reports it is open.
  ASSERT_EQ(server.wires.size(), 1u);
  server.current().open();
  const json& join = server.current().lastJoin("realtime:sync_u1");
  // A join carries its own ref as join_ref; later frames of this channel are matched by that
  // value.
  EXPECT_EQ(join["join_ref"], join["ref"]);
  EXPECT_EQ(join["payload"]["access_token"], "token-1");
  // The spec's single table and filter become one postgres_changes entry with event "*" and schema
  // "public".
  EXPECT_EQ(join["payload"]["config"]["postgres_changes"],
            json::parse(R"([{"event":"*","schema":"public","table":"todos","filter":"user_id=eq.u1"}])"));
  // acceptJoin delivers both a phx_reply and a "system" confirmation, yet exactly one Subscribed
  // is expected, so the socket must not report twice for one join.
  server.current().acceptJoin("realtime:sync_u1");
  EXPECT_EQ(statuses, std::vector<ChannelStatus>{ChannelStatus::Subscribed});

  // Of these five inputs only the first may reach the callback. The second is a table the spec did
  // not ask for, the third is another topic, the fourth is a JSON string rather than an array, and
  // the fifth is not JSON at all. None of them may throw.
  server.current().change("realtime:sync_u1", "todos", "INSERT", {{"id", "a"}});
  server.current().change("realtime:sync_u1", "todo_notes", "INSERT", {{"id", "b"}});  // not asked for
  server.current().change("realtime:other", "todos", "INSERT", {{"id", "c"}});
  server.current().deliver(json("not a frame"));
  server.current().handlers.message("{broken");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].record["id"], "a");
  EXPECT_EQ(changes[0].type, "INSERT");
}

// Texts as the hosted service writes them for protocol 2.0.0, not built by
// the fake, so the array order is proven in both directions.
TEST_F(SocketFixture, SpeaksProtocolTwoFramesAsTheHostedService) {
  subscribeTodos();
  server.current().open();
  // sentText holds the raw text before the fake turns it into an object, so the indices below
  // check the actual array order: join_ref, ref, topic, event, payload.
  const json join = json::parse(server.current().sentText.front());
  ASSERT_TRUE(join.is_array());
  ASSERT_EQ(join.size(), 5u);
  EXPECT_EQ(join[2], "realtime:sync_u1");
  EXPECT_EQ(join[3], "phx_join");
  EXPECT_TRUE(join[0].is_string());
  EXPECT_EQ(join[0], join[1]) << "a join's join_ref is its own ref";
  EXPECT_EQ(join[4]["access_token"], "token-1");
  // The join's ref is kept so the hosted replies below can answer this exact join.
  const std::string ref = join[1];

  // Six frames. The first is a reply to a join with ref "9", which is not this channel's join.
  // Then come the real reply, the system confirmation and one UPDATE change. Last are a
  // 1.0.0-style object and a three-element array, neither of which counts as a frame.
  const std::string hosted[] = {
      R"(["9","9","realtime:sync_u1","phx_reply",{"status":"ok","response":{}}])",  // another join's reply
      "[\"" + ref + "\",\"" + ref +
          R"(","realtime:sync_u1","phx_reply",{"status":"ok","response":{"postgres_changes":[{"id":31,"event":"*","schema":"public","table":"todos","filter":"user_id=eq.u1"}]}}])",
      "[\"" + ref +
          R"(",null,"realtime:sync_u1","system",{"channel":"sync_u1","extension":"postgres_changes","message":"Subscribed to PostgreSQL","status":"ok"}])",
      R"([null,null,"realtime:sync_u1","postgres_changes",{"ids":[31],"data":{"columns":[{"name":"id","type":"text"}],"commit_timestamp":"2026-12-15T00:00:00.000Z","errors":null,"record":{"id":"a"},"old_record":{"id":"a"},"schema":"public","table":"todos","type":"UPDATE"}}])",
      R"({"topic":"realtime:sync_u1","event":"postgres_changes","payload":{"data":{"table":"todos"}},"ref":null})",
      R"([null,null,"realtime:sync_u1"])",
  };
  for (const auto& text : hosted) server.current().handlers.message(text);
  // The reply to the other join and the two confirmations together still give a single Subscribed.
  EXPECT_EQ(statuses, std::vector<ChannelStatus>{ChannelStatus::Subscribed});
  ASSERT_EQ(changes.size(), 1u) << "a 1.0.0 object or a short array is no frame";
  EXPECT_EQ(changes[0].type, "UPDATE");
  EXPECT_EQ(changes[0].record, json({{"id", "a"}}));

  // After one heartbeat interval the socket sends [null, ref, "phoenix", "heartbeat", {}]. The
  // reply echoes that ref, so the next beat finds it answered.
  clock.advance(RealtimeSocket::kHeartbeatMs);
  const json beat = json::parse(server.current().sentText.back());
  EXPECT_EQ(beat, json::array({nullptr, beat[1], "phoenix", "heartbeat", json::object()}));
  server.current().handlers.message("[null,\"" + beat[1].get<std::string>() +
                                    R"(","phoenix","phx_reply",{"status":"ok","response":{}}])");
  clock.advance(RealtimeSocket::kHeartbeatMs);
  EXPECT_TRUE(socket.connected()) << "the answered heartbeat kept the socket";
}

// The first heartbeat is answered, so the second interval passes without a close. The second
// heartbeat goes unanswered, and at the third interval the socket closes the wire itself.
TEST_F(SocketFixture, StalledHeartbeatReconnectsWithBackoffAndRejoins) {
  subscribeTodos();
  server.current().open();
  server.current().acceptJoin("realtime:sync_u1");

  // An answered heartbeat keeps the connection.
  clock.advance(RealtimeSocket::kHeartbeatMs);
  auto beats = server.current().sentEvents("heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0]["topic"], "phoenix");
  server.current().deliver({{"topic", "phoenix"},
                            {"event", "phx_reply"},
                            {"ref", beats[0]["ref"]},
                            {"payload", {{"status", "ok"}}}});
  clock.advance(RealtimeSocket::kHeartbeatMs);
  EXPECT_FALSE(server.current().closedByClient);

  // The next one is not answered: at the following beat the socket is dropped.
  clock.advance(RealtimeSocket::kHeartbeatMs);
  EXPECT_TRUE(server.current().closedByClient);
  // The drop is reported to the channel as ChannelError, and no new transport is made until
  // backoffMs(1) has passed.
  EXPECT_EQ(statuses.back(), ChannelStatus::ChannelError);
  EXPECT_EQ(server.wires.size(), 1u);
  clock.advance(RealtimeSocket::backoffMs(1));
  ASSERT_EQ(server.wires.size(), 2u);

  // Opening fails once more: the wait grows.
  server.current().drop();
  clock.advance(RealtimeSocket::backoffMs(2) - 1);
  EXPECT_EQ(server.wires.size(), 2u);
  clock.advance(1);
  ASSERT_EQ(server.wires.size(), 3u);
  server.current().open();
  // The new wire rejoins the channel on open. Accepting that join reports Subscribed again, two in
  // total over the test.
  server.current().acceptJoin("realtime:sync_u1");
  EXPECT_EQ(statuses.back(), ChannelStatus::Subscribed);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ChannelStatus::Subscribed), 2);
}

TEST_F(SocketFixture, RefusedOrSilentJoinIsRetriedWithBackoff) {
  subscribeTodos();
  server.current().open();
  const json first = server.current().lastJoin("realtime:sync_u1");
  // An error reply to the join reports ChannelError but sends no new join at once; the retry waits
  // backoffMs(1).
  server.current().deliver({{"topic", "realtime:sync_u1"},
                            {"event", "phx_reply"},
                            {"ref", first["ref"]},
                            {"join_ref", first["join_ref"]},
                            {"payload", {{"status", "error"}, {"response", {{"reason", "denied"}}}}}});
  EXPECT_EQ(statuses.back(), ChannelStatus::ChannelError);
  EXPECT_EQ(server.current().sentEvents("phx_join").size(), 1u);
  clock.advance(RealtimeSocket::backoffMs(1));
  EXPECT_EQ(server.current().sentEvents("phx_join").size(), 2u);

  // No answer at all: timed out, then joined again after the next step.
  clock.advance(RealtimeSocket::kJoinTimeoutMs);
  EXPECT_EQ(statuses.back(), ChannelStatus::TimedOut);
  clock.advance(RealtimeSocket::backoffMs(2));
  EXPECT_EQ(server.current().sentEvents("phx_join").size(), 3u);

  // A late answer to an earlier join changes nothing.
  server.current().deliver({{"topic", "realtime:sync_u1"},
                            {"event", "system"},
                            {"join_ref", first["join_ref"]},
                            {"payload", {{"status", "ok"}}}});
  EXPECT_NE(statuses.back(), ChannelStatus::Subscribed);
  server.current().acceptJoin("realtime:sync_u1");
  EXPECT_EQ(statuses.back(), ChannelStatus::Subscribed);
}

TEST_F(SocketFixture, RefreshedTokenGoesToJoinedChannelsAndLaterJoins) {
  subscribeTodos();
  server.current().open();
  server.current().acceptJoin("realtime:sync_u1");
  // Changing the token while joined sends an "access_token" event with the new token on each
  // joined channel's topic.
  socket.setAccessToken("token-2");
  auto sent = server.current().sentEvents("access_token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["topic"], "realtime:sync_u1");
  EXPECT_EQ(sent[0]["payload"]["access_token"], "token-2");

  server.current().drop();
  // After the drop and backoff a new wire exists; its rejoin on open carries the refreshed token.
  clock.advance(RealtimeSocket::backoffMs(1));
  server.current().open();
  EXPECT_EQ(server.current().lastJoin("realtime:sync_u1")["payload"]["access_token"], "token-2");
}

TEST_F(SocketFixture, LeavingSendsLeaveAndSilencesTheChannel) {
  auto id = subscribeTodos();
  server.current().open();
  server.current().acceptJoin("realtime:sync_u1");
  const json join = server.current().lastJoin("realtime:sync_u1");
  // Statuses are cleared so the checks below see only what unsubscribing reports, which must be
  // nothing.
  statuses.clear();
  socket.unsubscribe(id);
  auto leaves = server.current().sentEvents("phx_leave");
  ASSERT_EQ(leaves.size(), 1u);
  // phx_leave carries the join_ref of the join it ends.
  EXPECT_EQ(leaves[0]["join_ref"], join["join_ref"]);
  // The last channel gone: the socket closes and does not come back.
  EXPECT_TRUE(server.current().closedByClient);
  // A minute on the fake clock produces no new transport: with no channels left, the socket stays
  // closed.
  clock.advance(60'000);
  EXPECT_EQ(server.wires.size(), 1u);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(socket.channelCount(), 0u);
}

}  // namespace
}  // namespace tamlo::realtime
