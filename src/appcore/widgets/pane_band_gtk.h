// The parts the list screen's side panes share around their header band: a
// solid fill in a colour read at each draw, the logo as a tap target, and
// sideways drags that move the axis.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>

namespace tamlo::widgets {

// Fills w's own area (not its clip, which inside a layout can reach over the
// widgets above) with color, read at each draw, under its children.
void paintSolid(Gtk::Widget& w, const uint32_t& color);

// Makes box a windowless target around logo: a primary-button release runs onTap.
void makeLogoTapTarget(Gtk::EventBox& box, Gtk::Widget& logo, std::function<void()> onTap);

// Sideways drags on w: onDelta gets the pointer's screen-x distance since the
// previous update, onEnd runs when the drag ends.
Glib::RefPtr<Gtk::GestureDrag> followSidewaysDrag(Gtk::Widget& w, std::function<void(double)> onDelta,
                                                  std::function<void()> onEnd);

struct SidewaysDragHooks {
  std::function<bool()> held;           // the area keeps its drags now (optional)
  std::function<void(double)> onDelta;  // screen-x distance since the previous update
  std::function<void(double)> onEnd;    // the release's speed, px/s (0 after a pause)
  std::function<void()> onCancel;       // optional; none: onEnd(0)
};

// Sideways drags on area that nothing inside claimed first (a row's swipe
// and a handle's reorder capture before it): claimed past 8 px when more
// sideways than down, so that taps and vertical pulls go on as before.
Glib::RefPtr<Gtk::GestureDrag> claimSidewaysDrag(Gtk::Widget& area, SidewaysDragHooks hooks);

}  // namespace tamlo::widgets
