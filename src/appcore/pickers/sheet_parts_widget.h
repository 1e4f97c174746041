// Small parts the pickers' sheets share.
#pragma once

#include <gtkmm.h>

#include <string>

namespace tamlo::pickers {

// A label in the faint text colour; small at 85 %.
Gtk::Label* faintLabel(const std::string& text, bool small);
// A dense option row with a radio mark, a title and an optional subtitle.
Gtk::Button* optionRow(const std::string& name, bool selected, const std::string& title,
                       const std::string& subtitle = "");

}  // namespace tamlo::pickers
