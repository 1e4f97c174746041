// Files installed with the app (logos, the app's own icons) and where they
// are read from.
#pragma once

#include <string>

namespace tamlo::widgets {

// The engine's order: $TAMLO_ASSETS_DIR, the installed folder beside bin/,
// else the source tree's assets.
std::string assetsDir();

// Makes the app's own symbolic icons (assets/icons) known to the default icon
// theme, for icons the platform's theme lacks. Safe to call again.
void addAppIcons();

// The search button while the search is open: the crossed-out search.
inline constexpr const char* kSearchOffIcon = "tamlo-search-off-symbolic";

}  // namespace tamlo::widgets
