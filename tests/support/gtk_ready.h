// GTK and gtkmm set up once per in-process UI test program.
#pragma once

#include <gtkmm.h>

namespace tamlo::testing {

// False when no display can be opened (the test then skips).
inline bool gtkReady() {
  static const bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ok;
}

}  // namespace tamlo::testing
