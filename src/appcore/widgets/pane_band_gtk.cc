#include "widgets/pane_band_gtk.h"

#include <memory>
#include <utility>

#include "widgets/page_chrome.h"

namespace tamlo::widgets {

void paintSolid(Gtk::Widget& w, const uint32_t& color) {
  w.set_app_paintable(true);
  w.signal_draw().connect(
      [&w, &color](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgba(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                            (color & 0xFF) / 255.0, 1);
        cr->rectangle(0, 0, w.get_allocated_width(), w.get_allocated_height());
        cr->fill();
        return false;
      },
      false);
}

void makeLogoTapTarget(Gtk::EventBox& box, Gtk::Widget& logo, std::function<void()> onTap) {
  box.set_visible_window(false);
  box.set_valign(Gtk::ALIGN_CENTER);
  box.set_above_child(true);
  box.add_events(Gdk::BUTTON_RELEASE_MASK);
  box.signal_button_release_event().connect([onTap = std::move(onTap)](GdkEventButton* e) {
    if (e->button != 1) return false;
    onTap();
    return true;
  });
  box.add(logo);
}

Glib::RefPtr<Gtk::GestureDrag> followSidewaysDrag(Gtk::Widget& w, std::function<void(double)> onDelta,
                                                  std::function<void()> onEnd) {
  auto drag = Gtk::GestureDrag::create(w);
  // The gesture's own offsets are relative to w, which the axis moves.
  auto lastX = std::make_shared<double>(0);
  GtkGesture* gesture = GTK_GESTURE(drag->gobj());
  drag->signal_drag_begin().connect(
      [gesture, lastX](double, double) { *lastX = gestureRootX(gesture).value_or(0); });
  drag->signal_drag_update().connect([gesture, lastX, onDelta = std::move(onDelta)](double, double) {
    const auto x = gestureRootX(gesture);
    if (!x || *x == *lastX) return;
    onDelta(*x - *lastX);
    *lastX = *x;
  });
  drag->signal_drag_end().connect([onEnd = std::move(onEnd)](double, double) { onEnd(); });
  return drag;
}

}  // namespace tamlo::widgets
