// A value that eases out (cubic) to a target over a given time, one step a
// frame of a widget's frame clock: smooth scrolls and growing bands. A new
// target starts from where the caller says the value is now.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace tamlo::widgets {

class EasedValue {
 public:
  // apply shows a value (sets an adjustment, sizes a band); clock's frame
  // clock drives the steps and must outlive this.
  EasedValue(Gtk::Widget& clock, std::function<void(double)> apply);
  ~EasedValue();
  EasedValue(const EasedValue&) = delete;
  EasedValue& operator=(const EasedValue&) = delete;

  // Eases from `from` to `to` in durationMs; at once when the clock's
  // widget is not on screen, since it gets no frames then.
  void animateTo(double from, double to, double durationMs);
  // Stops where it is.
  void stop();
  // Stops and shows v.
  void jumpTo(double v);
  bool running() const { return tickId_ != 0; }
  double value() const { return value_; }
  double target() const { return to_; }

 private:
  bool step(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void show(double v);

  Gtk::Widget& clock_;
  std::function<void(double)> apply_;
  double from_ = 0, to_ = 0, value_ = 0;
  double durationMs_ = 0;
  gint64 startUs_ = 0;
  guint tickId_ = 0;
};

// Ease-out cubic over t in 0..1.
double easeOutCubic(double t);

}  // namespace tamlo::widgets
