/*
 * Builds the bar as an event box around a centred flow box of flat icon buttons, one equal cell
 * each. Each formatting button runs through a wrapper that asks options_.target for the editor at
 * click time and skips the action when there is none or it is read-only. The link button opens an
 * entry popover instead, and the insert buttons call the host's callbacks as given. A band colour
 * gets CSS providers of its own for the background and the icons; without a band, the theme's
 * surface class is used.
 */
#include "richtext/rich_text_toolbar_widget.h"

#include <cstdio>
#include <string>

#include "l10n/app_texts.h"
#include "richtext/formats.h"
#include "richtext/rich_text_widget.h"
#include "theme/theme_css.h"
#include "widgets/kit_css.h"
#include "widgets/style_deep.h"

namespace tamlo::richtext {

namespace {

// The opacity of a button while it is insensitive.
constexpr double kDisabledOpacity = 0.38;

}  // namespace

RichTextToolbar::RichTextToolbar(RichTextToolbarOptions options) : options_(std::move(options)) {
  set_name("tamlo-richtext-toolbar");
  if (options_.band) {
    // The band's colour is data, not a theme role: a provider of its own.
    char css[96];
    // Only the low 24 bits are written, so 0x80FF8800 becomes "#ff8800". Six hex digits keep the
    // rule well inside 96 bytes.
    std::snprintf(css, sizeof css, "* { background-color: #%06x; }", *options_.band & 0xFFFFFF);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    // Application priority ranks this rule above the theme's background.
    get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  } else {
    get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::surface2));
  }
  buttons_.set_selection_mode(Gtk::SELECTION_NONE);
  buttons_.set_halign(Gtk::ALIGN_CENTER);
  // Homogeneous cells give every button the same width, so the rows line up.
  buttons_.set_homogeneous(true);
  buttons_.set_column_spacing(0);
  buttons_.set_row_spacing(0);
  auto& t = ui::texts();
  // The editor is looked up when a button is clicked, not when the bar is built, so one bar
  // follows whichever editor is current.
  auto on = [this](std::function<void(RichTextView&)> act) {
    return [this, act = std::move(act)] {
      auto* editor = options_.target ? options_.target() : nullptr;
      if (editor && !editor->readOnly()) act(*editor);
    };
  };
  addButton("undo", "edit-undo-symbolic", t.undo(), on([](auto& e) { e.undo(); }));
  addButton("redo", "edit-redo-symbolic", t.formatRedo(), on([](auto& e) { e.redo(); }));
  addButton("bold", "format-text-bold-symbolic", t.formatBold(), on([](auto& e) { e.toggleInline("bold"); }));
  addButton("italic", "format-text-italic-symbolic", t.formatItalic(),
            on([](auto& e) { e.toggleInline("italic"); }));
  addButton("underline", "format-text-underline-symbolic", t.formatUnderline(),
            on([](auto& e) { e.toggleInline("underline"); }));
  addButton("clear", "edit-clear-all-symbolic", t.formatClear(), on([](auto& e) { e.clearFormat(); }));
  addButton("ordered", "view-list-ordered-symbolic", t.formatNumberedList(),
            on([](auto& e) { e.toggleLineFormat("list", "ordered"); }));
  addButton("bullet", "view-list-bullet-symbolic", t.formatBulletList(),
            on([](auto& e) { e.toggleLineFormat("list", "bullet"); }));
  addButton("check", "checkbox-checked-symbolic", t.formatChecklist(),
            on([](auto& e) { e.toggleLineFormat("list", "unchecked"); }));
  // askLink checks the editor itself, and the entry's handler checks again when the link is
  // confirmed.
  addButton("link", "insert-link-symbolic", t.formatLink(), [this] { askLink(); });
  if (options_.showInsertButtons) {
    // The image and paste buttons appear only when their callbacks are set. The sketch button is
    // added whenever insert buttons are shown.
    if (options_.onInsertImage)
      addButton("image", "insert-image-symbolic", t.tooltipInsertImageDevice(), options_.onInsertImage);
    if (options_.onPasteImage)
      addButton("image-clipboard", "edit-paste-symbolic", t.tooltipInsertImageClipboard(),
                options_.onPasteImage);
    // With no onInsertSketch, addButton connects no handler and this button does nothing.
    addButton("sketch", "applications-graphics-symbolic", t.attachInsertSketch(), options_.onInsertSketch);
  }
  // As many columns as buttons: more would widen the centred bar by empty
  // columns and push the buttons off the centre.
  buttons_.set_max_children_per_line(buttons_.get_children().size());
  // The flow box is this event box's only child, so the band background covers every row.
  add(buttons_);
  if (options_.band) {
    // White icons on dark bands, dark grey on light ones; every descendant,
    // because the theme gives images a colour of their own.
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(options_.dark ? "* { color: #ffffff; }" : "* { color: #333333; }");
    // Done last, with every button already in the bar.
    widgets::addStyleProviderDeep(GTK_WIDGET(gobj()), GTK_STYLE_PROVIDER(provider->gobj()));
  }
}

Gtk::Button* RichTextToolbar::addButton(const char* name, const char* icon, const std::string& tooltip,
                                        std::function<void()> onClick) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  // Icons are drawn at 20 pixels inside a 36 by 36 flat button.
  image->set_pixel_size(20);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image(*image);
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class(ui::kCssCompactIcon);
  button->set_tooltip_text(tooltip);
  button->set_size_request(36, 36);
  button->set_valign(Gtk::ALIGN_CENTER);
  // A click never moves keyboard focus to the button.
  button->set_can_focus(false);
  // Each button is named from its key, for example "tamlo-toolbar-bold", so CSS can address it.
  button->set_name(std::string("tamlo-toolbar-") + name);
  // An empty callback leaves the button without a click handler.
  if (onClick) button->signal_clicked().connect(std::move(onClick));
  // The band's own text colour outranks the theme's dimmed one for an
  // insensitive button, so a disabled button fades instead.
  button->signal_state_flags_changed().connect(
      [button](Gtk::StateFlags) { button->set_opacity(button->is_sensitive() ? 1.0 : kDisabledOpacity); });
  // Buttons appear in the order they are added, wrapping row by row.
  buttons_.add(*button);
  // The constructor ignores the returned pointer.
  return button;
}

void RichTextToolbar::askLink() {
  auto* editor = options_.target ? options_.target() : nullptr;
  if (!editor || editor->readOnly()) return;
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_name("tamlo-detail-link-entry");
  entry->set_placeholder_text("https://");
  // The popover points at the flow box and is managed, so GTK owns it.
  auto* popover = Gtk::make_managed<Gtk::Popover>(buttons_);
  popover->add(*entry);
  // The editor is asked for again: the user may have moved on meanwhile.
  entry->signal_activate().connect([this, entry, popover] {
    auto* now = options_.target ? options_.target() : nullptr;
    // The typed text passes through normalizeLink before it reaches setLink, which changes nothing
    // without a selection.
    if (now && !now->readOnly()) now->setLink(normalizeLink(entry->get_text().raw()));
    // The popover closes on Enter whether or not a link was set.
    popover->popdown();
  });
  popover->show_all();
  popover->popup();
}

}  // namespace tamlo::richtext
