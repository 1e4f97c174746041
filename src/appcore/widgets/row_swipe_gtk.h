// A row swiped sideways by the pointer, a touch or two fingers on a
// touchpad: the row's content follows, and on release it springs back and
// reports the direction that counted (rowSwipeOutcome). Shared by the list
// rows and the trash rows; the host lays its content out at the offset and
// paints what shows behind it.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "widgets/rules/task_row_model.h"

namespace tamlo::widgets {

class RowSwipe {
 public:
  struct Hooks {
    std::function<RowSwipeRights()> rights;  // what the row allows now
    std::function<bool()> held;              // something else drags the row (optional)
    std::function<void(double)> shift;       // lays the content out at the offset
    // The action in effect at the release; it runs after the frame that
    // shows the row back, with +1 (right) or -1 (left).
    std::function<std::function<void(int)>()> action;
  };
  // Captures before the row's buttons, so a swipe may start anywhere on it.
  RowSwipe(Gtk::Widget& row, Hooks hooks);
  ~RowSwipe();
  RowSwipe(const RowSwipe&) = delete;
  RowSwipe& operator=(const RowSwipe&) = delete;

  double offset() const { return offset_; }
  // The press went sideways past the slop, swiping the row or, where the row
  // may not be swiped, moving what lies under it: none of its taps count.
  // Stays up until the next press.
  bool swiped() const { return dragging_ || travelled_; }
  // Back in place with nothing under way (the row shows another item).
  void reset();

 private:
  bool allowed() const;
  void setOffset(double dx);
  void settle(double velocity);
  bool onScroll(GdkEventScroll* event);

  Gtk::Widget& row_;
  Hooks hooks_;
  double offset_ = 0;
  bool dragging_ = false;
  bool travelled_ = false;
  bool scrolling_ = false;
  double lastDx_ = 0;
  gint64 lastMotionUs_ = 0;
  double velocity_ = 0;
  sigc::connection scrollEnd_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
};

}  // namespace tamlo::widgets
