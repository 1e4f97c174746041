// Painting shared by the times pane's rows and the entry sheet's task cards:
// the row look's background, a list's tint and its bar on the left.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "theme/theme_state.h"

namespace tamlo::times_pane {

// The row background, tinted with the list's colour at 10 %, and a bar of 4 on
// the left: green while running, else the colour at 55 %, else faint. The
// colours are read at each draw, so a theme change needs only a redraw.
void paintEntryRow(Gtk::Widget& row, const theme::ThemeState& themeState, std::optional<theme::Argb> color,
                   bool running, std::function<bool()> selected = {});

// A plain fill from the row look (summary rows, the day view's bars).
void paintFill(Gtk::Widget& w, const theme::ThemeState& themeState,
               std::function<theme::Argb(const theme::AppPalette&)> pick);

// A text drawn in a list's colour (a data colour, not a palette role).
void colorText(Gtk::Label& label, theme::Argb color);

}  // namespace tamlo::times_pane
