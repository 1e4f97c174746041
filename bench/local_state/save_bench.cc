// One edit's save as the main loop pays for it: RootPageState::save() on a
// tree of N tasks against the SQLite store in a fresh folder. The write-ahead
// log size after the run is reported beside the document size.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/root_page_state.h"
#include "notifications/notification_service.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"

namespace {

int64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void removeFolder(const std::string& dir) {
  for (const char* name : {"preferences.sqlite3", "preferences.sqlite3-wal", "preferences.sqlite3-shm"})
    g_remove((dir + "/" + name).c_str());
  g_rmdir(dir.c_str());
}

void BM_SaveOneEdit(benchmark::State& state) {
  char* made = g_dir_make_tmp("tamlo-save-bench-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  {
    tamlo::platform::FakeClock clock;
    tamlo::InactiveNotificationService notifications;
    tamlo::CachedTeamService teams{tamlo::platform::makeInMemoryPreferenceStore()};
    auto store = tamlo::platform::openSqlitePreferenceStore(dir);
    tamlo::RootPageState page(store, clock, teams, notifications);
    page.replaceRootFor(tamlo::testing::makeRealisticTree(static_cast<size_t>(state.range(0)), 11),
                        std::nullopt);
    page.saveLocal();
    size_t edits = 0;
    double landedMs = 0;
    for (auto _ : state) {
      // The edit itself: a text change (on the root when it has no tasks).
      const auto start = std::chrono::steady_clock::now();
      auto& root = page.root();
      tamlo::TodoNode& edited = root->children.empty() ? *root : *root->children.front();
      edited.text = "edit " + std::to_string(++edits);
      benchmark::DoNotOptimize(page.save());
      // Untimed: wait until it has landed. The writer takes queued keys in
      // order, so a marker under a later key lands after the document.
      state.PauseTiming();
      bool landed = false;
      store->setStringInBackground("zz.bench.landed", std::make_shared<const std::string>("x"),
                                   [&](bool) { landed = true; });
      while (!landed) g_main_context_iteration(nullptr, TRUE);
      landedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      state.ResumeTiming();
    }
    state.counters["landed_ms"] = landedMs / static_cast<double>(std::max<size_t>(edits, 1));
    const std::string text = *store->getString(page.storageKey());
    state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["wal_MB"] = static_cast<double>(fileSize(dir + "/preferences.sqlite3-wal")) / 1e6;
    state.counters["db_MB"] = static_cast<double>(fileSize(dir + "/preferences.sqlite3")) / 1e6;
  }
  removeFolder(dir);
}

BENCHMARK(BM_SaveOneEdit)
    ->Arg(0)
    ->Arg(1771)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
