// Background colours of the times pane's rows, from the palette in effect.
// The dark look sets its rows a step apart in near-black (day, week and entry
// rows would otherwise all sit on the page's black); light and accessible
// take the palette's own surfaces.
#pragma once

#include <optional>

#include "theme/app_palette.h"

namespace tamlo::times_pane {

struct RowLook {
  theme::Argb entry = 0;
  theme::Argb year = 0;
  theme::Argb month = 0;
  theme::Argb week = 0;
  theme::Argb day = 0;
  theme::Argb dayViewBar = 0;  // the day view's back and add rows
};

RowLook rowLook(const theme::AppPalette& palette);

// A list's colour for text on a row of that background, when it reads there
// (3:1); none, and the text takes the faint role, for a list as dark as the
// dark rows or as pale as the light ones.
std::optional<theme::Argb> readableListColor(std::optional<theme::Argb> color, theme::Argb rowBackground);

}  // namespace tamlo::times_pane
