// The list screen with N trashed tasks (default 5 000): the first switch to
// the trash pane, a scroll step, a key step and a restore, each timed to the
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
#include "templates/trash_pane_widget.h"
#include "widgets/rules/page_axis.h"

namespace {

// Sends one key press to the pane as the window would.
void press(Gtk::Widget& to, guint keyval) {
  // The key event is built by hand and passed straight to the widget with gtk_widget_event, so it
  // skips the window's own event dispatch and reaches the pane's handlers within this call.
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference on the event's window, so the window is referenced here to
  // balance it.
  e->key.window = GDK_WINDOW(g_object_ref(to.get_window()->gobj()));
  e->key.keyval = keyval;
  e->key.send_event = TRUE;
  // The default seat's keyboard is set as the device, so handlers that ask for the event's device
  // get a keyboard.
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(to.gobj()), e);
  gdk_event_free(e);
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for a non-numeric argument, which leaves the trash empty.
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  tamlo::bench::AppBenchSetup setup("org.tamlo.trashbench");
  const tamlo::ListDependencies deps = setup.deps();
  auto prefs = tamlo::platform::makeInMemoryPreferenceStore();
  tamlo::templates::TemplateService templates(*prefs, nullptr, setup.clock);
  templates.load(std::string("me"));
  auto root = tamlo::makeEmptyRoot();
  auto list = tamlo::TodoNode::make("list", "Groceries", true);
  root->children = {list};
  const int64_t now = setup.clock.nowMs();
  // Entry i is trashed i minutes before now: entry 0 at now, entry 3 at 180 000 ms earlier. The
  // entry names the list by the id given above. Every tenth node (i = 0, 10, 20, …) is made with
  // the third argument true.
  for (int i = 0; i < count; ++i) {
    auto node =
        tamlo::TodoNode::make("t" + std::to_string(i), "Trashed task " + std::to_string(i), i % 10 == 0);
    root->trashBin.push_back({node, "list", i, now - int64_t{i} * 60'000});
  }

  Gtk::Window window;
  auto* page = tamlo::bench::listScreenIn(window, root, setup.clock, deps);
  tamlo::templates::TrashPaneWidget::Options paneOptions;
  paneOptions.host = page;
  paneOptions.onSaveTree = [] {};
  auto* pane = Gtk::make_managed<tamlo::templates::TrashPaneWidget>(paneOptions, templates, deps);
  page->addSidePane(*pane);
  window.show_all();
  // The frames helper takes the window's frame clock and waits for its first paint, so it has to
  // come after show_all.
  tamlo::bench::PaneFrames frames(window);

  const double first = frames.msToNextFrame([&] { page->animateAxisTo(tamlo::PageAxis::kTrash); });
  // The slide counts as done once the trash pane's reveal reaches 1.0. The wait gives up after 5
  // s.
  const double slide = frames.worstFrameUntil([&] { return page->revealOf(tamlo::PageAxis::kTrash) >= 1.0; });
  tamlo::bench::PaneFrames::settle();
  // The floor: a frame that redraws the whole window with nothing changed.
  double floor = 0;
  for (int i = 0; i < 5; ++i) floor = std::max(floor, frames.msToNextFrame([&] { window.queue_draw(); }));
  // CPU is measured only after the slide ended and the loop settled, so it shows the trash pane
  // sitting still.
  const double idle = tamlo::bench::PaneFrames::idleCpuPercent();

  double keyWorst = 0;
  // Thirty single Down presses, each timed on its own. The slowest one is kept.
  for (int i = 0; i < 30; ++i)
    keyWorst = std::max(keyWorst, frames.msToNextFrame([&] { press(*pane, GDK_KEY_Down); }));
  tamlo::bench::PaneFrames::settle();
  double pageWorst = 0;
  for (int i = 0; i < 10; ++i) {
    pageWorst = std::max(pageWorst, frames.msToNextFrame([&] {
      // All twelve presses are handled before the loop runs again, so the timed frame carries the
      // work of all of them at once.
      for (int k = 0; k < 12; ++k) press(*pane, GDK_KEY_Down);
    }));
  }
  tamlo::bench::PaneFrames::settle();
  // F3 is the key this bench times as the restore.
  const double restore = frames.msToNextFrame([&] { press(*pane, GDK_KEY_F3); });
  tamlo::bench::PaneFrames::settle();

  std::printf("trashed tasks %d\n", count);
  std::printf("a whole-window redraw with no change: slowest frame after %.1f ms\n", floor);
  std::printf("switch: first frame after %.1f ms, longest frame gap of the slide %.1f ms\n", first, slide);
  std::printf("idle CPU on the trash pane: %.1f %%\n", idle);
  std::printf("key step: slowest frame after %.1f ms\n", keyWorst);
  std::printf("a screenful of key steps (12 rows): slowest frame after %.1f ms\n", pageWorst);
  // The shown-entry count is read after the restore has been drawn.
  std::printf("restore: frame after %.1f ms (%zu entries left)\n", restore, pane->shownEntries().size());
  std::printf("row widgets built: %zu\n", pane->builtRowCount());
  return 0;
}
