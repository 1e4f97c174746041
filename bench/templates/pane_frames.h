// What both pane benchmarks measure: the time from a change to the frame
// that shows it, and the process's CPU share over a still second.
#pragma once

#include <gtkmm.h>

#include <ctime>
#include <functional>

#include "list/todo_list_page.h"
#include "widgets/app_shell.h"

namespace tamlo::bench {

// The list screen over root in a shell filling window (1280 × 800).
inline TodoListPage* listScreenIn(Gtk::Window& window, const TodoNodePtr& root, platform::Clock& clock,
                                  const ListDependencies& deps) {
  window.set_default_size(1280, 800);
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  window.add(*shell);
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  auto* page = Gtk::make_managed<TodoListPage>(options, deps);
  shell->navigator().push(page);
  return page;
}

class PaneFrames {
 public:
  explicit PaneFrames(Gtk::Window& window) {
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       static_cast<PaneFrames*>(self)->lastPaint_ = g_get_monotonic_time();
                     }),
                     this);
    while (!lastPaint_) gtk_main_iteration();
    settle();
  }

  // Runs change, then the loop until a frame was painted after it: the
  // milliseconds from the change to that frame.
  double msToNextFrame(const std::function<void()>& change) {
    const gint64 t0 = g_get_monotonic_time();
    change();
    while (lastPaint_ < t0) gtk_main_iteration();
    return (lastPaint_ - t0) / 1000.0;
  }

  // Runs the loop until done() (at most 5 s); the longest gap between two
  // painted frames meanwhile, in milliseconds.
  double worstFrameUntil(const std::function<bool()>& done) {
    const gint64 start = g_get_monotonic_time();
    gint64 last = start, worst = 0, seen = lastPaint_;
    while (!done() && g_get_monotonic_time() - start < 5'000'000) {
      gtk_main_iteration_do(false);
      if (lastPaint_ != seen) {
        worst = std::max(worst, lastPaint_ - last);
        last = seen = lastPaint_;
      }
    }
    return worst / 1000.0;
  }

  // The share of one core the process takes over a second in which nothing
  // changes (the loop sleeps whenever it has nothing to do).
  static double idleCpuPercent() {
    const double cpu0 = cpuSeconds();
    const gint64 t0 = g_get_monotonic_time();
    bool over = false;
    Glib::signal_timeout().connect_once([&over] { over = true; }, 1000);
    while (!over) gtk_main_iteration();
    return 100.0 * (cpuSeconds() - cpu0) / ((g_get_monotonic_time() - t0) / 1e6);
  }

  static void settle() {
    for (int i = 0; i < 60; ++i) gtk_main_iteration_do(false);
  }

 private:
  static double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  gint64 lastPaint_ = 0;
};

}  // namespace tamlo::bench
