/*
 * Moves a value from a start to a target along an ease-out cubic curve, one step per frame of a
 * widget's frame clock, and hands each step to the apply callback. animateTo arms a single tick
 * callback, step works out progress from the time of the first frame, and stop or jumpTo remove
 * the callback. When the widget is not mapped, or there is nothing to animate, the value jumps
 * straight to the target.
 */
#include "widgets/eased_value_gtk.h"

#include <algorithm>
#include <utility>

namespace tamlo::widgets {

double easeOutCubic(double t) {
  const double u = 1 - std::clamp(t, 0.0, 1.0);
  return 1 - u * u * u;
}

EasedValue::EasedValue(Gtk::Widget& clock, std::function<void(double)> apply)
    : clock_(clock), apply_(std::move(apply)) {}

EasedValue::~EasedValue() {
  stop();
}

void EasedValue::animateTo(double from, double to, double durationMs) {
  from_ = from;
  to_ = to;
  durationMs_ = durationMs;
  startUs_ = 0;
  // A NaN or non-positive duration fails the !(durationMs > 0) test, so it jumps instead of
  // animating.
  if (from == to || !(durationMs > 0) || !clock_.get_mapped()) {
    jumpTo(to);
    return;
  }
  value_ = from;
  if (!tickId_)
    tickId_ = clock_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& c) { return step(c); });
}

void EasedValue::stop() {
  if (!tickId_) return;
  // A widget its container destroyed has no object left, nor its callbacks.
  if (GTK_IS_WIDGET(clock_.gobj())) clock_.remove_tick_callback(tickId_);
  tickId_ = 0;
}

void EasedValue::jumpTo(double v) {
  stop();
  to_ = v;
  show(v);
}

bool EasedValue::step(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!startUs_) startUs_ = now;
  const double t = std::min(1.0, (now - startUs_) / 1000.0 / durationMs_);
  const bool done = t >= 1;
  // Cleared first: apply may start the next animation.
  if (done) tickId_ = 0;
  show(from_ + (to_ - from_) * easeOutCubic(t));
  return !done;
}

void EasedValue::show(double v) {
  value_ = v;
  if (apply_) apply_(v);
}

}  // namespace tamlo::widgets
