// Starting and stopping a timer with 100 000 tasks in the tree and 10 000
// entries in the cache, against a backend that answers at once: the whole
// operation then runs on the main loop, so its time bounds how long a start
// or a stop blocks it. Headless.
#include <benchmark/benchmark.h>

#include "memory_time_backend.h"
#include "models/iso_time.h"
#include "platform/preference_store.h"
#include "times/time_tracking_service.h"
#include "times/timer_writes.h"

namespace {

using namespace tamlo;  // NOLINT(build/namespaces)

// The members are declared before service because it is built from them. Member order is
// construction order.
struct World {
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  bench::MemoryTimeBackend backend;
  std::unique_ptr<times::TimerWriteStore> writes = times::makePreferenceTimerWriteStore(*prefs);
  times::TimeTrackingService service{backend, clock, *prefs, *writes};
  TodoNodePtr root = TodoNode::make("root", "", false);
  TodoNodePtr last;

  World() {
    // This builds 1000 lists of 100 tasks, 100 000 tasks in all, with ids t0 to t99999. last ends
    // as t99999, the final task of the final list.
    for (int l = 0; l < 1000; ++l) {
      auto list = TodoNode::make("l" + std::to_string(l), "List " + std::to_string(l), true);
      for (int i = 0; i < 100; ++i) {
        last = TodoNode::make("t" + std::to_string(l * 100 + i), "Task " + std::to_string(i), false);
        list->children.push_back(last);
      }
      root->children.push_back(list);
    }
    const int64_t now = clock.nowMs();
    for (int i = 0; i < 10000; ++i) {
      const std::string id = "e" + std::to_string(i);
      // Entry i spans hour i+2 to hour i+1 before now, so e0 ran from two hours ago to one hour
      // ago. None is in open, so no timer runs at the start.
      backend.rows[id] = {{"id", id},
                          {"user_id", "u1"},
                          {"task_id", "t" + std::to_string(i)},
                          {"task_name", "Task"},
                          {"list_hierarchy", "List 1"},
                          {"started_at", models::formatIsoTimeUtc(now - (i + 2) * int64_t{3600000})},
                          {"stopped_at", models::formatIsoTimeUtc(now - (i + 1) * int64_t{3600000})},
                          {"paused_seconds", 0},
                          {"duration_seconds", 3600}};
    }
    // The entry cache is filled before any timing begins.
    run(service.fetchEntries(std::nullopt, std::nullopt, "u1"));
  }
  template <typename T>
  static void run(platform::Task<T> task) {
    // The loop is iterated without blocking until the task is done, so the time spent is all
    // main-loop work.
    auto done = platform::start(std::move(task));
    while (!done.isDone()) g_main_context_iteration(nullptr, false);
  }
};

void BM_StartTimer(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    // All 200 iterations start on the same task. State carries over from one iteration to the
    // next.
    World::run(w.service.startTimer(w.last, w.root, "u1", std::nullopt, std::nullopt));
  }
}
BENCHMARK(BM_StartTimer)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_StopTimer(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    // Only stopTimer is timed. The start that gives it something to stop runs outside the
    // measurement.
    state.PauseTiming();
    World::run(w.service.startTimer(w.last, w.root, "u1", std::nullopt, std::nullopt));
    state.ResumeTiming();
    World::run(w.service.stopTimer());
  }
}
BENCHMARK(BM_StopTimer)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
