/*
 * Turns scroll events on one widget into moves of a shared adjustment. It passes on any overscroll
 * and settles either at the touchpad's stop event or after a pause while a pull is pending.
 */
#include "widgets/wheel_scroll_gtk.h"

#include <utility>

#include "widgets/rules/pointer_motion.h"

namespace tamlo::widgets {

namespace {

bool byHand(GdkEventScroll* e) {
  auto* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(e));
  // An event without a source device counts as a mouse wheel.
  const auto source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
  return source == GDK_SOURCE_TOUCHPAD || source == GDK_SOURCE_TOUCHSCREEN;
}

double deltaOf(GdkEventScroll* e) {
  switch (e->direction) {
    case GDK_SCROLL_SMOOTH:
      // A smooth delta of 0.4 moves 20 pixels; horizontal discrete steps move nothing.
      return e->delta_y * WheelScroll::kStep;
    case GDK_SCROLL_UP:
      return -WheelScroll::kStep;
    case GDK_SCROLL_DOWN:
      return WheelScroll::kStep;
    default:
      return 0;
  }
}

}  // namespace

WheelScroll::WheelScroll(Gtk::Widget& area, Hooks hooks) : hooks_(std::move(hooks)) {
  area.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  scroll_ = area.signal_scroll_event().connect([this](GdkEventScroll* e) { return onScroll(e); });
}

WheelScroll::~WheelScroll() {
  scroll_.disconnect();
  settleTimer_.disconnect();
}

bool WheelScroll::onScroll(GdkEventScroll* e) {
  if (hooks_.frozen && hooks_.frozen()) return true;
  if (hooks_.takeOver) hooks_.takeOver();
  const auto& adj = hooks_.adjustment;
  // The step's limit is the largest value at which the adjustment still shows a full page: upper
  // minus page size.
  const auto step = wheelStep(adj->get_value(), adj->get_upper() - adj->get_page_size(), deltaOf(e));
  adj->set_value(step.value);
  if (step.overscroll != 0 && hooks_.overscroll) hooks_.overscroll(step.overscroll, byHand(e));
  // Each step restarts the pause, so settle runs once, kSettleMs after the last step.
  settleTimer_.disconnect();
  if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(e))) {
    if (hooks_.settle) hooks_.settle();
  } else if (hooks_.pending && hooks_.pending()) {
    settleTimer_ = Glib::signal_timeout().connect(
        [this] {
          if (hooks_.settle) hooks_.settle();
          return false;
        },
        kSettleMs);
  }
  return true;
}

}  // namespace tamlo::widgets
