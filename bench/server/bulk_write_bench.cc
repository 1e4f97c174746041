// One client upserts N rows into todos in one request (new rows, or rows that
// exist and are sent with updated_at as the sync sends them) while another
// client writes single rows as fast as it can. Reports the bulk write's time
// per row and the single writes' latencies (p50, p99, max) while it ran.
// Runs its own stand-in (with max_request_rows raised to 20 000) on the
// throwaway database; TAMLO_TEST_BINARY_DIR picks another build's stand-in:
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
//   build/bin/bulk_write_bench
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/backend/own_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Client {
  std::string url, token, userId;
  SoupSession* session = soup_session_new_with_options("timeout", 120, nullptr);
  ~Client() { g_object_unref(session); }

  // POSTs `body`; fills `answer` with the reply's body when given.
  int post(const std::string& path, const std::string& body, const char* prefer, const std::string& key,
           std::string* answer = nullptr) const {
    SoupMessage* msg = soup_message_new("POST", (url + path).c_str());
    SoupMessageHeaders* h = soup_message_get_request_headers(msg);
    soup_message_headers_replace(h, "apikey", key.c_str());
    if (!token.empty()) soup_message_headers_replace(h, "Authorization", ("Bearer " + token).c_str());
    if (prefer) soup_message_headers_replace(h, "Prefer", prefer);
    GBytes* b = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", b);
    g_bytes_unref(b);
    GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
    const int status = static_cast<int>(soup_message_get_status(msg));
    if (reply) {
      if (answer)
        answer->assign(static_cast<const char*>(g_bytes_get_data(reply, nullptr)), g_bytes_get_size(reply));
      g_bytes_unref(reply);
    }
    g_object_unref(msg);
    return status;
  }
};

// A signed-in test user on the server at `url`.
void signIn(Client& c, const std::string& url) {
  c.url = url;
  std::string answer;
  if (c.post("/_test/users", "{}", nullptr, env("TAMLO_BACKEND_SERVICE_KEY"), &answer) != 201) {
    throw std::runtime_error("cannot create a test user");
  }
  const auto j = nlohmann::json::parse(answer);
  c.token = j.at("access_token");
  c.userId = j.at("id");
}

// Rows as the sync sends them; `stamp` (when not empty) as each row's updated_at.
std::string rowsOf(const std::string& userId, const std::string& prefix, int n, const std::string& stamp) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json row = {{"id", prefix + std::to_string(i)},
                          {"user_id", userId},
                          {"parent_id", "root"},
                          {"sort_order", i},
                          {"text", "task number " + std::to_string(i)},
                          {"is_list", false},
                          {"is_done", false}};
    if (!stamp.empty()) row["updated_at"] = stamp;
    rows.push_back(std::move(row));
  }
  return rows.dump();
}

std::unique_ptr<tamlo::server::testing::OwnServer> server;

const std::string& serverUrl() {
  if (!server) {
    if (env("TAMLO_TEST_BINARY_DIR").empty()) {
      // bin/bulk_write_bench → the build folder.
      const auto exe = std::filesystem::read_symlink("/proc/self/exe");
      setenv("TAMLO_TEST_BINARY_DIR", exe.parent_path().parent_path().c_str(), 1);
    }
    // TAMLO_BENCH_SERVER_SETTINGS replaces the settings (e.g. "" for a build
    // that knows no max_request_rows).
    const char* settings = std::getenv("TAMLO_BENCH_SERVER_SETTINGS");
    server = std::make_unique<tamlo::server::testing::OwnServer>(tamlo::server::testing::OwnServer::Options{
        settings != nullptr ? settings : "max_request_rows = 20000", true, 0});
    if (!server->started()) throw std::runtime_error("the stand-in did not start");
  }
  return server->url();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_BulkUpsertWhileOthersWrite(benchmark::State& state) {
  if (env("TAMLO_BACKEND_URL").empty()) {
    state.SkipWithError("start the throwaway backend first (scripts/lib/throwaway_backend.sh)");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  Client bulk, single;
  signIn(bulk, serverUrl());
  signIn(single, serverUrl());
  const std::string anon = env("TAMLO_BACKEND_ANON_KEY");

  std::atomic<bool> stop{false};
  std::atomic<bool> singleFailed{false};
  std::mutex latenciesLock;
  std::vector<double> latencies;  // ms, of writes started while a bulk write ran
  std::atomic<bool> bulkRunning{false};
  std::thread writer([&] {
    for (long i = 0; !stop; ++i) {
      const std::string row = "{\"id\":\"s" + std::to_string(i) + "\",\"user_id\":\"" + single.userId +
                              "\",\"parent_id\":\"root\",\"text\":\"one\"}";
      const bool during = bulkRunning;
      const auto t0 = Clock::now();
      if (single.post("/rest/v1/todos", row, "return=minimal", anon) != 201) singleFailed = true;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (during) {
        std::lock_guard<std::mutex> guard(latenciesLock);
        latencies.push_back(ms);
      }
    }
  });

  long iteration = 0;
  double seconds = 0;
  // range(1): 0 = new rows; 1 = rows that exist, sent with a newer updated_at
  // (the stale-write check runs for each).
  const bool existing = state.range(1) == 1;
  const char* upsert = "resolution=merge-duplicates,return=minimal";
  for (auto _ : state) {
    const std::string prefix = "b" + std::to_string(iteration++) + "-";
    if (existing && bulk.post("/rest/v1/todos", rowsOf(bulk.userId, prefix, n, ""), upsert, anon) != 201) {
      state.SkipWithError("writing the rows first failed");
      break;
    }
    const std::string body = rowsOf(bulk.userId, prefix, n, existing ? "2099-01-01T00:00:00.000Z" : "");
    bulkRunning = true;
    const auto t0 = Clock::now();
    const int status = bulk.post("/rest/v1/todos?on_conflict=user_id,id", body, upsert, anon);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    bulkRunning = false;
    if (status != 201) {
      state.SkipWithError("the bulk upsert failed");
      break;
    }
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  stop = true;
  writer.join();
  if (singleFailed) state.SkipWithError("a single write failed");
  std::lock_guard<std::mutex> guard(latenciesLock);
  state.counters["us_per_row"] = seconds * 1e6 / static_cast<double>(n * state.iterations());
  state.counters["single_writes"] = static_cast<double>(latencies.size());
  state.counters["single_p50_ms"] = percentile(latencies, 0.50);
  state.counters["single_p99_ms"] = percentile(latencies, 0.99);
  state.counters["single_max_ms"] = percentile(latencies, 1.0);
}

BENCHMARK(BM_BulkUpsertWhileOthersWrite)
    ->ArgNames({"rows", "existing"})
    ->ArgsProduct({{2000, 8000, 20000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
