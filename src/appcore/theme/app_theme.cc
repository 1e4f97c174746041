/*
 * Defines the three application themes field by field and serves each as a function-local static,
 * built once and shared. appThemeFor first resolves the system setting to dark or light by the
 * platform brightness, then picks the matching theme. The dark and light themes leave the optional
 * sizes, weights and title colours empty and keep buttons.custom false; only the accessible theme
 * fills them in and sets its own button values. Empty optionals and an empty textStyles list leave
 * those parts to the toolkit's defaults.
 */
#include "theme/app_theme.h"

namespace tamlo::theme {
namespace {

constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kBlack = 0xFF000000;
constexpr const char* kFont = "Inter";

// Sets colours only: textStyles stays empty, and the optional title, dialog, snack and icon sizes
// stay unset.
AppTheme buildDark() {
  AppTheme t;
  t.name = "dark";
  t.darkBrightness = true;
  t.fontFamily = kFont;
  t.pageBackground = kBlack;
  t.canvas = 0xFF121212;
  t.divider = withOpacity(kWhite, 0.12);
  t.primary = 0xFF6C63FF;
  t.onPrimary = kWhite;
  t.error = 0xFFCF6679;
  t.onError = kBlack;
  t.surface = 0xFF1A1A1A;
  t.onSurface = 0xFFE0E0E0;
  t.surfaceContainerHighest = 0xFF242424;
  t.outline = 0xFF3A3A3A;
  t.background = 0xFF121212;
  t.onBackground = kWhite;
  t.titleBarBg = kBlack;
  t.titleBarFg = withOpacity(kWhite, 0.54);
  t.dialogBg = 0xFF1E1E1E;
  t.snackBg = 0xFF1E1E1E;
  t.snackText = withOpacity(kWhite, 0.70);
  t.iconColor = withOpacity(kWhite, 0.70);
  return t;
}

// The text styles here set only a colour; size, weight and line height stay nullopt.
AppTheme buildLight() {
  AppTheme t;
  t.name = "light";
  t.darkBrightness = false;
  t.fontFamily = kFont;
  t.pageBackground = kWhite;
  t.canvas = kWhite;
  t.divider = 0xFFE0E0E0;
  t.primary = 0xFF6C63FF;
  t.onPrimary = kWhite;
  t.error = 0xFFB00020;
  t.onError = kWhite;
  t.surface = kWhite;
  t.onSurface = 0xFF222222;
  t.surfaceContainerHighest = 0xFFF2F2F2;
  t.outline = 0xFFCCCCCC;
  t.background = kWhite;
  t.onBackground = kBlack;
  t.titleBarBg = kWhite;
  t.titleBarFg = 0xFF333333;
  t.dialogBg = kWhite;
  t.snackBg = 0xFF222222;
  t.snackText = kWhite;
  t.iconColor = 0xFF555555;
  // Each entry lists name, colour, size in px, weight and line height, in that order.
  t.textStyles = {
      {"titleMedium", 0xFF111111, std::nullopt, std::nullopt, std::nullopt},
      {"bodyMedium", 0xFF222222, std::nullopt, std::nullopt, std::nullopt},
      {"bodySmall", 0xFF444444, std::nullopt, std::nullopt, std::nullopt},
  };
  return t;
}

// This is the only theme that sets the optional title, dialog, snack and icon fields, and the only
// one with custom buttons.
AppTheme buildAccessible() {
  AppTheme t;
  t.name = "accessible";
  t.darkBrightness = true;
  t.fontFamily = kFont;
  t.pageBackground = kBlack;
  t.canvas = kBlack;
  t.divider = kWhite;
  t.primary = 0xFFFFEB3B;
  t.onPrimary = kBlack;
  t.error = 0xFFFF5252;
  t.onError = kBlack;
  t.surface = kBlack;
  t.onSurface = kWhite;
  t.surfaceContainerHighest = 0xFF111111;
  t.outline = kWhite;
  t.background = 0xFF121212;
  t.onBackground = kWhite;
  t.titleBarBg = kBlack;
  t.titleBarFg = kWhite;
  t.titleBarTitleColor = kWhite;
  t.titleBarTitleSizePx = 18;
  t.titleBarTitleWeight = 700;
  t.dialogBg = kBlack;
  t.dialogTextColor = kWhite;
  t.dialogTitleSizePx = 20;
  t.dialogTitleWeight = 800;
  t.dialogContentSizePx = 16;
  t.dialogContentWeight = 500;
  t.snackBg = kWhite;
  t.snackText = kBlack;
  t.snackTextSizePx = 15;
  t.snackTextWeight = 700;
  t.iconColor = kWhite;
  t.iconSizePx = 26;
  // Only the body styles carry a line height; the titles leave it nullopt.
  t.textStyles = {
      {"titleLarge", kWhite, 20, 800, std::nullopt}, {"titleMedium", kWhite, 18, 800, std::nullopt},
      {"bodyLarge", kWhite, 17, 600, 1.5},           {"bodyMedium", kWhite, 16, 600, 1.6},
      {"bodySmall", kWhite, 14, 500, 1.5},
  };
  // Without custom set to true, the button fields below are ignored and the toolkit's defaults are
  // used, as the ButtonStyle field comment says.
  t.buttons.custom = true;
  t.buttons.raisedBg = 0xFFFFEB3B;
  t.buttons.raisedText = kBlack;
  t.buttons.outlinedText = kWhite;
  t.buttons.outlinedBorder = kWhite;
  t.buttons.outlinedBorderPx = 2;
  t.buttons.textButtonText = 0xFFFFEB3B;
  t.buttons.minWidthPx = 88;
  t.buttons.minHeightPx = 48;
  t.buttons.fontSizePx = 16;
  t.buttons.fontWeight = 800;
  return t;
}

}  // namespace

// Built on the first call and kept until the program ends.
const AppTheme& AppTheme::dark() {
  static const AppTheme theme = buildDark();
  return theme;
}
const AppTheme& AppTheme::light() {
  static const AppTheme theme = buildLight();
  return theme;
}
const AppTheme& AppTheme::accessible() {
  static const AppTheme theme = buildAccessible();
  return theme;
}

AppThemeMode effectiveThemeMode(AppThemeMode setting, bool platformDark) {
  // accessible passes through unchanged, so it wins over the platform brightness.
  if (setting != AppThemeMode::system) return setting;
  return platformDark ? AppThemeMode::dark : AppThemeMode::light;
}

const AppTheme& appThemeFor(AppThemeMode setting, bool platformDark) {
  switch (effectiveThemeMode(setting, platformDark)) {
    case AppThemeMode::accessible:
      return AppTheme::accessible();
    case AppThemeMode::dark:
      return AppTheme::dark();
    // Covers light. system cannot reach this switch because effectiveThemeMode has already
    // resolved it; any other value also gets the light theme.
    default:
      return AppTheme::light();
  }
}

}  // namespace tamlo::theme
