// The one GTK style sheet of the application, generated from the palette and
// the theme in effect, so that widgets name classes and colours by role and
// never write a colour themselves.
#pragma once

#include <cstdint>
#include <string>

#include "theme/app_palette.h"
#include "theme/app_theme.h"

namespace tamlo::theme {

// Named colours defined by the sheet: "tamlo_<role>" (e.g. @tamlo_textMuted).
std::string cssColorName(PaletteRole role);
// Classes setting the foreground or the background to a role:
// "tamlo-fg-<role>", "tamlo-bg-<role>".
std::string cssForegroundClass(PaletteRole role);
std::string cssBackgroundClass(PaletteRole role);
// "tamlo-gradient-<slot>": the node gradient for a theme index (modulo 18).
std::string cssGradientClass(int64_t themeIndex);

// Widget classes the sheet styles beyond the role classes.
inline constexpr const char* kCssPage = "tamlo-page";
inline constexpr const char* kCssDialog = "tamlo-dialog";
inline constexpr const char* kCssDialogTitle = "tamlo-dialog-title";
inline constexpr const char* kCssDialogContent = "tamlo-dialog-content";
inline constexpr const char* kCssSnackBar = "tamlo-snackbar";
inline constexpr const char* kCssRaisedButton = "tamlo-raised";
inline constexpr const char* kCssOutlinedButton = "tamlo-outlined";
inline constexpr const char* kCssTextButton = "tamlo-text-button";
inline constexpr const char* kCssIcon = "tamlo-icon";

// The sheet for a setting and the platform's brightness.
std::string buildThemeCss(AppThemeMode setting, bool platformDark);
// The sheet for an explicit palette and theme; node gradients for effectiveMode.
std::string buildThemeCss(const AppPalette& palette, const AppTheme& theme, AppThemeMode effectiveMode);

}  // namespace tamlo::theme
