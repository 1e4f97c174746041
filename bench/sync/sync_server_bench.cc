// The sync through the stand-in: first push of a 10 000-node tree, full pull
// and reconstruction of 10 000 and 100 000 rows, a delta pull of 100 changed
// rows in a 100 000-node tree. Each has a bare twin in the same run: the same
// requests (same client, chunks, paging and filters) without the sync's work
// (rows, fingerprints, tree, stores). Prints the ratios at the end.
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend BUILD
//   BUILD/bin/sync_server_bench
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "realtime/change_triggers.h"
#include "realtime/soup_realtime_transport.h"
#include "sync/device_service.h"
#include "sync/sync_paging.h"
#include "sync/sync_service.h"
#include "sync/sync_store.h"
#include "teams/team_access.h"
#include "tree/todo_node.h"

namespace tamlo {
namespace {

using platform::Task;
using platform::backend::BackendEndpoint;
using platform::backend::BoundQuery;
using platform::backend::RestClient;
using sync::WireRows;

// Returns the empty string for an unset variable, so callers test for emptiness rather than null;
// main relies on this to refuse to run without a backend.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <typename T>
T runSync(Task<T> task) {
  // Drives the task to completion on the calling thread by iterating the default GLib main
  // context, blocking in each iteration until something is dispatched, so the task's I/O must be
  // served by that same context.
  platform::Completion<T> done = platform::start(std::move(task));
  while (!done.isDone()) g_main_context_iteration(nullptr, TRUE);
  return done.get();
}

// Copies of a User share one client, so several Devices built from the same User send their
// requests through one authenticated connection object.
struct User {
  std::string id, token;
  std::shared_ptr<RestClient> client;
};

// Creates a fresh account through the backend's test endpoint, authenticated with the service key;
// the email embeds a new node id, so repeated runs never ask for the same address, and anything
// but a 201 answer throws.
User createUser() {
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("POST", (env("TAMLO_BACKEND_URL") + "/_test/users").c_str());
  soup_message_headers_replace(soup_message_get_request_headers(msg), "apikey",
                               env("TAMLO_BACKEND_SERVICE_KEY").c_str());
  const std::string body = "{\"email\":\"bench-" + TodoNode::newId() + "@test.invalid\"}";
  GBytes* b = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(msg, "application/json", b);
  g_bytes_unref(b);
  GBytes* answer = soup_session_send_and_read(session, msg, nullptr, nullptr);
  if (answer == nullptr || soup_message_get_status(msg) != 201)
    throw std::runtime_error("creating a user failed");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  const auto j = nlohmann::json::parse(std::string(data, size));
  g_bytes_unref(answer);
  g_object_unref(msg);
  g_object_unref(session);
  User u{j["id"], j["access_token"], nullptr};
  // The client itself uses the anonymous key, and the user's access token is set on it afterwards,
  // so its requests act as that user.
  u.client =
      std::make_shared<RestClient>(BackendEndpoint{env("TAMLO_BACKEND_URL"), env("TAMLO_BACKEND_ANON_KEY")});
  u.client->setAccessToken(u.token);
  return u;
}

// Lists of 100 tasks each; every tenth task has a note.
TodoNodePtr makeTree(int nodes) {
  auto root = makeEmptyRoot();
  int made = 0, list = 0;
  while (made < nodes) {
    auto l = TodoNode::make("l" + std::to_string(list++), "List", true);
    // The list counts as a node, so each list with its 99 tasks takes exactly 100; the first list
    // holds t1..t99, the second t101..t199.
    ++made;
    for (int t = 0; t < 99 && made < nodes; ++t, ++made) {
      auto task = TodoNode::make("t" + std::to_string(made), "Task number " + std::to_string(made), false);
      // Notes land on t10, t20 … t90 of each list, nine per list, so 10 000 nodes carry 900 notes.
      if (made % 10 == 0)
        task->notes = {NoteEntry{.id = "n" + std::to_string(made), .content = "a short note"}};
      l->children.push_back(task);
    }
    root->children.push_back(l);
  }
  return root;
}

// One simulated installation: its own preferences, device id and sync, as a
// device has; no teams.
struct Device {
  // sync is declared after every member it is given, so all of them are constructed before it;
  // moving the field up would hand it references to unbuilt members.
  explicit Device(User u) : user(std::move(u)), sync(*user.client, *prefs, clock, devices, teams) {}
  // A fresh view over this device's preferences and clock, used below to read the watermark the
  // sync has recorded.
  sync::SyncStore store() { return sync::SyncStore(*prefs, clock); }

  User user;
  // Each Device has its own in-memory preferences, so two Devices of one user keep separate stored
  // state.
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // Stands at the device's start: a watermark it sees never looks old.
  platform::FakeClock clock{g_get_real_time() / 1000};
  DeviceService devices{*prefs};
  CachedTeamService teams{prefs};
  SyncService sync;
};

// The bare transfer of a push: the same upserts, 100 rows each, three in
// flight, from rows built beforehand.
Task<void> bareUpserts(RestClient& rest, const std::vector<WireRows>& chunks) {
  // All three requests of a group are started before any is awaited, and the next group waits for
  // the whole group, so at most three are in flight; 7 chunks go as 3, 3, 1.
  for (size_t start = 0; start < chunks.size(); start += 3) {
    std::vector<platform::Completion<WireRows>> group;
    for (size_t i = start; i < std::min(chunks.size(), start + 3); ++i) {
      auto q = rest.from("todos");
      q.select("id,updated_at");
      // Rows that already exist for the pair (user_id, id) are updated instead of inserted.
      std::vector<std::string> conflict{"user_id", "id"};
      group.push_back(platform::start(q.upsert(chunks[i], std::move(conflict))));
    }
    for (auto& c : group) co_await c;
  }
}

// Builds the rows a push would send and cuts them, in order, into slices of 100 with the remainder
// last: 250 rows give 100, 100 and 50.
std::vector<WireRows> chunksOf(const TodoNode& root, const std::string& userId, const TeamService& teams) {
  WireRows rows;
  for (const auto& row : sync::activeRows(root, userId, "bench-device", teams))
    rows.push_back(sync::toWire(row));
  std::vector<WireRows> chunks;
  for (size_t i = 0; i < rows.size(); i += 100) {
    chunks.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(i),
                        rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + 100)));
  }
  return chunks;
}

void BM_FirstPush10k_Sync(benchmark::State& state) {
  auto tree = makeTree(10000);
  for (auto _ : state) {
    // A new user for each iteration makes each push a first push onto an empty account; the user's
    // creation and the tree's copy stay out of the timing.
    state.PauseTiming();
    Device d{createUser()};
    auto root = tree->clone();
    state.ResumeTiming();
    runSync(d.sync.push(root, d.user.id));
  }
}

void BM_FirstPush10k_Bare(benchmark::State& state) {
  auto tree = makeTree(10000);
  for (auto _ : state) {
    state.PauseTiming();
    Device d{createUser()};
    // The rows are built untimed, so only the HTTP upserts are measured.
    auto chunks = chunksOf(*tree, d.user.id, d.teams);
    state.ResumeTiming();
    runSync(bareUpserts(*d.user.client, chunks));
  }
}

// Declared ahead because account() warms each new account with it.
Task<size_t> bareFullReads(RestClient& rest, std::string userId, std::optional<std::string> after);

// Accounts holding a pushed tree of 10 000 and 100 000 nodes, made once and
// read once, so that neither twin pays for the first scan of fresh rows.
Device& account(int nodes) {
  // Owns one Device per node count until exit; the first call creates, pushes and reads, and later
  // calls from either twin or the delta setup get the same Device.
  static std::map<int, std::unique_ptr<Device>> made;
  auto it = made.find(nodes);
  if (it != made.end()) return *it->second;
  auto d = std::make_unique<Device>(createUser());
  runSync(d->sync.push(makeTree(nodes), d->user.id));
  // One unfiltered read before any timed run, so neither twin is the first to scan the fresh rows.
  runSync(bareFullReads(*d->user.client, d->user.id, std::nullopt));
  return *made.emplace(nodes, std::move(d)).first->second;
}

void BM_FullPull_Sync(benchmark::State& state) {
  const Device& owner = account(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new Device has empty preferences, so each pull starts as a device that has never synced,
    // while sharing the owner's user and client.
    Device d{owner.user};
    auto root = runSync(d.sync.pullAndReconstruct(d.user.id));
    if (!root) state.SkipWithError("full pull failed");
  }
}

// The full pull's three reads, paged alike, without building anything.
Task<size_t> bareFullReads(RestClient& rest, std::string userId, std::optional<std::string> after) {
  // Returns the total number of rows fetched over the three tables; without a watermark only rows
  // not deleted are read, and with one only rows updated after it, deleted ones included.
  size_t rows = 0;
  for (const char* table : {"todos", "todo_trash", "todo_notes"}) {
    // pagesOf gets a factory rather than a query; table, userId and after are copied into it so it
    // stays valid however long pages keeps it, and only rest is taken by reference.
    auto pages = sync::pagesOf([&rest, table, userId, after]() {
      BoundQuery q = rest.from(table);
      q.select("*").eq("user_id", userId);
      if (after) {
        // gt is strict, so a row stamped exactly at the watermark is not read again.
        q.gt("updated_at", *after);
      } else {
        q.eq("is_deleted", false);
      }
      return q;
    });
    rows += (co_await sync::fetchAllPagesComplete(std::move(pages), table)).size();
  }
  co_return rows;
}

void BM_FullPull_Bare(benchmark::State& state) {
  const Device& owner = account(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(runSync(bareFullReads(*owner.user.client, owner.user.id, std::nullopt)));
  }
}

// Another device renames 100 tasks and pushes them; then the timed pull.
// Two more devices of the 100 000-node account's user.
struct DeltaSetup {
  // Two further devices of the 100 000-node account's user: the writer changes and pushes, and the
  // reader pulls; each keeps the tree of its own full pull.
  Device reader, writer;
  TodoNodePtr readerTree, writerTree;
  // Counts rounds, so each round writes a text no earlier round wrote and every push carries a
  // real change.
  int round = 0;
};
DeltaSetup& deltaSetup() {
  // Built on first use and never freed, so both benchmarks share the same devices, trees and
  // watermark across all their iterations.
  static DeltaSetup* s = [] {
    const User& user = account(100000).user;
    auto* s = new DeltaSetup{Device(user), Device(user), nullptr, nullptr};
    s->writerTree = runSync(s->writer.sync.pullAndReconstruct(s->writer.user.id));
    s->readerTree = runSync(s->reader.sync.pullAndReconstruct(s->reader.user.id));
    return s;
  }();
  return *s;
}

void change100(DeltaSetup& s) {
  ++s.round;
  for (int i = 0; i < 100; ++i) {
    // i*9%1000 picks lists 0, 9 … 891 and i%99 the slot 0..98, so the 100 tasks are distinct: i=1
    // is list 9 slot 1, i=50 is list 450 slot 50; the tree needs at least 892 lists of 99 tasks.
    auto& task =
        s.writerTree->children[static_cast<size_t>(i * 9 % 1000)]->children[static_cast<size_t>(i % 99)];
    task->text = "changed " + std::to_string(s.round);
  }
  runSync(s.writer.sync.push(s.writerTree, s.writer.user.id));
}

void BM_Delta100In100k_Sync(benchmark::State& state) {
  DeltaSetup& s = deltaSetup();
  for (auto _ : state) {
    state.PauseTiming();
    change100(s);
    state.ResumeTiming();
    auto result = runSync(s.reader.sync.pullDelta(s.readerTree, s.reader.user.id));
    if (result.needsFullPull || result.todosApplied != 100)
      state.SkipWithError("delta did not apply 100 rows");
  }
}

void BM_Delta100In100k_Bare(benchmark::State& state) {
  DeltaSetup& s = deltaSetup();
  for (auto _ : state) {
    state.PauseTiming();
    // Read before the change, so the bare read asks for just the rows this round pushes, 100 when
    // nothing else wrote.
    auto watermark = s.reader.store().watermark(s.reader.user.id);
    change100(s);
    state.ResumeTiming();
    if (runSync(bareFullReads(*s.reader.user.client, s.reader.user.id, watermark)) != 100) {
      state.SkipWithError("not 100 rows");
    }
    state.PauseTiming();
    // Keeps the reader's tree and watermark current for the next round.
    runSync(s.reader.sync.pullDelta(s.readerTree, s.reader.user.id));
    state.ResumeTiming();
  }
}

// A change pushed by one device, applied on another device of the user
// through realtime: from the start of the push to the end of the other
// device's delta pull, which its debounced trigger starts. p50 and p99.
void BM_RealtimeChangeReachesOtherDevice(benchmark::State& state) {
  // Both devices belong to one user but keep separate preferences, as two installations do.
  Device a{createUser()};
  Device b{a.user};
  TodoNodePtr aTree = makeEmptyRoot();
  aTree->children.push_back(TodoNode::make(TodoNode::newId(), "watched", false));
  runSync(a.sync.push(aTree, a.user.id));
  // The full pull gives the other device the state its delta pulls start from.
  TodoNodePtr bTree = runSync(b.sync.pullAndReconstruct(b.user.id));

  platform::SystemClock clock;
  const std::string url =
      realtime::realtimeWebsocketUrl(env("TAMLO_BACKEND_URL"), env("TAMLO_BACKEND_ANON_KEY"));
  realtime::RealtimeSocket socket(
      clock, [url] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, url); }, a.user.token);
  // The socket authenticates with a's token; each change notification for a.user.id, subscribed
  // under "device-b", spawns b's delta pull.
  realtime::ChangeTriggers triggers(socket, clock);
  int64_t appliedAt = 0;
  auto subscription = triggers.subscribeToChanges(
      "device-b",
      [&] {
        platform::spawn(
            [](Device& d, TodoNodePtr tree, int64_t& at) -> Task<void> {
              DeltaPullResult r = co_await d.sync.pullDelta(tree, d.user.id);
              // Only a pull that applied rows stamps the time, so a trigger that found nothing
              // leaves the wait running.
              if (r.todosApplied > 0) at = g_get_monotonic_time();
            }(b, bTree, appliedAt),
            "bench");
      },
      a.user.id);
  // Up and past its first call.
  const int64_t upBy = g_get_monotonic_time() + 5'000'000;
  while (g_get_monotonic_time() < upBy) g_main_context_iteration(nullptr, FALSE);

  std::vector<double> latenciesMs;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      // Reset so that the wait below ends only on a pull that follows this push.
      appliedAt = 0;
      aTree->children[0]->text = "change " + std::to_string(i);
      aTree->children[0]->updatedAt = g_get_real_time() / 1000;
      // Taken before the push, so each latency includes the push itself.
      const int64_t start = g_get_monotonic_time();
      runSync(a.sync.push(aTree, a.user.id));
      const int64_t giveUpAt = start + 10'000'000;
      while (appliedAt == 0 && g_get_monotonic_time() < giveUpAt) g_main_context_iteration(nullptr, TRUE);
      if (appliedAt == 0) {
        state.SkipWithError("change never arrived");
        return;
      }
      // Monotonic times are in microseconds; dividing by 1000 gives milliseconds.
      latenciesMs.push_back(static_cast<double>(appliedAt - start) / 1000.0);
    }
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  // Nearest rank by index: with 200 samples p50 reads index 99 (0.5 × 199 = 99.5, truncated) and
  // p99 index 197 (0.99 × 199 = 197.01).
  auto percentile = [&](double p) { return latenciesMs[static_cast<size_t>(p * (latenciesMs.size() - 1))]; };
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
}

// Fixed iteration counts add "/iterations:N" to each run's name, which the lookups in main must
// match.
BENCHMARK(BM_FirstPush10k_Sync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstPush10k_Bare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullPull_Sync)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullPull_Bare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Delta100In100k_Sync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Delta100In100k_Bare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealtimeChangeReachesOtherDevice)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keeps each run's real time by name while printing as usual, so main can divide pairs once
    // all runs are done.
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace tamlo

int main(int argc, char** argv) {
  using tamlo::env;
  benchmark::Initialize(&argc, argv);
  // Only the URL and service key are checked; without them no account can be created.
  if (env("TAMLO_BACKEND_URL").empty() || env("TAMLO_BACKEND_SERVICE_KEY").empty()) {
    std::fprintf(stderr, "sync_server_bench: start the stand-in first (scripts/lib/throwaway_backend.sh)\n");
    return 1;
  }
  tamlo::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const std::string& a, const std::string& b) {
    auto ia = reporter.times.find(a), ib = reporter.times.find(b);
    // A pair with a run that did not happen, or with a zero denominator, prints nothing.
    if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) return;
    std::printf("ratio %s / %s = %.2f\n", a.c_str(), b.c_str(), ia->second / ib->second);
  };
  const std::string it3 = "/iterations:3", it5 = "/iterations:5";
  ratio("BM_FirstPush10k_Sync" + it3, "BM_FirstPush10k_Bare" + it3);
  ratio("BM_FullPull_Sync/10000" + it3, "BM_FullPull_Bare/10000" + it3);
  ratio("BM_FullPull_Sync/100000" + it3, "BM_FullPull_Bare/100000" + it3);
  ratio("BM_Delta100In100k_Sync" + it5, "BM_Delta100In100k_Bare" + it5);
  // Sets the delta pull against a full pull of the same 100 000-node account.
  ratio("BM_Delta100In100k_Sync" + it5, "BM_FullPull_Sync/100000" + it3);
  return 0;
}
