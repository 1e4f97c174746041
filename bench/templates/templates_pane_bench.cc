// The list screen with N templates (default 1 000): the first switch to the
// templates pane, a scroll step, a removal and its undo, each timed to the
// painted frame, and the process's CPU over a still second on the pane.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_bench_setup.h"
#include "list/todo_list_page.h"
#include "pane_frames.h"
#include "platform/preference_store.h"
#include "templates/template_service.h"
#include "templates_pane/templates_pane_widget.h"
#include "widgets/rules/page_axis.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  tamlo::bench::AppBenchSetup setup("org.tamlo.templatesbench");
  const tamlo::ListDependencies deps = setup.deps();
  auto prefs = tamlo::platform::makeInMemoryPreferenceStore();
  tamlo::templates::TemplateService templates(*prefs, nullptr, setup.clock);
  templates.load(std::string("me"));
  for (int i = 0; i < count; ++i) {
    auto t = tamlo::TodoNode::make("t" + std::to_string(i), "Template " + std::to_string(i), true,
                                   {.themeIndex = i % 18});
    t->children = {tamlo::TodoNode::make("s" + std::to_string(i), "Step", false)};
    templates.root()->children.push_back(t);
  }
  auto root = tamlo::makeEmptyRoot();
  root->children = {tamlo::TodoNode::make("inbox", "Inbox", true)};

  Gtk::Window window;
  auto* page = tamlo::bench::listScreenIn(window, root, setup.clock, deps);
  auto* pane = tamlo::templates_pane::attachTemplatesPane(
      *page, templates, [] {}, deps);
  window.show_all();
  tamlo::bench::PaneFrames frames(window);

  const double idleList = tamlo::bench::PaneFrames::idleCpuPercent();
  const double first = frames.msToNextFrame([&] { page->animateAxisTo(tamlo::PageAxis::kTemplates); });
  const double slide =
      frames.worstFrameUntil([&] { return page->revealOf(tamlo::PageAxis::kTemplates) >= 1.0; });
  tamlo::bench::PaneFrames::settle();
  // The floor: a frame that redraws the whole window with nothing changed.
  double floor = 0;
  for (int i = 0; i < 5; ++i) floor = std::max(floor, frames.msToNextFrame([&] { window.queue_draw(); }));
  const double idlePane = tamlo::bench::PaneFrames::idleCpuPercent();

  // Down steps the highlight and scrolls the rows after it past the view.
  double scrollWorst = 0;
  for (int i = 0; i < 30; ++i) {
    scrollWorst = std::max(scrollWorst, frames.msToNextFrame([&] {
      pane->state().handleKey({tamlo::ListKey::down, false, false});
    }));
  }
  tamlo::bench::PaneFrames::settle();
  const auto victim = pane->state().visibleItems()[5];
  const double remove = frames.msToNextFrame([&] { pane->state().remove(victim); });
  tamlo::bench::PaneFrames::settle();
  const double undo = frames.msToNextFrame([&] { pane->state().tryEscUndo(); });
  tamlo::bench::PaneFrames::settle();
  const double idleAfter = tamlo::bench::PaneFrames::idleCpuPercent();

  std::printf("templates %d\n", count);
  std::printf("idle CPU on the list pane: %.1f %%\n", idleList);
  std::printf("a whole-window redraw with no change: slowest frame after %.1f ms\n", floor);
  std::printf("switch: first frame after %.1f ms, longest frame gap of the slide %.1f ms\n", first, slide);
  std::printf("idle CPU on the templates pane: %.1f %% (after the actions %.1f %%)\n", idlePane, idleAfter);
  std::printf("key step (highlight moves, rows follow): slowest frame after %.1f ms\n", scrollWorst);
  std::printf("remove: frame after %.1f ms; undo: frame after %.1f ms\n", remove, undo);
  std::printf("row widgets: %zu\n", pane->shownRows().size());
  return 0;
}
