// The cap of a name from another person drawn on one line: a team, a member,
// a list title in a row, a menu or a banner.
#pragma once

#include "widgets/rules/display_text.h"

namespace tamlo::widgets {

inline constexpr DisplayTextLimits kNameLineLimits{16, 80, 1, 80};

}  // namespace tamlo::widgets
