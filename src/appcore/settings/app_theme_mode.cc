/*
 * Maps each theme mode to its stored name and back. Parsing compares the text with each mode's
 * name in turn, so the two directions always agree.
 */
#include "settings/app_theme_mode.h"

namespace tamlo::theme {

std::string_view appThemeModeName(AppThemeMode mode) {
  switch (mode) {
    case AppThemeMode::system:
      return "system";
    case AppThemeMode::dark:
      return "dark";
    case AppThemeMode::light:
      return "light";
    case AppThemeMode::accessible:
      return "accessible";
  }
  return "system";
}

std::optional<AppThemeMode> parseAppThemeMode(std::string_view text) {
  for (AppThemeMode mode : kAppThemeModes) {
    if (appThemeModeName(mode) == text) return mode;
  }
  return std::nullopt;
}

}  // namespace tamlo::theme
