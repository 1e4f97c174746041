// A picture shown in a round avatar: scaled once to cover the circle at twice
// its size (sharp on scaled screens), then clipped to the circle at each draw.
#pragma once

#include <gtkmm.h>

namespace tamlo::widgets {

// The picture with its shorter side at twice `side`, ready for paintInCircle.
Glib::RefPtr<Gdk::Pixbuf> coverCircle(const Glib::RefPtr<Gdk::Pixbuf>& picture, int side);
// Paints a coverCircle picture centred in the circle of `side` at the origin.
void paintInCircle(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& cover, int side);

}  // namespace tamlo::widgets
