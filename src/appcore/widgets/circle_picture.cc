/*
 * Scales a picture once so its shorter side is twice the circle's side, then paints it at half
 * scale, centred, inside a circular clip.
 */
#include "widgets/circle_picture.h"

#include <algorithm>
#include <cmath>

namespace tamlo::widgets {

Glib::RefPtr<Gdk::Pixbuf> coverCircle(const Glib::RefPtr<Gdk::Pixbuf>& picture, int side) {
  // For example, a 400x300 picture with side 50 gets scale 100/300 and becomes 133x100; max(1,
  // ...) keeps a zero-sized picture from dividing by zero.
  const double scale = side * 2.0 / std::max(1, std::min(picture->get_width(), picture->get_height()));
  return picture->scale_simple(std::max(1, static_cast<int>(std::lround(picture->get_width() * scale))),
                               std::max(1, static_cast<int>(std::lround(picture->get_height() * scale))),
                               Gdk::INTERP_BILINEAR);
}

void paintInCircle(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& cover,
                   int side) {
  const double r = side / 2.0;
  cr->save();
  cr->arc(r, r, r, 0, 2 * M_PI);
  cr->clip();
  cr->scale(0.5, 0.5);
  Gdk::Cairo::set_source_pixbuf(cr, cover, (side * 2 - cover->get_width()) / 2.0,
                                (side * 2 - cover->get_height()) / 2.0);
  cr->paint();
  cr->restore();
}

}  // namespace tamlo::widgets
