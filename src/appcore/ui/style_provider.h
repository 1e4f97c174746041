// Installs the application's one style sheet for the whole screen and reads
// the desktop's light or dark preference.
#pragma once

#include <string>

#include "theme/app_theme_mode.h"

namespace tamlo::ui {

// The generated theme sheet plus the kit's layout rules; replaces the previous.
void applyAppStyle(theme::AppThemeMode setting, bool platformDark);
// gtk-application-prefer-dark-theme, or a theme name ending in "-dark".
bool platformPrefersDark();

}  // namespace tamlo::ui
