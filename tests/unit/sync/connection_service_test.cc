// The connection state, its probe on the fake clock, and the short reason.
#include "sync/connection_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/clock.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using platform::Task;

struct ConnectionFixture : ::testing::Test {
  platform::FakeClock clock;
  int probes = 0;
  bool backendUp = false;
  int notified = 0;
  int reconnects = 0;
  ConnectionService connection{clock, [this]() -> Task<void> {
                                 ++probes;
                                 if (!backendUp) throw std::runtime_error("connection refused");
                                 co_return;
                               }};
  ListenerSubscription sub{connection, [this] { ++notified; }};

  // Each tick moves the fake clock by exactly one probe interval and then drains the main context,
  // so a probe due in that span runs to its end before the test checks the counters.
  void tick() {
    clock.advance(ConnectionService::kProbeIntervalMs);
    testing::drainMainContext();
  }
};

TEST_F(ConnectionFixture, OfflineProbesEveryThirtySecondsUntilTheReconnectMarksOnline) {
  // The service starts online and the counter is zeroed here, so the markOffline call below is the
  // only notification counted.
  connection.markOnline({});
  notified = 0;
  // The reconnect callback counts itself and marks the service online. The test expects reconnects
  // to end at 1, so the inner callback passed to markOnline is not run within this test.
  connection.markOffline(
      [this] {
        ++reconnects;
        connection.markOnline([this] { ++reconnects; });
      },
      "pull");
  EXPECT_FALSE(connection.isOnline());
  EXPECT_EQ(connection.reason(), "pull");
  EXPECT_EQ(notified, 1);

  // Only interval − 1 ms passes here, so no probe is due yet. The two ticks that follow end at 2
  // and 3 intervals − 1 ms, which passes the first two probe times: probes becomes 2.
  clock.advance(ConnectionService::kProbeIntervalMs - 1);
  EXPECT_EQ(probes, 0);
  tick();
  tick();
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(reconnects, 0);

  // Now the probe succeeds. The reconnect callback runs, the reason is cleared and probing stops.
  // The extra tick below then leaves probes at 3.
  backendUp = true;
  tick();
  EXPECT_EQ(reconnects, 1);
  EXPECT_TRUE(connection.isOnline());
  EXPECT_FALSE(connection.reason());
  EXPECT_FALSE(connection.probing());
  tick();
  EXPECT_EQ(probes, 3);
}

TEST_F(ConnectionFixture, ProbeWithoutCallbackGoesOnlineByItself) {
  connection.markOffline({}, "down");
  backendUp = true;
  tick();
  EXPECT_TRUE(connection.isOnline());
  EXPECT_FALSE(connection.reason());
  EXPECT_FALSE(connection.probing());
}

// The callback marks the service offline again, which starts probing once more. The second tick
// therefore probes again and calls the callback a second time: reconnects becomes 2.
TEST_F(ConnectionFixture, FailedReconnectRestartsTheProbeAndKeepsCallingIt) {
  backendUp = true;
  connection.markOffline([this] {
    ++reconnects;
    connection.markOffline({}, "pull");
  });
  tick();
  tick();
  EXPECT_EQ(reconnects, 2);
  EXPECT_FALSE(connection.isOnline());
  EXPECT_TRUE(connection.probing());
}

TEST_F(ConnectionFixture, NotifiesOnlyOnRealChanges) {
  connection.markOffline({}, "a");  // starts offline: only the new reason counts
  EXPECT_EQ(notified, 1);
  connection.markOffline({}, "a");
  // A repeated reason and a bare markOffline() are not changes. They send no notification and keep
  // the reason "a".
  connection.markOffline();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(connection.reason(), "a");
  connection.markOffline({}, "b");
  EXPECT_EQ(notified, 2);

  // Staying offline restarts the interval.
  clock.advance(20'000);
  // The bare markOffline at 20 000 ms restarts the interval. The total of 40 000 ms is only 20 000
  // ms after the restart, so no probe is expected.
  connection.markOffline();
  clock.advance(20'000);
  testing::drainMainContext();
  EXPECT_EQ(probes, 0);

  connection.markOnline({});
  EXPECT_EQ(notified, 3);
  connection.markOnline({});
  EXPECT_EQ(notified, 3);
}

// A bare markOffline() keeps the earlier reason and the reconnect callback, and probing goes on. A
// later successful probe still calls the callback.
TEST_F(ConnectionFixture, SignOutKeepsReasonAndCallbackAndProbing) {
  connection.markOffline([this] { ++reconnects; }, "push failed");
  connection.markOffline();
  EXPECT_EQ(connection.reason(), "push failed");
  backendUp = true;
  tick();
  EXPECT_EQ(reconnects, 1);
}

// Expected results: surrounding whitespace is trimmed, only the first line is kept, and 140
// characters pass unchanged. Longer text is cut to 137 characters plus one ellipsis character.
TEST(ShortReason, TrimsCutsAtLineBreakAndShortensLongText) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  refused \n", "refused"},
      {"first line\nsecond line", "first line"},
      {std::string(140, 'x'), std::string(140, 'x')},
      {std::string(200, 'y'), std::string(137, 'y') + "…"},
      // Characters, not bytes: 141 two-byte letters keep 137 of them whole.
      {[] {
         std::string s;
         // This gives 141 characters but 282 bytes, so a cut counted in bytes would give a
         // different result.
         for (int i = 0; i < 141; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 137; ++i) s += "é";
         return s + "…";
       }()},
  };
  // The input is streamed on failure, so the failing case can be named.
  for (const Case& c : cases) EXPECT_EQ(shortReason(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamlo
