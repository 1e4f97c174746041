// The flat icon buttons of the pane's add and rename rows.
#pragma once

#include <gtkmm.h>

#include <string>

namespace tamlo::templates_pane {

inline void iconButton(Gtk::Button& b, const char* name, const char* icon, const std::string& tooltip) {
  b.set_name(name);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_tooltip_text(tooltip);
  b.set_valign(Gtk::ALIGN_CENTER);
}

}  // namespace tamlo::templates_pane
