// The list screen's times pane over N time entries (default 10 000) spread
// over three years: the switch to the pane with its read, each period
// change, steps, the sort, and wheel steps down the "All" list, each timed to
// the painted frame, with the longest gap between painted frames until the
// new rows were shown (a frame held up by the main loop shows there).
// Needs an X display (Xvfb is enough).
// Usage: times_pane_frames_bench [entries]
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_bench_setup.h"
#include "list/todo_list_page.h"
#include "memory_time_backend.h"
#include "models/iso_time.h"
#include "pane_frames.h"
#include "platform/preference_store.h"
#include "times/time_tracking_service.h"
#include "times/timer_writes.h"
#include "times_pane/times_pane_widget.h"
#include "widgets/rules/page_axis.h"

namespace {

using namespace tamlo;  // NOLINT(build/namespaces)

struct Step {
  double frame = 0;  // change to the first painted frame
  double shown = 0;  // change to the frame after the new rows were built
  double worst = 0;  // longest gap between painted frames meanwhile
  double turn = 0;   // longest main-loop turn meanwhile (between two polls)
};

// The main loop's turns: the time from one poll's return to the next poll.
GPollFunc systemPoll = nullptr;
gint64 turnStart = 0, longestTurn = 0;

gint timedPoll(GPollFD* fds, guint n, gint timeout) {
  const gint64 t0 = g_get_monotonic_time();
  if (turnStart) longestTurn = std::max(longestTurn, t0 - turnStart);
  const gint r = systemPoll(fds, n, timeout);
  turnStart = g_get_monotonic_time();
  return r;
}

// Runs change, then the loop until the pane's state is settled and one more
// frame was painted.
Step timed(bench::PaneFrames& frames, times_pane::TimesPaneWidget& pane,
           const std::function<void()>& change) {
  Step s;
  const gint64 t0 = g_get_monotonic_time();
  longestTurn = 0;
  turnStart = t0;
  s.frame = frames.msToNextFrame(change);
  s.worst = std::max(s.frame, frames.worstFrameUntil([&] { return !pane.state().loading(); }));
  s.worst = std::max(s.worst, frames.msToNextFrame([] {}));
  s.shown = (g_get_monotonic_time() - t0) / 1000.0;
  s.turn = longestTurn / 1000.0;
  return s;
}

void print(const char* what, const Step& s) {
  std::fflush(stdout);
  std::printf(
      "%-32s first frame %5.1f ms, longest frame gap %5.1f ms, longest turn %5.1f ms, rows shown after %5.1f "
      "ms\n",
      what, s.frame, s.worst, s.turn, s.shown);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  bench::AppBenchSetup setup("org.tamlo.timespanebench");
  const ListDependencies deps = setup.deps();
  auto prefs = platform::makeInMemoryPreferenceStore();
  auto writes = times::makePreferenceTimerWriteStore(*prefs);
  bench::MemoryTimeBackend backend;
  times::TimeTrackingService service(backend, setup.clock, *prefs, *writes);
  // Three years back from now, newest every few hours, on 40 tasks in 8 lists.
  const int64_t now = setup.clock.nowMs();
  const int64_t span = int64_t{3} * 365 * 86'400'000;
  for (int i = 0; i < count; ++i) {
    const std::string id = "e" + std::to_string(i);
    const int64_t start = now - 3'600'000 - span / count * i;
    backend.rows[id] = {{"id", id},
                        {"user_id", "u1"},
                        {"task_id", "t" + std::to_string(i % 40)},
                        {"task_name", "Task " + std::to_string(i % 40)},
                        {"list_id", "l" + std::to_string(i % 8)},
                        {"list_hierarchy", "Work \u203A List " + std::to_string(i % 8)},
                        {"started_at", models::formatIsoTimeUtc(start)},
                        {"stopped_at", models::formatIsoTimeUtc(start + 1'800'000)},
                        {"paused_seconds", 0},
                        {"duration_seconds", 1800},
                        {"billable", i % 2 == 0}};
  }
  auto root = makeEmptyRoot();
  root->children = {TodoNode::make("inbox", "Inbox", true)};

  Gtk::Window window;
  auto* page = bench::listScreenIn(window, root, setup.clock, deps);
  times_pane::TimesPaneWidget::Options options;
  options.service = &service;
  options.userId = [] { return std::optional<std::string>("u1"); };
  auto* pane = times_pane::attachTimesPane(*page, options, deps);
  window.show_all();
  bench::PaneFrames frames(window);
  systemPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timedPoll);

  double floor = 0;
  longestTurn = 0;
  turnStart = g_get_monotonic_time();
  for (int i = 0; i < 5; ++i) floor = std::max(floor, frames.msToNextFrame([&] { window.queue_draw(); }));
  const double floorTurn = longestTurn / 1000.0;
  std::printf("time entries %d\n", count);
  std::printf("a whole-window redraw with no change: slowest frame after %.1f ms, longest turn %.1f ms\n",
              floor, floorTurn);

  print("switch to the pane (reads all)",
        timed(frames, *pane, [&] { page->animateAxisTo(PageAxis::kTimes); }));
  frames.worstFrameUntil([&] { return page->revealOf(PageAxis::kTimes) >= 1.0; });
  bench::PaneFrames::settle();
  print("read again (pane shown)", timed(frames, *pane, [&] { pane->state().load().detach("bench"); }));
  // week → month → year → all → calendar → day → week
  const char* periods[] = {"period: month",    "period: year", "period: all",
                           "period: calendar", "period: day",  "period: week"};
  for (const char* what : periods) {
    print(what, timed(frames, *pane, [&] { pane->state().cycleFilter(); }));
    if (std::string(what) == "period: year") {
      print("step back a year", timed(frames, *pane, [&] { pane->state().shift(-1); }));
      print("step forward a year", timed(frames, *pane, [&] { pane->state().shift(1); }));
    }
    if (std::string(what) == "period: all") {
      print("sort oldest first (all)", timed(frames, *pane, [&] { pane->state().flipSort(); }));
      print("sort newest first (all)", timed(frames, *pane, [&] { pane->state().flipSort(); }));
      // Wheel notches as GTK scrolls one: the page's size to the power 2/3.
      auto adj = pane->listScroll();
      double worst = 0;
      size_t mostRows = 0;
      longestTurn = 0;
      turnStart = g_get_monotonic_time();
      const int notches = 300;
      for (int n = 0; n < notches && adj; ++n) {
        const double step = std::pow(adj->get_page_size(), 2.0 / 3.0);
        worst = std::max(worst, frames.msToNextFrame([&] { adj->set_value(adj->get_value() + step); }));
        mostRows = std::max(mostRows, pane->builtRows());
      }
      std::printf(
          "%-32s slowest frame after %.1f ms over %d notches, longest turn %.1f ms, at most %zu row "
          "widgets\n",
          "wheel steps down \"All\"", worst, notches, longestTurn / 1000.0, mostRows);
      double far = frames.msToNextFrame([&] { adj->set_value(adj->get_upper() / 2); });
      std::printf("%-34s frame after %.1f ms\n", "jump to the middle of \"All\"", far);
    }
  }
  return 0;
}
