// The rows of the list screen's bottom sheets (the context sheet, the move
// picker), one look for the list pane and the tasks pane.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/task.h"
#include "theme/app_palette.h"
#include "widgets/rules/context_entries.h"

namespace tamlo {

namespace widgets {
class AppShell;
}

// One row of a sheet: an icon, a label and an optional smaller second line,
// named for tests.
Gtk::Button* sheetRow(const std::string& name, const char* icon, const std::string& label, int inset = 24,
                      const std::string& subtitle = {});

// Packs entry into sheet. Its click closes the shell's sheet once the click
// has ended, then runs action while alive holds.
void addSheetEntry(Gtk::Box& sheet, Gtk::Button* entry, widgets::AppShell& shell, platform::AliveToken alive,
                   std::function<void()> action);

// Colours an entry's icon (symbolic icons take the CSS colour).
Gtk::Button* withIconRole(Gtk::Button* entry, theme::PaletteRole role);

// The rows of the entries shown for `in`, each named "<prefix>-<id>" and
// handed to add with the action it runs on node in site.
using SheetAdd = std::function<void(Gtk::Button*, std::function<void()>)>;
void addContextRows(const ContextEntries& entries, const ContextMenuInputs& in, ContextSite& site,
                    const TodoNodePtr& node, const std::string& prefix, const SheetAdd& add);

}  // namespace tamlo
