// A bystander's realtime latency while another user bulk-writes. The writer
// upserts 1 000 new rows per request, back to back, for TAMLO_BENCH_SECONDS
// (default 20) and watches its own rows on a channel, as the app does; the
// bystander writes one row of its own every quarter second and times it from
// sending the write until its own channel has the change (p50, p99, max;
// write_* is the part until the write's answer came).
// After the writer stops: how long until the writer's channel has its last
// row, or a "system" error telling it to resubscribe. Runs its own stand-in
// on the throwaway database:
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
//   build/bin/realtime_fairness_bench
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "realtime_bench.h"
#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"
#include "server/realtime/realtime_client.h"

namespace {

using namespace tamlo::server::testing;
using nlohmann::json;

constexpr int kRowsPerWrite = 1000;
constexpr int kWaitMs = 180 * 1000;

json row(const std::string& userId, const std::string& id) {
  return {{"user_id", userId}, {"id", id}, {"parent_id", "root"}, {"text", "task " + id}};
}

// What the writer's channel has received so far.
struct WriterWatch {
  std::string lastId;
  bool resync = false;

  // Takes what has arrived, waiting nowhere.
  void drain(RealtimeClient& client) {
    while (auto f = client.take([](const json&) { return true; }, 0)) {
      if ((*f)["event"] == "postgres_changes") lastId = (*f)["payload"]["data"]["record"]["id"];
      if ((*f)["event"] == "system" && (*f)["payload"]["status"] != "ok") resync = true;
    }
  }
};

void BM_BystanderWhileAnotherBulkWrites(benchmark::State& state) {
  const auto server = startOwnServer(state, "");
  if (!server) return;
  const char* secondsText = std::getenv("TAMLO_BENCH_SECONDS");
  const gint64 seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 20;
  UseServer use(server->url());
  const TestUser writer = createUser(), bystander = createUser();
  const auto own = [](const TestUser& user) {
    return json::array(
        {{{"event", "*"}, {"schema", "public"}, {"table", "todos"}, {"filter", "user_id=eq." + user.id}}});
  };
  RealtimeClient writerChannel, bystanderChannel;
  if (!writerChannel.connect(backendUrl(), anonKey()) ||
      !writerChannel.join("realtime:writer", own(writer), writer.token) ||
      !bystanderChannel.connect(backendUrl(), anonKey()) ||
      !bystanderChannel.join("realtime:bystander", own(bystander), bystander.token)) {
    state.SkipWithError("a channel could not join");
    return;
  }

  // Heartbeats keep both sockets open however long a change takes.
  struct Beating {
    RealtimeClient* clients[2];
  } beating{{&writerChannel, &bystanderChannel}};
  const guint beat = g_timeout_add_seconds(
      10,
      +[](gpointer data) -> gboolean {
        for (RealtimeClient* client : static_cast<Beating*>(data)->clients) {
          client->send(
              {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", nullptr}});
        }
        return G_SOURCE_CONTINUE;
      },
      &beating);

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::atomic<bool> failed{false};
    std::string lastWritten;
    const gint64 start = g_get_monotonic_time();
    const gint64 end = start + seconds * G_USEC_PER_SEC;
    std::thread bulk([&] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      SoupSession* session = soup_session_new_with_options("timeout", 120, nullptr);
      for (long batch = 0; !stop && g_get_monotonic_time() < end; ++batch) {
        json rows = json::array();
        for (int i = 0; i < kRowsPerWrite; ++i)
          rows.push_back(row(writer.id, "w" + std::to_string(batch) + "-" + std::to_string(i)));
        SoupMessage* msg = postTodos(writer.token, rows.dump());
        GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
        if (reply != nullptr) g_bytes_unref(reply);
        if (soup_message_get_status(msg) != 201) failed = true;
        g_object_unref(msg);
        if (failed) break;
        written += kRowsPerWrite;
        lastWritten = rows.back()["id"];
      }
      g_object_unref(session);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });

    SoupSession* session = soup_session_new();
    WriterWatch watch;
    std::vector<double> latencies, writes;
    bool missed = false;
    // A second of writes first, so a backlog can build up.
    bystanderChannel.take([](const json&) { return false; }, 1000);
    for (int n = 0; g_get_monotonic_time() < end && !failed; ++n) {
      const std::string id = "b" + std::to_string(n) + "-" + randomId();
      gint64 done = 0;
      const gint64 sent = g_get_monotonic_time();
      postAsync(session, bystander.token, json::array({row(bystander.id, id)}), &done);
      gint64 arrived = 0;
      const auto change = bystanderChannel.take(
          [&](const json& f) {
            return f["event"] == "postgres_changes" && f["payload"]["data"]["record"]["id"] == id;
          },
          kWaitMs, &arrived);
      while (done == 0) g_main_context_iteration(nullptr, TRUE);
      if (!change) {
        missed = true;
        break;
      }
      latencies.push_back(static_cast<double>(arrived - sent) / 1000.0);
      writes.push_back(static_cast<double>(done - sent) / 1000.0);
      watch.drain(writerChannel);
      bystanderChannel.take([](const json&) { return false; }, 250);
    }
    stop = true;
    bulk.join();
    g_object_unref(session);
    const double wroteFor = static_cast<double>(std::min(g_get_monotonic_time(), end) - start) / 1e6;

    // The writer's own channel: its last row, or word that it must resubscribe.
    const gint64 stopped = g_get_monotonic_time();
    const gint64 giveUp = stopped + gint64{kWaitMs} * 1000;
    while (!watch.resync && watch.lastId != lastWritten && g_get_monotonic_time() < giveUp) {
      writerChannel.take([](const json&) { return false; }, 100);
      watch.drain(writerChannel);
    }
    const double tail = static_cast<double>(g_get_monotonic_time() - stopped) / 1e6;

    if (failed) state.SkipWithError("a bulk write failed");
    if (missed) state.SkipWithError("a bystander's change did not arrive within 180 s");
    state.counters["rows_written"] = static_cast<double>(written);
    state.counters["rows_per_s"] = static_cast<double>(written) / wroteFor;
    state.counters["bystander_changes"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["write_p50_ms"] = percentile(writes, 0.50);
    state.counters["write_p99_ms"] = percentile(writes, 0.99);
    state.counters["writer_tail_s"] = tail;
    state.counters["writer_resync"] = watch.resync ? 1 : 0;
  }
  g_source_remove(beat);
}

BENCHMARK(BM_BystanderWhileAnotherBulkWrites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
