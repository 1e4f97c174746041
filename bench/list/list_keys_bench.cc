// The list screen's key and search work on 10 000 tasks, without widgets:
// what one key press or one search letter costs before the page redraws
// (the state change and the row decisions the redraw reads).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "list/todo_list_state.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/rules/undo_controller.h"

namespace tamlo {
namespace {

class QuietMessenger : public SnackMessenger {
 public:
  void show(UndoSnackBar) override {}
  void removeAll() override {}
};

struct Fixture {
  explicit Fixture(int tasks) : root(makeEmptyRoot()) {
    for (int i = 0; i < tasks; ++i) {
      auto n = TodoNode::make("t" + std::to_string(i),
                              (i % 3 ? "buy milk " : "call bank ") + std::to_string(i), false);
      n->isDone = i % 11 == 0;
      root->children.push_back(n);
    }
    ListPorts ports;
    ports.messenger = std::make_shared<QuietMessenger>();
    state = std::make_unique<TodoListPageState>(TodoListPageState::Inputs{root, nullptr, true, [] {}},
                                                ListDependencies{settings, teams, *clock, theme, {}},
                                                std::move(ports));
  }
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState theme{settings};
  TodoNodePtr root;
  std::unique_ptr<TodoListPageState> state;
};

constexpr int kTasks = 10000;

// Arrow down and up in turn, each followed by the rows the redraw reads.
void BM_ArrowKey(benchmark::State& bench) {
  Fixture f(kTasks);
  f.state->handleKey({ListKey::down});
  bool down = true;
  for (auto _ : bench) {
    f.state->handleKey({down ? ListKey::down : ListKey::up});
    benchmark::DoNotOptimize(f.state->rowSets());
    down = !down;
  }
}
BENCHMARK(BM_ArrowKey)->Unit(benchmark::kMicrosecond);

// Shift+arrow moves the highlighted task one place down, then back up.
void BM_ShiftArrowMove(benchmark::State& bench) {
  Fixture f(kTasks);
  for (int i = 0; i < 50; ++i) f.state->handleKey({ListKey::down});
  bool down = true;
  for (auto _ : bench) {
    f.state->handleKey({down ? ListKey::down : ListKey::up, true});
    benchmark::DoNotOptimize(f.state->rowSets());
    down = !down;
  }
}
BENCHMARK(BM_ShiftArrowMove)->Unit(benchmark::kMicrosecond);

// Delete on the highlighted task (each run removes one of the 10 000).
void BM_DeleteKey(benchmark::State& bench) {
  Fixture f(kTasks);
  for (auto _ : bench) {
    bench.PauseTiming();
    f.state->handleKey({ListKey::down});
    bench.ResumeTiming();
    f.state->handleKey({ListKey::del});
    benchmark::DoNotOptimize(f.state->rowSets());
  }
  bench.counters["tasksLeft"] = static_cast<double>(f.root->children.size());
}
BENCHMARK(BM_DeleteKey)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One search letter typed, then erased: the filtered rows each time.
void BM_SearchLetter(benchmark::State& bench) {
  Fixture f(kTasks);
  f.state->setSearchQuery("bu");
  bool typed = false;
  for (auto _ : bench) {
    f.state->setSearchQuery(typed ? "bu" : "buy");
    benchmark::DoNotOptimize(f.state->rowSets());
    typed = !typed;
  }
  bench.counters["rows"] = static_cast<double>(f.state->rows().size());
}
BENCHMARK(BM_SearchLetter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamlo
