/*
 * Takes row backgrounds from the palette's surfaces. In the dark, non-accessible look, the entry,
 * week and day rows get fixed near-black values instead. readableListColor drops a list colour
 * whose contrast with the row is below 3:1.
 */
#include "times_pane/row_look.h"

#include "theme/color.h"

namespace tamlo::times_pane {

RowLook rowLook(const theme::AppPalette& p) {
  RowLook look{p.surface1(), p.surface2(), p.surface1(), p.bg(), p.bg(), p.surface1()};
  if (p.isDarkChrome() && !p.isAccessible()) {
    look.entry = 0xFF111111;
    look.week = 0xFF161616;
    look.day = 0xFF131313;
  }
  return look;
}

std::optional<theme::Argb> readableListColor(std::optional<theme::Argb> color, theme::Argb rowBackground) {
  if (!color || theme::contrastRatio(*color, rowBackground) < 3.0) return std::nullopt;
  return color;
}

}  // namespace tamlo::times_pane
