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

}  // namespace tamlo::widgets
