// What completing one task costs the main loop, and whether anything stalls it
// in the seconds after: the root page over a real SQLite store with N tasks in
// a window, one task completed through the list's change road, and every gap
// of a 1 ms heartbeat in which the main thread worked more than 4 ms (its own
// CPU time, so that a busy machine's preemption does not count) reported with
// its time after the completion.
//   completion_stall_bench [SIZE...]   (needs DISPLAY)
//   completion_stall_bench --twins RUNS [SIZE...]
// The second form runs each size RUNS times with one edit saved before the
// measured one (its text kept, as for every edit after a session's first)
// and as many times with the measured edit the first of the session (the
// text read at the start matched against its file while the loop was idle),
// the two taking turns, and prints the medians of both.
#include <glib.h>
#include <gtkmm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/root_page.h"
#include "app/root_page_state.h"
#include "list/todo_list_page.h"
#include "notifications/notification_service.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "widgets/app_shell.h"

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Heartbeat {
  gint64 last = 0;
  double lastCpu = 0;
  gint64 origin = 0;
  std::vector<std::pair<double, double>> stalls;  // (ms after origin, gap ms)
  const tamlo::RootPageState* state = nullptr;
  double handedOverMs = -1;  // when the save's last slice was written
  double landedMs = -1;      // when the document was in the database
  tamlo::platform::PreferenceStore* store = nullptr;
};

// The writer takes keys in order: a marker queued after the document lands
// after it.
void awaitLanding(Heartbeat& b) {
  b.store->setPiecesInBackground(
      "zz.bench.landed", {std::make_shared<const std::string>("x")},
      [&b](bool, auto) { b.landedMs = (g_get_monotonic_time() - b.origin) / 1000.0; });
}

void runMainLoopFor(double ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms * 1000);
  guint wake = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
}

struct Outcome {
  double blockedMs, encodedMs, landedMs;
};

// Runs the loop until the save of the last edit is in the database.
void awaitSaved(tamlo::RootPageState& state, tamlo::platform::PreferenceStore& store) {
  while (state.saveEncoding()) g_main_context_iteration(nullptr, TRUE);
  bool landed = false;
  store.setPiecesInBackground("zz.bench.landed", {std::make_shared<const std::string>("x")},
                              [&landed](bool, auto) { landed = true; });
  while (!landed) g_main_context_iteration(nullptr, TRUE);
}

Outcome measure(size_t n, bool first) {
  char* made = g_dir_make_tmp("tamlo-stall-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  std::shared_ptr<tamlo::platform::PreferenceStore> store = tamlo::platform::openSqlitePreferenceStore(dir);
  // Where the app's own saves keep it.
  bool seeded = false;
  store->setPiecesInBackground("quarn.root.v3",
                               {std::make_shared<const std::string>(
                                   tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(n, 11)))},
                               [&seeded](bool, auto) { seeded = true; });
  while (!seeded) g_main_context_iteration(nullptr, TRUE);

  tamlo::platform::SystemClock clock;
  tamlo::CachedTeamService teams(store);
  tamlo::SettingsService settings(store, teams);
  tamlo::theme::ThemeState themeState(settings);
  tamlo::InactiveNotificationService notifications;
  auto state = std::make_shared<tamlo::RootPageState>(store, clock, teams, notifications);
  Gtk::Window window;
  window.set_default_size(1280, 800);
  auto* shell = Gtk::make_managed<tamlo::widgets::AppShell>(clock);
  auto* page = Gtk::make_managed<tamlo::RootPage>(
      state, tamlo::RootPageDependencies{.list = {settings, teams, clock, themeState, {}}});
  shell->navigator().push(page);
  window.add(*shell);
  window.show_all();
  state->loadLocal(std::nullopt);
  runMainLoopFor(1500);

  tamlo::TodoListPage* list = page->listPage();
  std::vector<tamlo::TodoNodePtr> open;
  for (const auto& child : state->root()->children)
    if (!child->isDone) open.push_back(child);
  if (!list || open.size() < 2) {
    std::fprintf(stderr, "no list or too few open tasks\n");
    std::exit(1);
  }
  if (!first) {
    list->state().toggle(open.front());
    awaitSaved(*state, *store);
    runMainLoopFor(500);
  }
  tamlo::TodoNodePtr task = open.back();
  Heartbeat beat;
  const gint64 t0 = g_get_monotonic_time();
  list->state().toggle(task);
  const double blockedMs = (g_get_monotonic_time() - t0) / 1000.0;
  beat.origin = t0;
  beat.state = state.get();
  beat.store = store.get();
  beat.last = g_get_monotonic_time();
  beat.lastCpu = threadCpuMs();
  guint source = g_timeout_add_full(
      G_PRIORITY_HIGH, 1,
      [](gpointer data) -> gboolean {
        auto* b = static_cast<Heartbeat*>(data);
        const gint64 now = g_get_monotonic_time();
        const double cpu = threadCpuMs();
        const double worked = cpu - b->lastCpu;
        if (worked > 4) b->stalls.emplace_back((b->last - b->origin) / 1000.0, worked);
        if (b->handedOverMs < 0 && !b->state->saveEncoding()) {
          b->handedOverMs = (now - b->origin) / 1000.0;
          awaitLanding(*b);
        }
        b->last = now;
        b->lastCpu = cpu;
        return G_SOURCE_CONTINUE;
      },
      &beat, nullptr);
  runMainLoopFor(5000);
  g_source_remove(source);

  std::printf("| %zu%s | %.1f ms | %.0f ms | %.0f ms |", n, first ? " (first edit)" : "", blockedMs,
              beat.handedOverMs, beat.landedMs);
  if (beat.stalls.empty()) std::printf(" none |");
  for (const auto& [at, gap] : beat.stalls) std::printf(" %.1f ms at +%.0f ms;", gap, at);
  std::printf("\n");
  std::fflush(stdout);
  window.remove();
  std::filesystem::remove_all(dir);
  return {blockedMs, beat.handedOverMs, beat.landedMs};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void printMedians(size_t n, const char* how, const std::vector<Outcome>& runs) {
  std::vector<double> blocked, encoded, landed;
  for (const Outcome& o : runs) {
    blocked.push_back(o.blockedMs);
    encoded.push_back(o.encodedMs);
    landed.push_back(o.landedMs);
  }
  std::printf("| %zu | %s | %.1f ms | %.0f ms | %.0f ms (%.0f–%.0f) |\n", n, how, median(blocked),
              median(encoded), median(landed), *std::min_element(landed.begin(), landed.end()),
              *std::max_element(landed.begin(), landed.end()));
}

}  // namespace

// Each run in a process of its own, forked before GTK is touched: runs in one
// process inherit the earlier runs' heap and the toolkit's caches, and a run
// after a few large trees showed a turn several times as long as the first.
Outcome measureApart(size_t n, bool first) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto app = Gtk::Application::create("org.tamlo.stallbench", Gio::APPLICATION_NON_UNIQUE);
    app->register_application();
    const Outcome o = measure(n, first);
    const bool sent = write(fds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    std::fflush(stdout);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Outcome o{-1, -1, -1};
  const bool got = read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run of %zu tasks failed\n", n);
    std::exit(1);
  }
  return o;
}

int main(int argc, char** argv) {
  int twins = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--twins") == 0) {
    twins = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::vector<size_t> sizes;
  for (int i = first; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {1771, 10000, 100000};
  std::printf(
      "| tasks | completion blocks the loop | save encoded by | landed by | main-loop work above 4 ms in the "
      "next 5 s |\n|---|---|---|---|---|\n");
  if (twins == 0) {
    for (size_t n : sizes) measureApart(n, false);
    return 0;
  }
  std::vector<std::pair<size_t, std::vector<Outcome>[2]>> results(sizes.size());
  for (int run = 0; run < twins; ++run) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      results[i].first = sizes[i];
      // Each twin goes first every other run.
      for (int k = 0; k < 2; ++k) {
        const bool first = (run + k) % 2 == 1;
        results[i].second[first ? 1 : 0].push_back(measureApart(sizes[i], first));
      }
    }
  }
  std::printf(
      "\nMedians of %d runs:\n| tasks | save | blocks the loop | encoded by | landed by (min–max) |\n"
      "|---|---|---|---|---|\n",
      twins);
  for (const auto& [n, runs] : results) {
    printMedians(n, "a later edit (text kept)", runs[0]);
    printMedians(n, "the first edit (text matched at the start)", runs[1]);
  }
  return 0;
}
