// Keeps its content at least minWidth wide; a narrower window scrolls the
// content sideways instead of squeezing it.
#pragma once

#include <gtkmm.h>

namespace tamlo::widgets {

class MinSizeWrapper : public Gtk::ScrolledWindow {
 public:
  explicit MinSizeWrapper(Gtk::Widget& child, int minWidth = 480);
  // Whether the last layout needed the sideways scroll.
  bool scrolling() const;

 private:
  int minWidth_;
};

}  // namespace tamlo::widgets
