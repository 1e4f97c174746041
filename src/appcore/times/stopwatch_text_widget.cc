/*
 * Draws a right-aligned, vertically centred text with tabular digits. It reserves its size from a
 * copy with every digit set to zero, so the size request changes only when the text's length or
 * the style changes. setText just redraws while the length stays the same.
 */
#include "times/stopwatch_text_widget.h"

namespace tamlo::times {

StopwatchText::StopwatchText() {
  set_valign(Gtk::ALIGN_CENTER);
}

Glib::RefPtr<Pango::Layout> StopwatchText::layoutOf(const std::string& text) {
  auto layout = create_pango_layout(text);
  // Digits of one width, so the text does not jiggle as it counts.
  Pango::AttrList attrs;
  auto tnum = Pango::Attribute(pango_attr_font_features_new("tnum"));
  attrs.insert(tnum);
  layout->set_attributes(attrs);
  return layout;
}

// Sized for the widest digits at the current length.
void StopwatchText::measure() {
  // Example: "1:23:45" is measured as "0:00:00". With tabular digits every digit has one width, so
  // any text of that length fits.
  std::string widest = text_;
  for (char& c : widest) {
    if (c >= '0' && c <= '9') c = '0';
  }
  int w = 0, h = 0;
  layoutOf(widest)->get_pixel_size(w, h);
  set_size_request(w + 1, h);
}

void StopwatchText::setText(const std::string& text) {
  if (text == text_) return;
  const bool sameLength = text.size() == text_.size();
  text_ = text;
  if (sameLength) {
    queue_draw();
  } else {
    measure();
  }
}

void StopwatchText::on_style_updated() {
  // A style change can change the font, so the size is measured again.
  Gtk::DrawingArea::on_style_updated();
  measure();
}

bool StopwatchText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto layout = layoutOf(text_);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  // The x offset puts the text's right edge on the widget's right edge.
  get_style_context()->render_layout(cr, get_allocated_width() - w, (get_allocated_height() - h) / 2, layout);
  return true;
}

}  // namespace tamlo::times
