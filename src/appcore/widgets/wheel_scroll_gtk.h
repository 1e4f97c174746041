// Wheel and touchpad scrolling of rows laid out over an adjustment: each
// step moves the view, the part of a step past either end is handed on as
// overscroll (the pull that opens an add row), and the end of the scroll
// settles it: the touchpad's stop event, else a pause after the last step
// while something waits for it. The pause's timer ends with this object.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace tamlo::widgets {

class WheelScroll {
 public:
  // A wheel notch, or a smooth delta of 1, moves this many pixels.
  static constexpr double kStep = 50;
  // A scroll that sends no stop event has ended this long after its last step.
  static constexpr unsigned kSettleMs = 180;

  struct Hooks {
    Glib::RefPtr<Gtk::Adjustment> adjustment;
    // True: the rows stay still and the step is eaten (it may drop a pull).
    std::function<bool()> frozen;
    // A step takes over from a smooth scroll under way (optional).
    std::function<void()> takeOver;
    // The part of a step past an end, negative above the top; byHand for a
    // touchpad or a finger, false for a mouse wheel.
    std::function<void(double overscroll, bool byHand)> overscroll;
    // Whether a pull waits for the end of the scroll.
    std::function<bool()> pending;
    std::function<void()> settle;
  };
  // Takes area's scroll events from the construction on.
  WheelScroll(Gtk::Widget& area, Hooks hooks);
  ~WheelScroll();
  WheelScroll(const WheelScroll&) = delete;
  WheelScroll& operator=(const WheelScroll&) = delete;

 private:
  bool onScroll(GdkEventScroll* e);

  Hooks hooks_;
  sigc::connection scroll_;
  sigc::connection settleTimer_;
};

}  // namespace tamlo::widgets
