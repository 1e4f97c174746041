/*
 * Builds the rows of bottom sheets and ties each one to an action. A row is a flat button holding
 * an icon and one or two ellipsized, length-limited lines. addContextRows turns each context entry
 * shown for the given inputs into such a row and hands it, with its action, to the caller's add
 * function. addSheetEntry packs a row and runs its action after the sheet has closed.
 */
#include "widgets/context_sheet_gtk.h"

#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/rules/display_text.h"

namespace tamlo {

namespace {

// An entry's texts stay on one short line, whoever wrote them.
constexpr widgets::DisplayTextLimits kSheetTextLimits{16, 200, 1, 200};

}  // namespace

Gtk::Button* sheetRow(const std::string& name, const char* icon, const std::string& label, int inset,
                      const std::string& subtitle) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_name(name);
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class(ui::kCssSheetRow);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  row->set_margin_start(inset);
  row->set_margin_end(16);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(20);
  auto* text = Gtk::make_managed<Gtk::Label>(widgets::displayText(label, kSheetTextLimits));
  text->set_xalign(0);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  // A flat button's label takes the accent colour; an entry reads as text.
  text->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  row->pack_start(*image, false, false);
  // Without a subtitle the label fills the row alone; with one, both labels stack in a vertically
  // centred box, and the second is named name + "-line" for tests.
  if (subtitle.empty()) {
    row->pack_start(*text, true, true);
  } else {
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    lines->set_valign(Gtk::ALIGN_CENTER);
    auto* second = Gtk::make_managed<Gtk::Label>(widgets::displayText(subtitle, kSheetTextLimits));
    second->set_name(name + "-line");
    second->set_xalign(0);
    second->set_ellipsize(Pango::ELLIPSIZE_END);
    second->get_style_context()->add_class("tamlo-sheet-line");
    second->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
    lines->pack_start(*text, false, false);
    lines->pack_start(*second, false, false);
    row->pack_start(*lines, true, true);
  }
  button->add(*row);
  return button;
}

Gtk::Button* withIconRole(Gtk::Button* entry, theme::PaletteRole role) {
  // Relies on sheetRow's layout: the button's child is the row box and its first child is the
  // icon; any other button is returned unchanged.
  if (auto* row = dynamic_cast<Gtk::Box*>(entry->get_child())) {
    const auto children = row->get_children();
    if (!children.empty()) children.front()->get_style_context()->add_class(theme::cssForegroundClass(role));
  }
  return entry;
}

void addSheetEntry(Gtk::Box& sheet, Gtk::Button* entry, widgets::AppShell& shell, platform::AliveToken alive,
                   std::function<void()> action) {
  entry->signal_clicked().connect([shell = &shell, alive, action = std::move(action)] {
    // Deferring to idle runs closeSheet, which takes the sheet content out of its frame, only
    // after the click handler has returned; if alive no longer holds by then, nothing runs.
    Glib::signal_idle().connect_once([shell, alive, action] {
      if (!alive) return;
      shell->closeSheet();
      action();
    });
  });
  sheet.pack_start(*entry, false, false);
}

void addContextRows(const ContextEntries& entries, const ContextMenuInputs& in, ContextSite& site,
                    const TodoNodePtr& node, const std::string& prefix, const SheetAdd& add) {
  for (const ContextEntry* e : entries.shownFor(in)) {
    const ContextRow look = e->row(site, *node);
    auto* row = sheetRow(prefix + "-" + e->id, look.icon.c_str(), look.label, 24, look.subtitle);
    if (look.iconRole) withIconRole(row, *look.iconRole);
    // site is captured by reference, so it must outlive the row; node is captured by copy.
    add(row, [&site, act = e->act, node] { act(site, node); });
  }
}

}  // namespace tamlo
