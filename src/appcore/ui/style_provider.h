// Installs the application's one style sheet for the whole screen and reads
// the desktop's light or dark preference.
#pragma once

#include <string>

#include "theme/app_theme_mode.h"

namespace tamlo::ui {

// The kit's own rules, appended after the generated theme sheet.
const char* kitCss();

// The generated theme sheet for an explicit mode plus the kit's rules;
// replaces the previous (the screens harness; the app uses ThemeProvider).
void applyAppStyle(theme::AppThemeMode setting, bool platformDark);
// gtk-application-prefer-dark-theme, or a theme name ending in "-dark".
bool platformPrefersDark();

}  // namespace tamlo::ui
