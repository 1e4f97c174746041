/*
 * These are helpers for the side panes' header band. paintSolid fills the widget before its
 * children draw, and makeLogoTapTarget puts an event box over the logo to catch clicks. The two
 * drag helpers follow the pointer in screen coordinates, because the widget under the pointer
 * moves with the axis. followSidewaysDrag reports every change of x. claimSidewaysDrag waits until
 * a press turns clearly sideways, then claims it and reports a release speed.
 */
#include "widgets/pane_band_gtk.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "widgets/page_chrome.h"
#include "widgets/rules/pointer_motion.h"

namespace tamlo::widgets {

void paintSolid(Gtk::Widget& w, const uint32_t& color) {
  w.set_app_paintable(true);
  // Connected before the default handler and returning false, so the fill lies under the children.
  // color is captured by reference, so both it and w must outlive the handler.
  w.signal_draw().connect(
      [&w, &color](const Cairo::RefPtr<Cairo::Context>& cr) {
        // The top byte is ignored and the fill is opaque: 0xFF336699 gives red 0.2, green 0.4 and
        // blue 0.6.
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
  // Above the child, the box receives the release before the logo does.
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
    // A missing position or an unchanged x sends no delta.
    if (!x || *x == *lastX) return;
    onDelta(*x - *lastX);
    *lastX = *x;
  });
  drag->signal_drag_end().connect([onEnd = std::move(onEnd)](double, double) { onEnd(); });
  return drag;
}

namespace {

// Past this many pixels sideways a press is a swipe, as on a row.
constexpr double kSwipeSlop = 8;

uint32_t gestureTime(GtkGesture* g) {
  const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_get_last_updated_sequence(g));
  return event ? gdk_event_get_time(event) : 0;
}

}  // namespace

Glib::RefPtr<Gtk::GestureDrag> claimSidewaysDrag(Gtk::Widget& area, SidewaysDragHooks hooks) {
  auto drag = Gtk::GestureDrag::create(area);
  drag->set_button(GDK_BUTTON_PRIMARY);
  drag->set_propagation_phase(Gtk::PHASE_BUBBLE);
  GtkGesture* gesture = GTK_GESTURE(drag->gobj());
  struct Run {
    SidewaysDragHooks hooks;
    std::optional<double> lastX;  // set once the drag is claimed
    FlingTracker fling;
  };
  // One Run is shared by all four handlers; lastX being set marks a claimed drag.
  auto run = std::make_shared<Run>(Run{std::move(hooks), std::nullopt, {}});
  drag->signal_drag_begin().connect([run](double, double) { run->lastX.reset(); });
  drag->signal_drag_update().connect([run, gesture](double dx, double dy) {
    const auto x = gestureRootX(gesture);
    if (!x || (run->hooks.held && run->hooks.held())) return;
    if (!run->lastX) {
      // The drag is claimed only when |dx| ≥ 8 and |dx| ≥ |dy|. With dx 10 and dy 4 it is claimed;
      // with dx 10 and dy 12 it is left to others.
      if (std::abs(dx) < kSwipeSlop || std::abs(dx) < std::abs(dy)) return;
      gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
      run->lastX = *x;
      run->fling.start(*x, gestureTime(gesture));
    }
    // The speed sample is taken even when x has not changed, so a pause lowers the measured speed.
    run->fling.move(*x, gestureTime(gesture));
    if (*x == *run->lastX) return;
    run->hooks.onDelta(*x - *run->lastX);
    run->lastX = *x;
  });
  drag->signal_drag_end().connect([run, gesture](double, double) {
    // A drag that was never claimed ends without calling any hook.
    if (!run->lastX) return;
    run->lastX.reset();
    run->hooks.onEnd(run->fling.velocityAt(gestureTime(gesture)));
  });
  drag->signal_cancel().connect([run](GdkEventSequence*) {
    if (!run->lastX) return;
    run->lastX.reset();
    if (run->hooks.onCancel) {
      run->hooks.onCancel();
    } else {
      run->hooks.onEnd(0);
    }
  });
  return drag;
}

}  // namespace tamlo::widgets
