// Two fingers spreading apart on a touch screen over a widget, fed to
// PinchSpreadDetector. It claims nothing, so the widget's other gestures
// keep the fingers; the spread is reported after the touch handler, since
// what it opens rebuilds the widgets under the fingers.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "platform/task.h"
#include "widgets/rules/pinch_spread.h"

namespace tamlo::widgets {

class SpreadGesture {
 public:
  // onSpread gets where the fingers started, in area's coordinates.
  SpreadGesture(Gtk::Widget& area, std::function<void(Point)> onSpread);
  SpreadGesture(const SpreadGesture&) = delete;
  SpreadGesture& operator=(const SpreadGesture&) = delete;

 private:
  std::function<void(Point)> onSpread_;
  PinchSpreadDetector detector_;
  Glib::RefPtr<Gtk::GestureZoom> zoom_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::widgets
