// One edit's save as the main loop pays for it: RootPageState::save() on a
// tree of N tasks against the SQLite store in a fresh folder. The write-ahead
// log size after the run is reported beside the document size.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "app/root_page_state.h"
#include "notifications/notification_service.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"
#include "tree/todo_node.h"
#include "tree/tree_document_reader.h"

namespace {

int64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The database, its log and the documents beside it.
void removeFolder(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

void BM_SaveOneEdit(benchmark::State& state) {
  char* made = g_dir_make_tmp("tamlo-save-bench-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  {
    tamlo::platform::FakeClock clock;
    tamlo::InactiveNotificationService notifications;
    tamlo::CachedTeamService teams{tamlo::platform::makeInMemoryPreferenceStore()};
    std::shared_ptr<tamlo::platform::PreferenceStore> store = tamlo::platform::openSqlitePreferenceStore(dir);
    // Arg 2: 1 saves as the app does after its first edit (the text of what
    // did not change is kept); 0 makes every edit the first of a session
    // before anything is kept (a state loaded afresh, untimed, so the whole
    // tree is encoded); 2 the first of a session once the text read at the
    // start has been matched against its file, as the app does while idle.
    const bool kept = state.range(1) == 1;
    const bool matched = state.range(1) == 2;
    bool seeded = false;
    store->setPiecesInBackground(
        "quarn.root.v3",
        {std::make_shared<const std::string>(tamlo::encodeTreeDocument(
            *tamlo::testing::makeRealisticTree(static_cast<size_t>(state.range(0)), 11)))},
        [&seeded](bool, auto) { seeded = true; });
    while (!seeded) g_main_context_iteration(nullptr, TRUE);
    auto awaitLanded = [&store] {
      // The writer takes queued keys in order, so a marker under a later
      // key lands after the document.
      bool landed = false;
      store->setPiecesInBackground("zz.bench.landed", {std::make_shared<const std::string>("x")},
                                   [&](bool, auto) { landed = true; });
      while (!landed) g_main_context_iteration(nullptr, TRUE);
    };
    auto page = std::make_unique<tamlo::RootPageState>(store, clock, teams, notifications);
    page->loadLocal(std::nullopt);
    size_t edits = 0, measured = 0;
    double landedMs = 0, encodedMs = 0, maxSliceMs = 0;
    auto edit = [&page, &edits] {
      // A text change (on the root when it has no tasks).
      auto& root = page->root();
      tamlo::TodoNode& edited = root->children.empty() ? *root : *root->children.back();
      edited.text = "edit " + std::to_string(++edits);
      return page->save();
    };
    if (kept) {
      edit();
      while (page->saveEncoding()) clock.advance(1);
      awaitLanded();
    }
    for (auto _ : state) {
      if (!kept) {
        state.PauseTiming();
        page.reset();
        page = std::make_unique<tamlo::RootPageState>(store, clock, teams, notifications);
        page->loadLocal(std::nullopt);
        while (matched && page->matchingStoredText()) clock.advance(1);
        state.ResumeTiming();
      }
      const auto start = std::chrono::steady_clock::now();
      ++measured;
      benchmark::DoNotOptimize(edit());
      // Untimed: the rest of the save's slices, each one main-loop turn.
      state.PauseTiming();
      double firstMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      maxSliceMs = std::max(maxSliceMs, firstMs);
      while (page->saveEncoding()) {
        const auto sliceStart = std::chrono::steady_clock::now();
        clock.advance(1);
        maxSliceMs = std::max(
            maxSliceMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sliceStart).count());
      }
      encodedMs +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      awaitLanded();
      landedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      state.ResumeTiming();
    }
    const double per = 1.0 / static_cast<double>(std::max<size_t>(measured, 1));
    state.counters["landed_ms"] = landedMs * per;
    // The slices' timers are driven back to back here; in the app frames and
    // input run between them.
    state.counters["encoded_ms"] = encodedMs * per;
    state.counters["max_slice_ms"] = maxSliceMs;
    const std::string text = *store->getString(page->storageKey());
    state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["wal_MB"] = static_cast<double>(fileSize(dir + "/preferences.sqlite3-wal")) / 1e6;
    state.counters["db_MB"] = static_cast<double>(fileSize(dir + "/preferences.sqlite3")) / 1e6;
  }
  removeFolder(dir);
}

BENCHMARK(BM_SaveOneEdit)
    ->ArgsProduct({{0, 1771, 10000, 100000}, {0, 1, 2}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Start-up's first read of the tree document: a freshly opened store (as at
// launch) reading the stored text of N tasks.
void BM_ReadStoredDocument(benchmark::State& state) {
  char* made = g_dir_make_tmp("tamlo-read-bench-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  const std::string text =
      tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(static_cast<size_t>(state.range(0)), 11));
  tamlo::platform::openSqlitePreferenceStore(dir)->setString("doc", text);
  for (auto _ : state) {
    auto store = tamlo::platform::openSqlitePreferenceStore(dir);
    std::optional<std::string> read = store->getString("doc");
    if (!read || read->size() != text.size()) state.SkipWithError("document did not read back");
    benchmark::DoNotOptimize(read);
  }
  state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
  removeFolder(dir);
}

BENCHMARK(BM_ReadStoredDocument)->Arg(10000)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);

// Start-up's load of the stored tree as a new process pays for it: the
// store opened, the document read in pieces into nodes, in a forked child
// whose heap is fresh (page faults and all), as at launch. Reports the
// child's wall time; cpu_ms is its CPU time.
void BM_LoadStoredTreeFreshProcess(benchmark::State& state) {
  char* made = g_dir_make_tmp("tamlo-load-bench-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  const auto tasks = static_cast<size_t>(state.range(0));
  // Seeded by a child too: pages this process dirtied would be copied on
  // write in every measured child.
  if (const pid_t seeder = fork(); seeder == 0) {
    tamlo::platform::openSqlitePreferenceStore(dir)->setString(
        "doc", tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(tasks, 11)));
    _exit(0);
  } else {
    waitpid(seeder, nullptr, 0);
  }
  double cpuMs = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
      const auto start = std::chrono::steady_clock::now();
      auto store = tamlo::platform::openSqlitePreferenceStore(dir);
      auto reader = store->openStringReader("doc");
      tamlo::TodoNodePtr root = reader ? tamlo::readTreeDocumentStreaming(
                                             [&reader](char* out, size_t n) { return reader->read(out, n); })
                                       : nullptr;
      double took[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), -1};
      rusage use{};
      getrusage(RUSAGE_SELF, &use);
      took[1] = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
      if (!root) took[0] = -1;
      (void)!write(fds[1], took, sizeof took);
      _exit(0);
    }
    close(fds[1]);
    double took[2] = {-1, 0};
    (void)!read(fds[0], took, sizeof took);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (took[0] < 0) return state.SkipWithError("the tree did not load");
    state.SetIterationTime(took[0]);
    cpuMs += took[1] * 1000;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  removeFolder(dir);
}

BENCHMARK(BM_LoadStoredTreeFreshProcess)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
