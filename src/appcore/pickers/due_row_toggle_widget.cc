/*
 * Paints the toggle on a drawing area inside a windowless event box: a translucent disc when
 * active, an optional ring, then a themed icon or, failing that, the centred glyph. Input events,
 * the release handler and the button role are set up only when onTap is given.
 */
#include <cmath>

#include "pickers/due_row_toggle_widget.h"
#include "platform/log.h"
#include "widgets/app_assets.h"

namespace tamlo::pickers {

DueRowToggle::DueRowToggle(Options options) : options_(std::move(options)) {
  widgets::addAppIcons();
  const int size = options_.compact ? 30 : 36;
  set_visible_window(false);
  area_.set_size_request(size, size);
  area_.signal_draw().connect(sigc::mem_fun(*this, &DueRowToggle::draw));
  add(area_);
  set_tooltip_text(options_.tooltip);
  set_valign(Gtk::ALIGN_CENTER);
  if (options_.onTap) {
    // The whole square takes taps, its transparent corners too. The drawing
    // area has a window of its own: without the event box's input window
    // above it, a real click lands on the area and never reaches the box;
    // the press is needed too, or the release goes to whoever took it.
    set_above_child(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    signal_button_release_event().connect([this](GdkEventButton*) {
      if (options_.onTap) options_.onTap();
      return true;
    });
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  }
  get_accessible()->set_name(options_.tooltip);
}

bool DueRowToggle::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The area is square, so its width serves for both sides and c is both centre and radius.
  const double size = area_.get_allocated_width();
  const double c = size / 2;
  if (options_.active) {
    cr->set_source_rgba(1, 1, 1, 0.12);
    cr->arc(c, c, c, 0, 2 * M_PI);
    cr->fill();
  }
  if (options_.ring != DueRowRing::none) {
    cr->set_source_rgba(1, 1, 1, options_.active ? 0.7 : 0.3);
    cr->set_line_width(1.2);
    // Half the line width comes off the radius so the stroke stays inside the area.
    const double r = c - 0.6;
    if (options_.ring == DueRowRing::solid) {
      cr->arc(c, c, r, 0, 2 * M_PI);
      cr->stroke();
    } else {
      // Twelve dashes of 16.5 degrees, 13.5 degrees apart.
      for (int i = 0; i < 12; ++i) {
        // Each dash starts 30 degrees (π/6) after the one before.
        const double start = i * M_PI / 6;
        cr->begin_new_sub_path();
        cr->arc(c, c, r, start, start + 0.2879793);
      }
      cr->stroke();
    }
  }
  const double alpha = options_.active ? 1 : 0.38;
  // The glyph is drawn only when there is no icon or it cannot be loaded.
  if (!options_.icon.empty() && drawIcon(cr, c, alpha)) return true;
  auto layout = area_.create_pango_layout(options_.glyph);
  Pango::FontDescription font;
  // Pango sizes are in units of PANGO_SCALE; compact gives 15 pixels.
  font.set_absolute_size((options_.compact ? 15 : 18) * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  cr->set_source_rgba(1, 1, 1, alpha);
  cr->move_to(c - w / 2.0, c - h / 2.0);
  layout->show_in_cairo_context(cr);
  return true;
}

bool DueRowToggle::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, double centre, double alpha) {
  // The icon is loaded in device pixels, size times scale, then painted scaled down by scale so it
  // stays sharp; e.g. 22 at scale 2 loads 44 pixels and covers a 22-unit square.
  const int scale = area_.get_scale_factor();
  const int size = options_.compact ? 18 : 22;
  auto info =
      Gtk::IconTheme::get_default()->lookup_icon(options_.icon, size * scale, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return false;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  try {
    bool wasSymbolic = false;
    // All four colours are white, so a symbolic icon is recoloured white to match the glyph.
    pixbuf = info.load_symbolic(Gdk::RGBA("#ffffff"), Gdk::RGBA("#ffffff"), Gdk::RGBA("#ffffff"),
                                Gdk::RGBA("#ffffff"), wasSymbolic);
  } catch (const Glib::Error& e) {
    log::error("pickers", "icon " + options_.icon + " not drawn", e.what().raw());
    return false;
  }
  if (!pixbuf) return false;
  cr->save();
  cr->translate(centre - size / 2.0, centre - size / 2.0);
  cr->scale(1.0 / scale, 1.0 / scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
  cr->paint_with_alpha(alpha);
  cr->restore();
  return true;
}

}  // namespace tamlo::pickers
