/*
 * Builds two widgets the sheets share: a faint wrapped label, optionally scaled down, and a flat
 * button row holding a drawn radio mark, a title and an optional subtitle. Both are created
 * managed, so the container they are packed into owns them.
 */
#include "pickers/sheet_parts_widget.h"

#include "theme/theme_css.h"
#include "widgets/kit_css.h"

namespace tamlo::pickers {

Gtk::Label* faintLabel(const std::string& text, bool small) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
  if (small) {
    Pango::AttrList attrs;
    // The smaller size is set with a Pango scale attribute on the label's text rather than through
    // CSS.
    auto scale = Pango::Attribute::create_attr_scale(0.85);
    attrs.insert(scale);
    label->set_attributes(attrs);
  }
  return label;
}

Gtk::Button* optionRow(const std::string& name, bool selected, const std::string& title,
                       const std::string& subtitle) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->set_name(name);
  row->set_relief(Gtk::RELIEF_NONE);
  row->get_style_context()->add_class(ui::kCssSheetRow);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  // A radio mark of our own: a real radio group clicks its previous choice too.
  auto* mark = Gtk::make_managed<Gtk::Label>(selected ? "\xE2\x97\x89" : "\xE2\x97\x8B");
  // The widget name follows the state, separate from the glyph shown.
  mark->set_name(selected ? "tamlo-radio-on" : "tamlo-radio-off");
  mark->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
  Pango::AttrList attrs;
  // The mark is drawn 1.3 times the text size so it stands out next to the title.
  auto scale = Pango::Attribute::create_attr_scale(1.3);
  attrs.insert(scale);
  mark->set_attributes(attrs);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  texts->pack_start(*label, false, false);
  // The subtitle defaults to empty, which gives a row with its title alone.
  if (!subtitle.empty()) texts->pack_start(*faintLabel(subtitle, true), false, false);
  // The text column is centred vertically against the mark, which matters when the title wraps.
  texts->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*mark, false, false);
  line->pack_start(*texts, true, true);
  line->set_margin_start(6);
  row->add(*line);
  return row;
}

}  // namespace tamlo::pickers
