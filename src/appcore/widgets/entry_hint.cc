#include "widgets/entry_hint.h"

#include <algorithm>

namespace tamlo::widgets {

EntryHint::EntryHint(Gtk::Entry& entry) : entry_(entry) {
  add(entry_);
  hint_.set_name(entry_.get_name() + "-hint");
  hint_.set_xalign(0);
  hint_.set_ellipsize(Pango::ELLIPSIZE_END);
  hint_.set_no_show_all(true);
  add_overlay(hint_);
  // Clicks reach the field under the hint.
  set_overlay_pass_through(hint_, true);
  signal_get_child_position().connect(sigc::mem_fun(*this, &EntryHint::place), false);
  watches_.push_back(entry_.signal_changed().connect([this] { update(); }));
  watches_.push_back(entry_.property_has_focus().signal_changed().connect([this] { update(); }));
  watches_.push_back(entry_.property_placeholder_text().signal_changed().connect([this] { update(); }));
  watches_.push_back(entry_.signal_style_updated().connect([this] { restyle(); }));
  restyle();
  update();
}

EntryHint::~EntryHint() {
  for (auto& c : watches_) c.disconnect();
}

void EntryHint::update() {
  const Glib::ustring text = entry_.get_placeholder_text();
  if (hint_.get_text() != text) hint_.set_text(text);
  // Unfocused, GTK draws the placeholder itself.
  hint_.set_visible(!text.empty() && entry_.get_text().empty() && entry_.has_focus());
}

// The field's own font, in its text colour at half strength.
void EntryHint::restyle() {
  auto style = entry_.get_style_context();
  const Gdk::RGBA ink = style->get_color(Gtk::STATE_FLAG_NORMAL);
  Pango::AttrList attrs;
  auto font = Pango::Attribute::create_attr_font_desc(style->get_font(Gtk::STATE_FLAG_NORMAL));
  auto colour =
      Pango::Attribute::create_attr_foreground(ink.get_red_u(), ink.get_green_u(), ink.get_blue_u());
  auto alpha =
      Pango::Attribute::create_attr_foreground_alpha(static_cast<guint16>(ink.get_alpha() * 0.5 * 65535));
  attrs.insert(font);
  attrs.insert(colour);
  attrs.insert(alpha);
  hint_.set_attributes(attrs);
}

// Where the entry draws its text, centred on its line. The overlay asks after
// it has placed the entry, so the text area is current.
bool EntryHint::place(Gtk::Widget* child, Gdk::Rectangle& where) {
  if (child != &hint_ || !entry_.get_realized()) return false;
  const Gdk::Rectangle area = entry_.get_text_area();
  int x = 0, y = 0;
  entry_.translate_coordinates(*this, area.get_x(), area.get_y(), x, y);
  int minimum = 0, natural = 0;
  hint_.get_preferred_height(minimum, natural);
  int minWidth = 0, naturalWidth = 0;
  hint_.get_preferred_width(minWidth, naturalWidth);
  where.set_x(x);
  where.set_y(y + (area.get_height() - natural) / 2);
  where.set_width(std::max(minWidth, std::min(naturalWidth, area.get_width())));
  where.set_height(natural);
  return true;
}

}  // namespace tamlo::widgets
