/*
 * Builds the account page's shared widgets from plain spec structs. Each maker returns a
 * Gtk-managed widget, so the container it is packed into owns it. Labels get their size and weight
 * from Pango markup and their colour from a palette foreground class. A tile puts an icon and a
 * text block in a row, adds the trailing widget and chevron at the far end, then wraps the row in
 * a flat button when it has an action or in a padded event box when it has none. Switch rows are
 * tiles whose trailing widget is a switch.
 */
#include "account_page/account_kit_widget.h"

#include "theme/theme_css.h"

namespace tamlo::account {

namespace {

// Only adds a class name; the theme CSS decides what the class looks like.
void addClass(Gtk::Widget& w, const std::string& cls) {
  w.get_style_context()->add_class(cls);
}

// The role's foreground class colours the icon. It is centred vertically so it lines up with a
// two-line title and subtitle block.
Gtk::Image* makeIcon(const std::string& icon, theme::PaletteRole role) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  addClass(*image, theme::cssForegroundClass(role));
  image->set_valign(Gtk::ALIGN_CENTER);
  return image;
}

// The card's inside: icon, then the title over the subtitle.
Gtk::Box* tileBody(const TileSpec& spec) {
  using theme::PaletteRole;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // The fixed colour class goes onto the same widgets the accent would colour, so a violet tile
  // colours exactly the parts an accent role would have.
  auto colour = [&spec](Gtk::Widget& w) {
    if (spec.colourClass) addClass(w, spec.colourClass);
  };
  if (!spec.icon.empty()) {
    Gtk::Image* icon = makeIcon(spec.icon, spec.accent);
    colour(*icon);
    row->pack_start(*icon, false, false);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  // The title takes the accent only when the accent is not meant for the status and is not the
  // default textMuted. With the default spec the title is textStrong. With accentOnStatus set, the
  // title stays textStrong and the subtitle takes the accent.
  const bool accentTitle = !spec.accentOnStatus && spec.accent != PaletteRole::textMuted;
  auto* titleLabel = makeLabel(spec.title, accentTitle ? spec.accent : PaletteRole::textStrong, 14, true);
  titleLabel->set_name("tamlo-account-tile-title");
  if (accentTitle) colour(*titleLabel);
  texts->pack_start(*titleLabel, false, false);
  if (!spec.subtitle.empty()) {
    auto* status = makeLabel(spec.subtitle, spec.accentOnStatus ? spec.accent : PaletteRole::textMuted, 12);
    status->set_name("tamlo-account-tile-subtitle");
    if (spec.accentOnStatus) colour(*status);
    texts->pack_start(*status, false, false);
  }
  row->pack_start(*texts, true, true);
  return row;
}

}  // namespace

// Pango markup sizes are in 1024ths of a point, so size 14 becomes size="14336". The text is
// escaped, so a name containing < or & shows literally instead of breaking the markup.
Gtk::Label* makeLabel(const std::string& text, theme::PaletteRole role, int size, bool bold) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  const std::string weight = bold ? " weight=\"600\"" : "";
  label->set_markup("<span size=\"" + std::to_string(size * 1024) + "\"" + weight + ">" +
                    Glib::Markup::escape_text(text) + "</span>");
  label->set_xalign(0);
  label->set_line_wrap(true);
  // WRAP_WORD_CHAR breaks even inside an unbroken string such as an address, so a long one cannot
  // widen the column.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  addClass(*label, theme::cssForegroundClass(role));
  return label;
}

Gtk::Label* makeSectionHeader(const std::string& text) {
  auto* label = makeLabel(text, theme::PaletteRole::textFaint, 12, true);
  label->set_margin_top(14);
  label->set_margin_start(4);
  return label;
}

// With pack_end the first widget packed sits at the far edge. When both are set, the trailing
// widget is rightmost and the chevron sits just left of it.
Gtk::Widget* makeTile(const TileSpec& spec) {
  Gtk::Box* body = tileBody(spec);
  if (spec.trailing) {
    // The spec is const, but trailing is a pointer, so the widget it points to is still adjusted
    // and packed.
    spec.trailing->set_valign(Gtk::ALIGN_CENTER);
    body->pack_end(*spec.trailing, false, false);
  }
  if (spec.chevron)
    body->pack_end(*makeIcon("go-next-symbolic", theme::PaletteRole::textFaint), false, false);
  // With an action the whole card is one flat button, so any click on it runs onTap. In both
  // branches the widget name goes on the outer widget that is returned.
  if (spec.onTap) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(spec.name);
    button->set_relief(Gtk::RELIEF_NONE);
    addClass(*button, "tamlo-account-card");
    button->add(*body);
    button->signal_clicked().connect(spec.onTap);
    return button;
  }
  // An event box draws no padding of its own.
  body->set_margin_start(14);
  body->set_margin_end(14);
  body->set_margin_top(10);
  body->set_margin_bottom(10);
  auto* frame = Gtk::make_managed<Gtk::EventBox>();
  frame->set_name(spec.name);
  addClass(*frame, "tamlo-account-card");
  frame->add(*body);
  return frame;
}

Gtk::Widget* makeSwitchTile(const SwitchSpec& spec) {
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_name(spec.name + "-switch");
  // The value is set before the handler is connected, so building the row does not report the
  // initial value as a toggle.
  toggle->set_active(spec.value);
  toggle->set_sensitive(spec.enabled);
  // A copy of the callback is captured, because the spec is usually a temporary that is gone when
  // the switch changes.
  auto onToggled = spec.onToggled;
  toggle->property_active().signal_changed().connect([toggle, onToggled] {
    if (onToggled) onToggled(toggle->get_active());
  });
  // The tile gets no onTap, so it becomes an event-box card and only the switch reacts to input.
  TileSpec tile{spec.name, spec.icon, spec.title, spec.subtitle};
  tile.trailing = toggle;
  return makeTile(tile);
}

Gtk::Button* makeStepButton(const std::string& icon, const std::string& name, std::function<void()> onTap) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_name(name);
  button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  addClass(*button, "circular");
  addClass(*button, "tamlo-account-step");
  // An empty function leaves the button insensitive and unconnected. The undo stepper relies on
  // this to dim minus at its lower bound and plus at its upper bound.
  button->set_sensitive(static_cast<bool>(onTap));
  if (onTap) button->signal_clicked().connect(std::move(onTap));
  return button;
}

Gtk::Button* makePickerRow(const std::string& icon, const std::string& text, bool selected,
                           std::function<void()> onTap) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  if (!icon.empty()) {
    Gtk::Image* image = makeIcon(icon, theme::PaletteRole::textMuted);
    // The violet class is added on top of the muted role class, so a selected row's icon and check
    // mark show in violet.
    if (selected) addClass(*image, kCssViolet);
    row->pack_start(*image, false, false);
  }
  // A selected row uses textStrong and bold at 15; other rows use textBody at normal weight.
  row->pack_start(*makeLabel(text, selected ? theme::PaletteRole::textStrong : theme::PaletteRole::textBody,
                             15, selected),
                  true, true);
  if (selected) {
    Gtk::Image* mark = makeIcon("object-select-symbolic", theme::PaletteRole::textMuted);
    addClass(*mark, kCssViolet);
    row->pack_end(*mark, false, false);
  }
  button->add(*row);
  button->signal_clicked().connect(std::move(onTap));
  return button;
}

Gtk::Button* makeTextButton(const std::string& label, const std::string& name, theme::PaletteRole role,
                            std::function<void()> onTap, bool outlined) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_name(name);
  auto* text = makeLabel(label, role, 14, true);
  text->set_xalign(0.5);
  button->add(*text);
  addClass(*button, outlined ? theme::kCssOutlinedButton : theme::kCssTextButton);
  // Only an outlined destructive button gets the extra class. A flat destructive button is
  // coloured by its label's role alone.
  if (outlined && role == theme::PaletteRole::destructive) addClass(*button, "tamlo-account-destructive");
  if (!outlined) button->set_relief(Gtk::RELIEF_NONE);
  button->signal_clicked().connect(std::move(onTap));
  return button;
}

}  // namespace tamlo::account
