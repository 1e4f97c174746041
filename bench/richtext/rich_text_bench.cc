// Times the note editor: (1) opening a note of about 1 MB of Delta text with
// 20 images, to the first painted frame; (2) keystrokes in a 10 000-line
// note, one per frame, as the work of that frame; (3) saving that note (the
// Delta text the page writes back); (4) the first save after opening it.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "richtext/rich_text_widget.h"

namespace {

const char* kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Lines of prose with some bold words, headings, list and check-list lines.
std::string makeNote(int lines, int images) {
  nlohmann::json ops = nlohmann::json::array();
  for (int i = 0; i < lines; ++i) {
    ops.push_back({{"insert", "Line " + std::to_string(i) + " of a long note with "}});
    ops.push_back({{"insert", "bold words"}, {"attributes", {{"bold", true}}}});
    ops.push_back({{"insert", " and more text to make it about a hundred characters long."}});
    if (i % 50 == 0) {
      ops.push_back({{"insert", "\n"}, {"attributes", {{"header", 2}}}});
    } else if (i % 5 == 0) {
      ops.push_back({{"insert", "\n"}, {"attributes", {{"list", i % 10 == 0 ? "checked" : "bullet"}}}});
    } else {
      ops.push_back({{"insert", "\n"}});
    }
    if (images > 0 && i % std::max(1, lines / images) == 0) {
      ops.push_back({{"insert", {{"image", kPng}}}});
      ops.push_back({{"insert", "\n"}});
    }
  }
  return ops.dump();
}

struct Frames {
  gint64 updateStart = 0;
  gint64 firstFrame = 0;
  std::vector<double> work;
  bool typing = false;
};

double percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * p / 100)];
}

void watchFrames(Gtk::Window& window, Frames& f) {
  auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     static_cast<Frames*>(data)->updateStart = g_get_monotonic_time();
                   }),
                   &f);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     auto* x = static_cast<Frames*>(data);
                     const gint64 now = g_get_monotonic_time();
                     if (!x->firstFrame) x->firstFrame = now;
                     if (x->typing && x->updateStart) x->work.push_back((now - x->updateStart) / 1000.0);
                   }),
                   &f);
}

}  // namespace

int main() {
  auto app = Gtk::Application::create("org.tamlo.richtextbench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();

  // (1) Opening a 1 MB note with 20 images.
  const std::string big = makeNote(5300, 20);
  Gtk::Window window;
  window.set_default_size(1280, 800);
  window.show();
  for (int i = 0; i < 200; ++i) gtk_main_iteration_do(false);
  Frames frames;
  watchFrames(window, frames);
  const gint64 t0 = g_get_monotonic_time();
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* view = Gtk::make_managed<tamlo::richtext::RichTextView>();
  view->setContent(big);
  const gint64 tLoaded = g_get_monotonic_time();
  scroll->add(*view);
  window.add(*scroll);
  scroll->show_all();
  frames.firstFrame = 0;
  while (!frames.firstFrame) gtk_main_iteration();
  std::printf("open %.2f MB with 20 images: content set %.1f ms, first frame %.1f ms\n", big.size() / 1e6,
              (tLoaded - t0) / 1000.0, (frames.firstFrame - t0) / 1000.0);
  // The lines after the first screens arrive in idle slices between frames.
  while (view->loading()) gtk_main_iteration();
  std::printf("  whole note in the buffer after %.1f ms\n", (g_get_monotonic_time() - t0) / 1000.0);

  // (2) Keystrokes in a 10 000-line note, one per frame, in the middle.
  view->setContent(makeNote(10000, 0));
  while (view->loading()) gtk_main_iteration();
  auto buffer = view->get_buffer();
  buffer->place_cursor(buffer->get_iter_at_line(5000));
  for (int i = 0; i < 100; ++i) gtk_main_iteration_do(false);
  view->grab_focus();
  std::vector<double> insertMs;
  int keys = 0;
  frames.typing = true;
  view->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
    const gint64 k0 = g_get_monotonic_time();
    buffer->insert_interactive_at_cursor(keys % 20 == 19 ? " " : "x");
    insertMs.push_back((g_get_monotonic_time() - k0) / 1000.0);
    return ++keys < 300;
  });
  while (keys < 300) gtk_main_iteration();
  for (int i = 0; i < 10; ++i) gtk_main_iteration_do(false);
  frames.typing = false;
  std::printf(
      "keystroke in 10 000 lines (%d keys): insert p50 %.2f / p99 %.2f ms; frame work p50 %.1f / p99 %.1f "
      "ms\n",
      keys, percentile(insertMs, 50), percentile(insertMs, 99), percentile(frames.work, 50),
      percentile(frames.work, 99));

  // (3) Saving after a keystroke: the page writes the editor's Delta text
  // back. "whole" reads every line of the buffer again, as a save without
  // the remembered lines does; both in the same run, as the machine is shared.
  std::vector<double> saveMs, wholeMs, copyMs;
  size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    buffer->insert_interactive_at_cursor("y");
    const gint64 s0 = g_get_monotonic_time();
    const std::string saved = view->content();
    const gint64 s1 = g_get_monotonic_time();
    const std::string whole =
        tamlo::richtext::writeDocument(view->rangeDocument(buffer->begin(), buffer->end()));
    const gint64 s2 = g_get_monotonic_time();
    // The save before written lines were kept: remembered lines copied out, then all written.
    const std::string copied = tamlo::richtext::writeDocument(view->document());
    copyMs.push_back((g_get_monotonic_time() - s2) / 1000.0);
    if (saved != whole || copied != whole) std::printf("  MISMATCH between the save and a whole read\n");
    bytes = saved.size();
    saveMs.push_back((s1 - s0) / 1000.0);
    wholeMs.push_back((s2 - s1) / 1000.0);
  }
  std::printf("save after a keystroke in the 10 000-line note (%.2f MB): p50 %.1f ms, max %.1f ms\n",
              bytes / 1e6, percentile(saveMs, 50), percentile(saveMs, 100));
  std::printf("  whole re-read and write: p50 %.1f ms, max %.1f ms\n", percentile(wholeMs, 50),
              percentile(wholeMs, 100));
  std::printf("  remembered lines copied, then all written: p50 %.1f ms, max %.1f ms\n",
              percentile(copyMs, 50), percentile(copyMs, 100));
  // (4) The first save after opening, twins in the same run: at once when
  // the note is in the buffer (before the lines are read ahead: what every
  // first save cost before), and after the idle slices that read them ahead,
  // following one keystroke.
  const std::string tenThousand = makeNote(10000, 0);
  std::vector<double> coldMs, warmMs, sliceMs, warmDoneMs;
  for (int r = 0; r < 5; ++r) {
    view->setContent(tenThousand);
    while (view->loading()) gtk_main_iteration();
    const gint64 c0 = g_get_monotonic_time();
    const std::string cold = view->content();
    coldMs.push_back((g_get_monotonic_time() - c0) / 1000.0);

    view->setContent(tenThousand);
    while (view->loading()) gtk_main_iteration();
    const gint64 w0 = g_get_monotonic_time();
    while (view->warming()) {
      const gint64 i0 = g_get_monotonic_time();
      gtk_main_iteration();
      sliceMs.push_back((g_get_monotonic_time() - i0) / 1000.0);
    }
    warmDoneMs.push_back((g_get_monotonic_time() - w0) / 1000.0);
    buffer->place_cursor(buffer->get_iter_at_line(5000));
    buffer->insert_interactive_at_cursor("y");
    const gint64 f0 = g_get_monotonic_time();
    const std::string first = view->content();
    warmMs.push_back((g_get_monotonic_time() - f0) / 1000.0);
    if (first != tamlo::richtext::writeDocument(view->rangeDocument(buffer->begin(), buffer->end())) ||
        cold.size() + 1 != first.size())
      std::printf("  MISMATCH between the first save and a whole read\n");
  }
  std::printf("first save after opening the 10 000-line note (5 openings each):\n");
  std::printf("  nothing read ahead (before): p50 %.1f ms, max %.1f ms\n", percentile(coldMs, 50),
              percentile(coldMs, 100));
  std::printf("  read ahead in idle slices (after): p50 %.1f ms, max %.1f ms\n", percentile(warmMs, 50),
              percentile(warmMs, 100));
  std::printf(
      "  the slices: p50 %.1f ms, max %.1f ms each; all read %.0f-%.0f ms after the last line arrived\n",
      percentile(sliceMs, 50), percentile(sliceMs, 100), percentile(warmDoneMs, 0),
      percentile(warmDoneMs, 100));

  buffer->insert_interactive_at_cursor("z");
  const gint64 d0 = g_get_monotonic_time();
  const auto doc = view->document();
  const gint64 d1 = g_get_monotonic_time();
  const auto text = tamlo::richtext::writeDocument(doc);
  const gint64 d2 = g_get_monotonic_time();
  std::printf("  of which reading the buffer %.1f ms, writing the Delta text %.1f ms\n", (d1 - d0) / 1000.0,
              (d2 - d1) / 1000.0);
  return 0;
}
