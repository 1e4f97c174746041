// The list screen over N open tasks (default 10 000) in 100 lists: the time
// from asking for the tasks pane to the first painted frame of the slide, and
// from a sort-mode switch or a search letter to the frame that shows it.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app_bench_setup.h"
#include "list/todo_list_page.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "widgets/rules/page_axis.h"

namespace {

// Monotonic time in microseconds of the latest after-paint of the window's frame clock; zero until
// the first paint.
gint64 lastPaint = 0;

// Runs change, then iterates the loop until a frame was painted after it.
double msToNextFrame(const std::function<void()>& change) {
  const gint64 t0 = g_get_monotonic_time();
  change();
  while (lastPaint < t0) gtk_main_iteration();
  return (lastPaint - t0) / 1000.0;
}

void settle() {
  // Non-blocking iterations let pending layout and frames drain between measurements.
  for (int i = 0; i < 60; ++i) gtk_main_iteration_do(false);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  tamlo::bench::AppBenchSetup setup("org.tamlo.tasksbench");
  const tamlo::ListDependencies deps = setup.deps();

  auto root = tamlo::makeEmptyRoot();
  for (int l = 0; l < 100; ++l) {
    auto list =
        tamlo::TodoNode::make("l" + std::to_string(l), "List " + std::to_string(l), true, {.themeIndex = l});
    // count/100 tasks per list, so a count that is not a multiple of 100 is rounded down.
    for (int i = 0; i < count / 100; ++i) {
      const int n = l * (count / 100) + i;
      auto node =
          tamlo::TodoNode::make("t" + std::to_string(n), "Task " + std::to_string((n * 31) % 9973), false);
      // Only every third task gets a due time.
      if (n % 3 == 0) node->dueAt = 1'700'000'000'000 + int64_t{(n * 7919) % 100000} * 60'000;
      list->children.push_back(node);
    }
    root->children.push_back(list);
  }

  Gtk::Window window;
  window.set_default_size(1280, 800);
  tamlo::TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  auto* page = Gtk::make_managed<tamlo::TodoListPage>(options, deps);
  auto* pane = tamlo::attachTasksPane(*page, {}, deps);
  window.add(*page);
  page->show();
  window.show();
  auto* gclock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  // The lambda captures nothing, so the unary plus turns it into a plain function pointer for the
  // C signal API.
  g_signal_connect(gclock, "after-paint",
                   G_CALLBACK(+[](GdkFrameClock*, gpointer) { lastPaint = g_get_monotonic_time(); }),
                   nullptr);
  while (!lastPaint) gtk_main_iteration();
  settle();

  const double reveal = msToNextFrame([&] { page->animateAxisTo(tamlo::PageAxis::kDue); });
  // Stops as soon as the pane has a highlight or the page reports the due axis.
  while (!pane->state().highlightedId && page->state().pageIndex() != tamlo::PageAxis::kDue)
    gtk_main_iteration();
  settle();
  double sortMax = 0;
  // Six switches, each timed to the frame that shows the new mode.
  for (int i = 0; i < 6; ++i) {
    const double ms = msToNextFrame([&] { pane->state().cycleSortMode(); });
    std::printf("sort mode %d shown after %.1f ms\n", static_cast<int>(pane->state().sortMode), ms);
    sortMax = std::max(sortMax, ms);
    settle();
  }
  const double letter = msToNextFrame([&] { pane->state().setSearchQuery("task 1"); });
  std::printf("open tasks %d\n", count);
  std::printf("reveal: first frame after %.1f ms\n", reveal);
  std::printf("sort switch: slowest frame after %.1f ms\n", sortMax);
  std::printf("search letter: frame after %.1f ms\n", letter);
  std::printf("bound row widgets: %zu\n", pane->boundRowCount());
  return 0;
}
