// Opens a list of N tasks (default 10 000) and scrolls it end to end, one
// step per frame. Prints the time from creating the page to its first painted
// frame, and per scrolled frame the interval between frame-clock frames and
// the work of the frame (from the clock's update phase to the end of paint).
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_bench_setup.h"
#include "frame_stats.h"
#include "list/todo_list_page.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const double step = argc > 2 ? std::atof(argv[2]) : 60;  // pixels per frame
  tamlo::bench::AppBenchSetup setup("org.tamlo.listbench");

  auto root = tamlo::makeEmptyRoot();
  for (int i = 0; i < count; ++i) {
    auto node = tamlo::TodoNode::make("t" + std::to_string(i), "Task number " + std::to_string(i), false);
    if (i % 7 == 0) node->dueAt = 1'700'000'000'000 + int64_t{i} * 3'600'000;
    if (i % 11 == 0) node->isDone = true;
    root->children.push_back(node);
  }

  Gtk::Window window;
  window.set_default_size(1280, 800);
  window.show();
  // The window's own first frame (fonts, theme) is not the list's cost.
  for (int i = 0; i < 200; ++i) gtk_main_iteration_do(false);

  const gint64 t0 = g_get_monotonic_time();
  tamlo::TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  auto* page = Gtk::make_managed<tamlo::TodoListPage>(options, setup.deps());
  const gint64 tBuilt = g_get_monotonic_time();
  window.add(*page);
  page->show();
  const gint64 tShown = g_get_monotonic_time();

  auto clock = Glib::wrap(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj())), true);
  gint64 firstFrame = 0;
  gint64 updateStart = 0;
  gint64 lastFrameTime = 0;
  bool scrolling = false;
  bool done = false;
  std::vector<double> intervals, work;
  int frames = 0;

  auto* gclock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  (void)clock;
  g_signal_connect(gclock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     *static_cast<gint64*>(data) = g_get_monotonic_time();
                   }),
                   &updateStart);
  struct Ctx {
    gint64* firstFrame;
    gint64 t0;
    gint64* updateStart;
    gint64* lastFrameTime;
    bool* scrolling;
    std::vector<double>* intervals;
    std::vector<double>* work;
    int* frames;
  } ctx{&firstFrame, t0, &updateStart, &lastFrameTime, &scrolling, &intervals, &work, &frames};
  g_signal_connect(gclock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
                     auto* x = static_cast<Ctx*>(data);
                     const gint64 now = g_get_monotonic_time();
                     if (!*x->firstFrame) *x->firstFrame = now;
                     if (!*x->scrolling) return;
                     const gint64 frameTime = gdk_frame_clock_get_frame_time(c);
                     if (*x->lastFrameTime) x->intervals->push_back((frameTime - *x->lastFrameTime) / 1000.0);
                     *x->lastFrameTime = frameTime;
                     if (*x->updateStart) x->work->push_back((now - *x->updateStart) / 1000.0);
                     ++*x->frames;
                   }),
                   &ctx);

  // Wait for the first frame, let it settle, then scroll one step a frame.
  while (!firstFrame) gtk_main_iteration();
  const double openMs = (firstFrame - t0) / 1000.0;
  std::fprintf(stderr, "first frame after %.1f ms\n", openMs);
  // Where the opening goes: building the page (rows decided, widgets bound),
  // adding it to the window, and the first layout and paint after that.
  auto& state = page->state();
  const gint64 r0 = g_get_monotonic_time();
  const auto sets = state.rowSets();
  const auto rows = state.rows(sets);
  const double rowsMs = (g_get_monotonic_time() - r0) / 1000.0;
  std::printf(
      "opening: page built %.1f ms (row decisions alone %.1f ms for %zu rows), added %.1f ms, "
      "first layout and paint %.1f ms\n",
      (tBuilt - t0) / 1000.0, rowsMs, rows.size(), (tShown - tBuilt) / 1000.0,
      (firstFrame - tShown) / 1000.0);
  for (int i = 0; i < 30; ++i) gtk_main_iteration_do(false);
  auto adj = page->verticalAdjustment();
  scrolling = true;
  page->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double end = adj->get_upper() - adj->get_page_size();
    if (adj->get_value() >= end && end > 0) {
      done = true;
      return false;
    }
    adj->set_value(std::min(end, adj->get_value() + step));
    return true;
  });
  while (!done) gtk_main_iteration();

  const auto iv = tamlo::bench::frameStats(intervals);
  const auto wk = tamlo::bench::frameStats(work);
  std::printf("rows %d, open to first frame: %.1f ms\n", count, openMs);
  std::printf("scroll %.0f px/frame, %d frames, %.0f px\n", step, frames, adj->get_upper());
  std::printf("frame interval ms: mean %.2f p50 %.2f p99 %.2f max %.2f\n", iv.mean, iv.p50, iv.p99, iv.max);
  std::printf("frame work ms:     mean %.2f p50 %.2f p99 %.2f max %.2f\n", wk.mean, wk.p50, wk.p99, wk.max);
  std::printf("bound row widgets at the end: %zu\n", page->boundRowCount());
  return 0;
}
