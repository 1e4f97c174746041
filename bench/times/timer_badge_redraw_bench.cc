// What a running timer costs the main loop: the list screen with 300 tasks,
// the running one among them, and the floating badge over it, the timer
// running on the real clock. The loop's busy time (everything outside its
// poll) is measured over a few seconds with the timer running and with no
// timer; the difference per second of display is the timer's cost. The draws
// each kind of widget makes per second show what the tick redraws. Needs an
// X display (Xvfb is enough).
// Usage: timer_badge_redraw_bench [seconds] [tasks]
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app_bench_setup.h"
#include "list/todo_list_page.h"
#include "memory_time_backend.h"
#include "platform/preference_store.h"
#include "times/floating_timer_badge_widget.h"
#include "times/time_tracking_service.h"
#include "times/timer_writes.h"
#include "widgets/app_shell.h"

namespace {

using namespace tamlo;  // NOLINT(build/namespaces)

gint64 pollUs = 0;
GPollFunc systemPoll = nullptr;

gint timedPoll(GPollFD* fds, guint n, gint timeout) {
  const gint64 t0 = g_get_monotonic_time();
  const gint r = systemPoll(fds, n, timeout);
  pollUs += g_get_monotonic_time() - t0;
  return r;
}

// Busy milliseconds per second of running the loop for seconds.
double busyMsPerSecond(double seconds) {
  pollUs = 0;
  const gint64 t0 = g_get_monotonic_time();
  const gint64 end = t0 + static_cast<gint64>(seconds * 1e6);
  // Wakes the loop at the end when nothing else does.
  g_timeout_add(
      static_cast<guint>(seconds * 1000) + 1, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, true);
  const double wallUs = static_cast<double>(g_get_monotonic_time() - t0);
  return (wallUs - static_cast<double>(pollUs)) / 1000.0 / (wallUs / 1e6);
}

// Draws per kind of widget (its type and name; the list's rows as one kind),
// counted from every widget under the window.
std::map<std::string, int> draws;

std::string kindOf(Gtk::Widget& widget) {
  std::string name = widget.get_name();
  for (const char* row : {"tamlo-row-title-", "tamlo-row-"}) {
    if (name.rfind(row, 0) == 0) {
      name = std::string(row) + "*";
      break;
    }
  }
  const std::string type = G_OBJECT_TYPE_NAME(widget.gobj());
  return name == type ? type : type + "#" + name;
}

void countDraws(Gtk::Widget& widget) {
  widget.signal_draw().connect(
      [kind = kindOf(widget)](const Cairo::RefPtr<Cairo::Context>&) {
        ++draws[kind];
        return false;
      },
      false);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) countDraws(*child);
  }
}

void printDraws(const char* phase, double seconds) {
  std::printf("  draws per second, %s:", phase);
  if (draws.empty()) std::printf(" none");
  for (const auto& [kind, n] : draws) std::printf(" %s %.1f", kind.c_str(), n / seconds);
  std::printf("\n");
  draws.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  bench::AppBenchSetup setup("org.tamlo.timerbench");
  systemPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timedPoll);

  auto prefs = platform::makeInMemoryPreferenceStore();
  bench::MemoryTimeBackend backend;
  auto writes = times::makePreferenceTimerWriteStore(*prefs);
  times::TimeTrackingService service(backend, setup.clock, *prefs, *writes);
  auto root = makeEmptyRoot();
  const int tasks = argc > 2 ? std::atoi(argv[2]) : 300;
  for (int i = 0; i < tasks; ++i)
    root->children.push_back(
        TodoNode::make("t" + std::to_string(i), "Task number " + std::to_string(i), false));
  // The timed task sits under the badge's end of the window.
  auto task = root->children[std::min(8, tasks - 1)];
  task->text = "A task with a fairly long name to ellipsize";

  Gtk::Window window;
  auto* shell = Gtk::make_managed<widgets::AppShell>(setup.clock);
  window.add(*shell);
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  options.ports.timer.tracker = &service;
  auto* page = Gtk::make_managed<TodoListPage>(options, setup.deps());
  ListSession session;
  session.signedIn = session.profileLoaded = true;
  session.userId = "u1";
  page->setSession(session);
  auto* badge = Gtk::make_managed<times::FloatingTimerBadge>(setup.clock,
                                                             times::trackerActions(
                                                                 service, [] {}, [](const std::string&) {}));
  page->addOverlay(*badge);
  shell->navigator().push(page);
  window.set_default_size(700, 800);
  window.show_all();
  auto follow = times::followTracker(*badge, service);
  busyMsPerSecond(1.0);  // settle
  countDraws(window);
  draws.clear();

  const double idle = busyMsPerSecond(seconds);
  printDraws("no timer", seconds);
  auto started = platform::start(service.startTimer(task, root, "u1", std::nullopt, std::nullopt));
  while (!started.isDone()) g_main_context_iteration(nullptr, false);
  busyMsPerSecond(1.0);
  draws.clear();
  const double running = busyMsPerSecond(seconds);
  printDraws("running", seconds);
  auto paused = platform::start(service.pauseTimer());
  while (!paused.isDone()) g_main_context_iteration(nullptr, false);
  busyMsPerSecond(1.0);
  draws.clear();
  const double pausedCost = busyMsPerSecond(seconds);
  printDraws("paused", seconds);
  std::printf("main loop busy, ms per second of display over %.0f s:\n", seconds);
  std::printf("  no timer      %6.3f\n  timer running %6.3f (+%.3f)\n  timer paused  %6.3f (+%.3f)\n", idle,
              running, running - idle, pausedCost, pausedCost - idle);
  g_main_context_set_poll_func(nullptr, systemPoll);
  return 0;
}
