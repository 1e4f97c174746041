// Opens a list of N tasks (default 10 000), presses the first row's drag
// handle with xdotool and holds the pointer at the bottom of the view for a
// few seconds, so the row rides along while the list auto-scrolls, then drops
// it. Prints, for the frames of the drag, the interval between frame-clock
// frames and the work of the frame (update phase to the end of paint), and
// how far the list scrolled. Needs an X display (Xvfb) and xdotool.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_bench_setup.h"
#include "frame_stats.h"
#include "list/todo_list_page.h"

namespace {

// Searches depth-first and returns the first visible widget whose name matches exactly. A hidden
// match is skipped, but its children are still searched.
Gtk::Widget* findNamed(Gtk::Widget& w, const std::string& name) {
  if (w.get_name() == name && w.get_visible()) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments are the row count and the hold time in seconds. A count of 0 leaves no
  // "Task number 0" row, so the run ends at the missing handle.
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const double holdSeconds = argc > 2 ? std::atof(argv[2]) : 4;
  tamlo::bench::AppBenchSetup setup("org.tamlo.listdragbench");

  auto root = tamlo::makeEmptyRoot();
  for (int i = 0; i < count; ++i) {
    auto node = tamlo::TodoNode::make("t" + std::to_string(i), "Task number " + std::to_string(i), false);
    // Every seventh task gets a due time i hours after a fixed base. For example, i = 14 adds
    // 50,400,000 ms.
    if (i % 7 == 0) node->dueAt = 1'700'000'000'000 + int64_t{i} * 3'600'000;
    root->children.push_back(node);
    root->globalOrder.push_back(node->id);
  }

  Gtk::Window window;
  window.set_default_size(1280, 800);
  // Placed at the screen origin; the xdotool coordinates are computed from the window's origin
  // below.
  window.move(0, 0);
  window.show();
  // Non-blocking turns let the bare window map and paint before the page is added.
  for (int i = 0; i < 200; ++i) gtk_main_iteration_do(false);
  tamlo::TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  // Managed, so the window owns the page once it is added.
  auto* page = Gtk::make_managed<tamlo::TodoListPage>(options, setup.deps());
  window.add(*page);
  page->show();
  Gtk::Widget* handle = nullptr;
  // Waits at most 2000 non-blocking turns for the first row's handle, which is looked up by its
  // name.
  for (int i = 0; i < 2000 && !handle; ++i) {
    gtk_main_iteration_do(false);
    handle = findNamed(window, "tamlo-row-drag-Task number 0");
  }
  if (!handle) {
    std::fprintf(stderr, "no drag handle found\n");
    return 1;
  }
  for (int i = 0; i < 100; ++i) gtk_main_iteration_do(false);

  // The rows are bound before the page has its width: wait for the handle at the right.
  int ox = 0, oy = 0, hx = 0, hy = 0;
  // The handle is looked up again every turn, because the row may be rebound. After 5000 turns the
  // last coordinates found are used, even if they are still in the left half.
  for (int i = 0; i < 5000 && hx < window.get_allocated_width() / 2; ++i) {
    gtk_main_iteration_do(false);
    handle = findNamed(window, "tamlo-row-drag-Task number 0");
    if (handle)
      handle->translate_coordinates(window, handle->get_allocated_width() / 2,
                                    handle->get_allocated_height() / 2, hx, hy);
  }
  // Turns window-relative coordinates into root coordinates for xdotool.
  window.get_window()->get_origin(ox, oy);
  const int x = ox + hx, y = oy + hy;
  // A point 4 px above the window's bottom edge.
  const int bottom = oy + window.get_allocated_height() - 4;
  std::fprintf(stderr, "handle at %d,%d, holding at %d\n", x, y, bottom);
  char hold[32];
  std::snprintf(hold, sizeof hold, "%.2f", holdSeconds);
  // Runs asynchronously so this process keeps pumping its loop. The script presses at the handle,
  // moves 40 px down, jumps to the bottom, holds there, then releases.
  Glib::spawn_async("",
                    std::vector<std::string>{"xdotool",
                                             "mousemove",
                                             std::to_string(x),
                                             std::to_string(y),
                                             "sleep",
                                             "0.1",
                                             "mousedown",
                                             "1",
                                             "sleep",
                                             "0.1",
                                             "mousemove",
                                             std::to_string(x),
                                             std::to_string(y + 40),
                                             "sleep",
                                             "0.05",
                                             "mousemove",
                                             std::to_string(x),
                                             std::to_string(bottom),
                                             "sleep",
                                             hold,
                                             "mouseup",
                                             "1"},
                    Glib::SPAWN_SEARCH_PATH);

  auto* gclock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  // seen means at least one frame painted during the drag. over means a frame after that found the
  // drag ended.
  struct Ctx {
    tamlo::TodoListPage* page = nullptr;
    gint64 updateStart = 0, lastFrameTime = 0;
    bool seen = false, over = false;
    std::vector<double> intervals, work;
  } ctx;
  ctx.page = page;
  // Marks the start of each frame's update phase, so the work measurement runs from here to the
  // end of paint.
  g_signal_connect(gclock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     static_cast<Ctx*>(data)->updateStart = g_get_monotonic_time();
                   }),
                   &ctx);
  g_signal_connect(gclock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
                     auto* x = static_cast<Ctx*>(data);
                     const bool dragging = x->page->state().reorderDragActive();
                     if (!dragging) {
                       // Before the drag starts, seen is false, so over stays false and the wait
                       // continues.
                       x->over = x->seen;
                       return;
                     }
                     x->seen = true;
                     const gint64 frameTime = gdk_frame_clock_get_frame_time(c);
                     // The first drag frame has no earlier time and adds no interval, which is why
                     // the frame count printed is intervals plus one.
                     if (x->lastFrameTime) x->intervals.push_back((frameTime - x->lastFrameTime) / 1000.0);
                     x->lastFrameTime = frameTime;
                     if (x->updateStart)
                       x->work.push_back((g_get_monotonic_time() - x->updateStart) / 1000.0);
                   }),
                   &ctx);
  // The hold time plus 10 s. For example, a hold of 4 gives a 14 s limit.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>((holdSeconds + 10) * 1e6);
  while (!ctx.over && g_get_monotonic_time() < deadline) gtk_main_iteration();
  if (!ctx.seen) {
    std::fprintf(stderr, "the drag never started\n");
    return 1;
  }
  const auto iv = tamlo::bench::frameStats(ctx.intervals);
  const auto wk = tamlo::bench::frameStats(ctx.work);
  const auto& children = root->children;
  // The dropped row's index among the root's children. If t0 is not found, the index equals the
  // number of children.
  const auto moved = std::find_if(children.begin(), children.end(), [](auto& n) { return n->id == "t0"; });
  std::printf("rows %d, drag of %zu frames, scrolled to %.0f px, row dropped at index %ld\n", count,
              ctx.intervals.size() + 1, page->verticalAdjustment()->get_value(),
              static_cast<long>(moved - children.begin()));
  std::printf("frame interval ms: mean %.2f p50 %.2f p99 %.2f max %.2f\n", iv.mean, iv.p50, iv.p99, iv.max);
  std::printf("frame work ms:     mean %.2f p50 %.2f p99 %.2f max %.2f\n", wk.mean, wk.p50, wk.p99, wk.max);
  return 0;
}
