// What one build of the tasks pane computes: collection over the whole tree,
// filters, sort (and, in the rank mode, the order's normalisation), then the
// search split into open and done rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "tasks_pane/tasks_pane_state.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/list_dependencies.h"

namespace tamlo {
namespace {

constexpr int kTopLists = 500;
constexpr int kSubLists = 4;
constexpr int kTasksPerList = 39;  // 2 500 lists and 97 500 tasks: 100 000 nodes
constexpr int kOpenTasks = 50000;

// A tree of 100 000 nodes of which 50 000 are open tasks, with due times,
// favourites and titles spread over them.
TodoNodePtr makeTree() {
  auto root = makeEmptyRoot();
  int n = 0;
  auto fill = [&n](TodoNode& list) {
    for (int t = 0; t < kTasksPerList; ++t, ++n) {
      TodoNodeFields f;
      f.isDone = n >= kOpenTasks;
      f.isFavorite = n % 7 == 0;
      if (n % 3 != 0) f.dueAt = 1'700'000'000'000 + int64_t{(n * 7919) % 100000} * 60'000;
      list.children.push_back(TodoNode::make("t" + std::to_string(n),
                                             "Task " + std::to_string((n * 31) % 9973), false, std::move(f)));
    }
  };
  for (int l = 0; l < kTopLists; ++l) {
    auto top = TodoNode::make("l" + std::to_string(l), "List " + std::to_string(l), true, {.themeIndex = l});
    for (int s = 0; s < kSubLists; ++s) {
      auto sub = TodoNode::make("l" + std::to_string(l) + "." + std::to_string(s), "Sub " + std::to_string(s),
                                true, {.themeIndex = l + s});
      fill(*sub);
      top->children.push_back(sub);
    }
    fill(*top);
    root->children.push_back(top);
  }
  return root;
}

struct Fixture {
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  TodoNodePtr root = makeTree();
  TasksPaneState state{{.root = root}, ListDependencies{settings, teams, clock, themeState, {}}};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One build in each sort mode: collection, filters, sort, search split.
void BM_BuildPerSortMode(benchmark::State& bench) {
  auto& f = fixture();
  f.state.sortMode = static_cast<TasksSortMode>(bench.range(0));
  f.state.searchQuery.clear();
  size_t open = 0;
  for (auto _ : bench) {
    const auto view = f.state.view();
    open = view.open.size();
    benchmark::DoNotOptimize(open);
  }
  bench.counters["open"] = static_cast<double>(open);
}
BENCHMARK(BM_BuildPerSortMode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Typing one more letter of a search in the rank mode.
void BM_BuildWithSearchLetter(benchmark::State& bench) {
  auto& f = fixture();
  f.state.sortMode = TasksSortMode::globalRank;
  f.state.searchQuery = "task 12";
  for (auto _ : bench) benchmark::DoNotOptimize(f.state.view().open.size());
  f.state.searchQuery.clear();
}
BENCHMARK(BM_BuildWithSearchLetter)->Unit(benchmark::kMillisecond);

// One Down key in the rank mode, as the pane spends it: the state's step and,
// where the step asks for a rebuild, the build the widget then runs.
void BM_HighlightStep(benchmark::State& bench) {
  auto& f = fixture();
  f.state.sortMode = TasksSortMode::globalRank;
  f.state.searchQuery.clear();
  f.state.highlightedId.reset();
  bool rebuild = true;
  f.state.onStateChanged = [&rebuild] { rebuild = true; };
  f.state.onHighlightChanged = [] {};  // the widget binds the rows in view again
  for (auto _ : bench) {
    if (rebuild) benchmark::DoNotOptimize(f.state.view().open.size());
    rebuild = false;
    f.state.handleKey({ListKey::down, false, false, false});
  }
  f.state.onStateChanged = nullptr;
  f.state.onHighlightChanged = nullptr;
  f.state.highlightedId.reset();
}
BENCHMARK(BM_HighlightStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamlo
