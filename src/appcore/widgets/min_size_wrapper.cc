#include "widgets/min_size_wrapper.h"

namespace tamlo::widgets {

MinSizeWrapper::MinSizeWrapper(Gtk::Widget& child, int minWidth) : minWidth_(minWidth) {
  set_name("tamlo-min-size");
  // Horizontal scroll only when the window is narrower than the content's
  // minimum; never vertical (the minimum height is 0).
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  set_shadow_type(Gtk::SHADOW_NONE);
  set_overlay_scrolling(false);
  child.set_size_request(minWidth_, -1);
  add(child);
  set_hexpand(true);
  set_vexpand(true);
}

bool MinSizeWrapper::scrolling() const {
  return get_allocated_width() < minWidth_;
}

}  // namespace tamlo::widgets
