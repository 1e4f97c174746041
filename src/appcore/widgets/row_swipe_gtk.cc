#include "widgets/row_swipe_gtk.h"

#include <algorithm>
#include <cmath>

namespace tamlo::widgets {

namespace {

// Past this many pixels sideways a press on the row is a swipe, not a tap.
constexpr double kSwipeSlop = 8;
// A two-finger swipe ends this long after its last scroll event when the
// touchpad sends no stop event.
constexpr unsigned kScrollEndMs = 180;
// A pause this long before the release is no fling.
constexpr gint64 kFlingPauseUs = 100000;

}  // namespace

RowSwipe::RowSwipe(Gtk::Widget& row, Hooks hooks) : row_(row), hooks_(std::move(hooks)) {
  drag_ = Gtk::GestureDrag::create(row_);
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->signal_drag_begin().connect([this](double, double) {
    dragging_ = false;
    travelled_ = false;
    lastDx_ = 0;
    velocity_ = 0;
    lastMotionUs_ = g_get_monotonic_time();
  });
  drag_->signal_drag_update().connect([this](double dx, double dy) {
    const bool sideways = std::abs(dx) >= kSwipeSlop && std::abs(dx) >= std::abs(dy);
    travelled_ = travelled_ || sideways;
    if (!allowed()) return;
    if (!dragging_) {
      if (!sideways) return;
      dragging_ = true;
      drag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    }
    const gint64 now = g_get_monotonic_time();
    const double dt = (now - lastMotionUs_) / 1e6;
    if (dt > 0) velocity_ = (dx - lastDx_) / dt;
    lastDx_ = dx;
    lastMotionUs_ = now;
    setOffset(clampRowSwipe(dx, hooks_.rights()));
  });
  drag_->signal_drag_end().connect([this](double, double) {
    if (!dragging_) return;
    if (g_get_monotonic_time() - lastMotionUs_ > kFlingPauseUs) velocity_ = 0;
    settle(velocity_);
  });
  drag_->signal_cancel().connect([this](GdkEventSequence*) {
    dragging_ = false;
    setOffset(0);
  });
  row_.add_events(Gdk::SMOOTH_SCROLL_MASK);
  row_.signal_scroll_event().connect([this](GdkEventScroll* e) { return onScroll(e); }, false);
}

RowSwipe::~RowSwipe() {
  scrollEnd_.disconnect();
}

bool RowSwipe::allowed() const {
  if (hooks_.held && hooks_.held()) return false;
  const RowSwipeRights r = hooks_.rights();
  return r.left || r.right;
}

void RowSwipe::reset() {
  scrollEnd_.disconnect();
  scrolling_ = false;
  dragging_ = false;
  travelled_ = false;
  offset_ = 1;  // lays the content out afresh
  setOffset(0);
}

bool RowSwipe::onScroll(GdkEventScroll* e) {
  // Two fingers sideways on a touchpad swipe the row; anything else scrolls the list.
  if (e->direction != GDK_SCROLL_SMOOTH || !allowed()) return false;
  const bool stop = gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(e));
  if (!rowClaimsScroll(e->delta_x, e->delta_y, scrolling_)) return false;
  scrollEnd_.disconnect();
  if (stop) {
    scrolling_ = false;
    settle(0);
    return true;
  }
  scrolling_ = true;
  // As the list scrolls: the row follows the content's direction.
  setOffset(clampRowSwipe(offset_ - e->delta_x * 10, hooks_.rights()));
  scrollEnd_ = Glib::signal_timeout().connect(
      [this] {
        scrolling_ = false;
        settle(0);
        return false;
      },
      kScrollEndMs);
  return true;
}

void RowSwipe::settle(double velocity) {
  const int outcome =
      rowSwipeOutcome(offset_, velocity, std::max(1, row_.get_allocated_width()), hooks_.rights());
  setOffset(0);  // the row never leaves: it springs back, the action moves the item
  if (outcome == 0 || !hooks_.action) return;
  auto action = hooks_.action();
  if (!action) return;
  // After the frame that shows the row back in place.
  Glib::signal_idle().connect_once([action, outcome] { action(outcome); });
}

void RowSwipe::setOffset(double dx) {
  if (dx == offset_) return;
  offset_ = dx;
  if (hooks_.shift) hooks_.shift(dx);
}

}  // namespace tamlo::widgets
