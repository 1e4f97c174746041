// Waiting for the window's colours to finish their transition after a theme
// change, so that a screenshot shows the theme and not a blend.
#pragma once

#include <gtkmm.h>

#include "support/run_loop.h"

namespace tamlo::testing {

inline bool waitThemeSettled(Gtk::Widget& window, bool dark) {
  return spinUntil(
      [&] {
        auto* context = window.get_style_context()->gobj();
        GdkRGBA* bg = nullptr;
        GdkRGBA fg{};
        gtk_style_context_get(context, GTK_STATE_FLAG_NORMAL, "background-color", &bg, nullptr);
        gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &fg);
        const double back = bg ? (bg->red + bg->green + bg->blue) / 3 : 0.5;
        if (bg) gdk_rgba_free(bg);
        const double text = (fg.red + fg.green + fg.blue) / 3;
        return dark ? back < 0.2 && text > 0.8 : back > 0.9 && text < 0.2;
      },
      2000);
}

}  // namespace tamlo::testing
