// Waiting for the window's colours to finish their transition after a theme
// change, so that a screenshot shows the theme and not a blend.
#pragma once

#include <gtkmm.h>

#include <cmath>

#include "support/run_loop.h"

namespace tamlo::testing {

namespace detail {

inline double averageBackground(Gtk::Widget& w) {
  GdkRGBA* bg = nullptr;
  gtk_style_context_get(w.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "background-color", &bg,
                        nullptr);
  const double back = bg ? (bg->red + bg->green + bg->blue) / 3 : 0.5;
  if (bg) gdk_rgba_free(bg);
  return back;
}

// Every page of the window eases its own background, and starts only once it
// is styled again: a page is settled at the window's full black or white.
inline bool pagesSettled(Gtk::Widget& w, double target) {
  if (w.get_style_context()->has_class("tamlo-page") && w.get_mapped() &&
      std::abs(averageBackground(w) - target) > 1.0 / 255)
    return false;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children())
      if (!pagesSettled(*child, target)) return false;
  }
  return true;
}

}  // namespace detail

inline bool waitThemeSettled(Gtk::Widget& window, bool dark) {
  return spinUntil(
      [&] {
        GdkRGBA fg{};
        gtk_style_context_get_color(window.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, &fg);
        const double back = detail::averageBackground(window);
        const double text = (fg.red + fg.green + fg.blue) / 3;
        const bool windowDone = dark ? back < 0.2 && text > 0.8 : back > 0.9 && text < 0.2;
        return windowDone && detail::pagesSettled(window, dark ? 0.0 : 1.0);
      },
      2000);
}

}  // namespace tamlo::testing
