/*
 * Connects Cairo draw handlers that paint a widget's background before its children are drawn.
 * Each handler reads the palette through ThemeState at every draw, clips to the widget's own
 * allocation and returns false. GTK then draws the children over the fill. The top byte of each
 * Argb word is ignored; the alpha comes from the caller.
 */
#include "times_pane/row_paint_gtk.h"

#include "times_pane/row_look.h"

namespace tamlo::times_pane {

namespace {

constexpr theme::Argb kRunningGreen = 0xFF4CAF50;

// Splits the 0xAARRGGBB word into channels from 0 to 1 and uses a in place of the word's alpha
// byte.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, theme::Argb c, double a) {
  cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, a);
}

}  // namespace

void paintEntryRow(Gtk::Widget& row, const theme::ThemeState& themeState, std::optional<theme::Argb> color,
                   bool running, std::function<bool()> selected) {
  // Connected before the default handler. The row and themeState are held by reference, so both
  // must outlive the connection.
  row.signal_draw().connect(
      [&row, &themeState, color, running, selected](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = row.get_allocated_width(), h = row.get_allocated_height();
        // Inside the own allocation only: the clip can reach the rows above.
        cr->rectangle(0, 0, w, h);
        cr->clip();
        setSource(cr, rowLook(themeState.palette()).entry, 1);
        cr->paint();
        if (color) {
          setSource(cr, *color, 0.10);
          cr->paint();
        }
        if (running)
          setSource(cr, kRunningGreen, 1);
        else if (color)
          setSource(cr, *color, 0.55);
        else
          setSource(cr, themeState.palette().textStrong(), 0.08);
        cr->rectangle(0, 0, 4, h);
        cr->fill();
        // An empty selected predicate draws no outline. The frame is inset by 1 so that the 2-wide
        // line stays inside the clip.
        if (selected && selected()) {
          setSource(cr, themeState.palette().textStrong(), 0.7);
          cr->set_line_width(2);
          cr->rectangle(1, 1, w - 2, h - 2);
          cr->stroke();
        }
        return false;
      },
      false);
}

void paintFill(Gtk::Widget& w, const theme::ThemeState& themeState,
               std::function<theme::Argb(const theme::AppPalette&)> pick) {
  w.set_app_paintable(true);
  w.signal_draw().connect(
      [&w, &themeState, pick](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->rectangle(0, 0, w.get_allocated_width(), w.get_allocated_height());
        cr->clip();
        setSource(cr, pick(themeState.palette()), 1);
        cr->paint();
        return false;
      },
      false);
}

void colorText(Gtk::Label& label, theme::Argb color) {
  Pango::AttrList attrs;
  // Pango takes 16-bit channels; multiplying by 257 maps 0xFF to 65535 and 0x80 to 32896.
  auto fg = Pango::Attribute::create_attr_foreground(static_cast<guint16>(((color >> 16) & 0xFF) * 257),
                                                     static_cast<guint16>(((color >> 8) & 0xFF) * 257),
                                                     static_cast<guint16>((color & 0xFF) * 257));
  attrs.insert(fg);
  // Replaces the label's attribute list with one that holds only this colour.
  label.set_attributes(attrs);
}

}  // namespace tamlo::times_pane
