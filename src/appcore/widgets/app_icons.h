// Pictures shipped with the app: the assets folder, and the icons in its
// icons/ folder that the icon theme lacks (looked up by name like the
// theme's own, symbolic ones recoloured).
#pragma once

#include <string>

namespace tamlo::widgets {

// The engine's assets folder: $TAMLO_ASSETS_DIR, else the installed folder
// beside bin/, else the source tree's assets.
std::string assetsDir();

// Adds the app's icons to the default icon theme's search path, once.
void ensureAppIcons();

}  // namespace tamlo::widgets
