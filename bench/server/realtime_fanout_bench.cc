// One change fanned out to 200 subscribed realtime sockets: the time from
// sending the write until each socket has the change (p50, p99 over every
// socket and change) and until the last socket has it. Arg 1: the sockets
// belong to one user (one rights check per change); arg 200: to 200 members
// of a team that owns the row (200 rights checks per change). Runs its own
// stand-in (more connections per address than the default 128) on the
// throwaway database:
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
//   build/bin/realtime_fanout_bench
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "realtime_bench.h"
#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"
#include "server/realtime/realtime_client.h"

namespace {

using namespace tamlo::server::testing;
using nlohmann::json;

constexpr int kSockets = 200;

void BM_RealtimeFanOut(benchmark::State& state) {
  const auto server = startOwnServer(state, "max_connections_per_address = 1000");
  if (!server) return;
  UseServer use(server->url());
  const int userCount = static_cast<int>(state.range(0));
  std::vector<TestUser> users;
  for (int i = 0; i < userCount; ++i) users.push_back(createUser());
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 1; i < userCount; ++i) members.emplace_back(users[i].id, "member");
  const std::string team = userCount > 1 ? createTeam(users[0], members) : std::string();
  const json changes = json::array({{{"event", "*"}, {"schema", "public"}, {"table", "todos"}}});

  std::vector<std::unique_ptr<RealtimeClient>> clients;
  for (int i = 0; i < kSockets; ++i) {
    auto client = std::make_unique<RealtimeClient>();
    if (!client->connect(backendUrl(), anonKey()) ||
        !client->join("realtime:fanout", changes, users[i % userCount].token)) {
      state.SkipWithError("a socket could not join");
      return;
    }
    clients.push_back(std::move(client));
  }
  SoupSession* session = soup_session_new();
  std::vector<double> each, last;
  int n = 0;
  for (auto _ : state) {
    const std::string id = "fan-" + std::to_string(n++) + "-" + randomId();
    json row = {{"user_id", users[0].id}, {"id", id}, {"parent_id", "root"}, {"text", "x"}};
    if (!team.empty()) row["owner_team_id"] = team;
    gint64 written = 0;
    const gint64 start = g_get_monotonic_time();
    postAsync(session, users[0].token, json::array({row}), &written);
    double slowest = 0;
    for (auto& client : clients) {
      gint64 arrived = 0;
      const auto change = client->take(
          [&](const json& f) {
            return f["event"] == "postgres_changes" && f["payload"]["data"]["record"]["id"] == id;
          },
          5000, &arrived);
      if (!change) {
        state.SkipWithError("a socket missed the change");
        break;
      }
      const double ms = static_cast<double>(arrived - start) / 1000.0;
      each.push_back(ms);
      slowest = std::max(slowest, ms);
    }
    last.push_back(slowest);
    while (written == 0) g_main_context_iteration(nullptr, TRUE);
  }
  g_object_unref(session);
  state.counters["p50_ms"] = percentile(each, 0.5);
  state.counters["p99_ms"] = percentile(each, 0.99);
  state.counters["last_p50_ms"] = percentile(last, 0.5);
  state.counters["last_p99_ms"] = percentile(last, 0.99);
}

BENCHMARK(BM_RealtimeFanOut)->Arg(1)->Arg(200)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
