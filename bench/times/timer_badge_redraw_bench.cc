// What a running timer costs the main loop: a window with a list of 300 rows
// and the floating badge over it, the timer running on the real clock. The
// loop's busy time (everything outside its poll) is measured over a few
// seconds with the timer running and with no timer; the difference per second
// of display is the timer's cost. Needs an X display (Xvfb is enough).
// Usage: timer_badge_redraw_bench [seconds]
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>

#include "memory_time_backend.h"
#include "platform/preference_store.h"
#include "times/floating_timer_badge_widget.h"
#include "times/time_tracking_service.h"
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

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  auto app = Gtk::Application::create("org.tamlo.timerbench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  systemPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timedPoll);

  platform::SystemClock clock;
  auto prefs = platform::makeInMemoryPreferenceStore();
  bench::MemoryTimeBackend backend;
  times::TimeTrackingService service(backend, clock, *prefs);
  auto task = TodoNode::make("t1", "A task with a fairly long name to ellipsize", false);
  auto root = TodoNode::make("root", "", false);
  root->children.push_back(task);

  Gtk::Window window;
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  window.add(*shell);
  auto* page = Gtk::make_managed<Gtk::Overlay>();
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* rows = Gtk::make_managed<Gtk::ListBox>();
  for (int i = 0; i < 300; ++i) rows->append(*Gtk::make_managed<Gtk::Label>("Row " + std::to_string(i)));
  scroller->add(*rows);
  page->add(*scroller);
  auto* badge =
      Gtk::make_managed<times::FloatingTimerBadge>(clock, times::trackerActions(
                                                              service, [] {}, [](const std::string&) {}));
  page->add_overlay(*badge);
  shell->navigator().push(page);
  window.set_default_size(700, 800);
  window.show_all();
  auto follow = times::followTracker(*badge, service);
  busyMsPerSecond(1.0);  // settle

  const double idle = busyMsPerSecond(seconds);
  auto started = platform::start(service.startTimer(task, root, "u1", std::nullopt, std::nullopt));
  while (!started.isDone()) g_main_context_iteration(nullptr, false);
  busyMsPerSecond(1.0);
  const double running = busyMsPerSecond(seconds);
  auto paused = platform::start(service.pauseTimer());
  while (!paused.isDone()) g_main_context_iteration(nullptr, false);
  busyMsPerSecond(1.0);
  const double pausedCost = busyMsPerSecond(seconds);
  std::printf("main loop busy, ms per second of display over %.0f s:\n", seconds);
  std::printf("  no timer      %6.3f\n  timer running %6.3f (+%.3f)\n  timer paused  %6.3f (+%.3f)\n", idle,
              running, running - idle, pausedCost, pausedCost - idle);
  g_main_context_set_poll_func(nullptr, systemPoll);
  return 0;
}
