// Two devices of one user sending their kept starts the moment the network
// comes back: the requests reach the stand-in together. Each start must see
// the other's row, or both timers stay open and their overlap counts twice.
// Without the starts waiting for each other this failed in most runs.
#include <gtest/gtest.h>

#include <string>

#include "models/iso_time.h"
#include "platform/backend/rest_client.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;

nlohmann::ordered_json startArgs(const TestUser& user, int64_t at) {
  const std::string id = randomId("entry");
  nlohmann::ordered_json e = {{"id", id},
                              {"user_id", user.id},
                              {"task_id", "t-" + id},
                              {"task_name", id},
                              {"started_at", models::formatIsoTimeUtc(at)}};
  return {{"p_entry", e}};
}

TEST(TimerStartRace, StartsArrivingTogetherLeaveOneTimerOpen) {
  REQUIRE_BACKEND();
  const TestUser user = createUser();
  platform::backend::RestClient first(BackendEndpoint{backendUrl(), anonKey()}),
      second(BackendEndpoint{backendUrl(), anonKey()});
  first.setAccessToken(user.token);
  second.setAccessToken(user.token);
  int64_t at = 1'700'000'000'000;
  for (int round = 0; round < 20; ++round) {
    at += 3'600'000;
    auto a = platform::start(first.rpc("start_time_entry", startArgs(user, at)));
    auto b = platform::start(second.rpc("start_time_entry", startArgs(user, at + 60'000)));
    ASSERT_TRUE(tamlo::testing::spinUntil([&] { return a.isDone() && b.isDone(); }, 10000));
    a.get();
    b.get();
    const auto open = adminSql(
        "select count(*) from public.time_entries where user_id = $1 and stopped_at is null", {user.id});
    ASSERT_EQ(open.at(0).at(0), "1") << "round " << round;
  }
}

}  // namespace
}  // namespace tamlo::server::testing
