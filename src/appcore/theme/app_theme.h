// The three application themes (dark, light, accessible): the colours and text
// sizes of the chrome that the generated style sheet applies to every widget.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/app_theme_mode.h"
#include "theme/color.h"

namespace tamlo::theme {

struct TextStyle {
  std::string name;  // "titleLarge", "bodyMedium", ...
  std::optional<Argb> color;
  std::optional<int> sizePx;
  std::optional<int> weight;
  std::optional<double> lineHeight;
};

struct ButtonStyle {
  bool custom = false;  // false: the toolkit's defaults
  Argb raisedBg = 0;
  Argb raisedText = 0;
  Argb outlinedText = 0;
  Argb outlinedBorder = 0;
  int outlinedBorderPx = 0;
  Argb textButtonText = 0;
  int minWidthPx = 0;
  int minHeightPx = 0;
  int fontSizePx = 0;
  int fontWeight = 0;
};

struct AppTheme {
  std::string name;  // "dark", "light", "accessible"
  bool darkBrightness = false;
  std::string fontFamily;
  Argb pageBackground = 0;
  Argb canvas = 0;
  Argb divider = 0;
  Argb primary = 0;  // also secondary
  Argb onPrimary = 0;
  Argb error = 0;
  Argb onError = 0;
  Argb surface = 0;
  Argb onSurface = 0;
  Argb surfaceContainerHighest = 0;
  Argb outline = 0;
  Argb background = 0;
  Argb onBackground = 0;

  Argb titleBarBg = 0;
  Argb titleBarFg = 0;
  std::optional<Argb> titleBarTitleColor;
  std::optional<int> titleBarTitleSizePx;
  std::optional<int> titleBarTitleWeight;

  Argb dialogBg = 0;
  std::optional<Argb> dialogTextColor;
  std::optional<int> dialogTitleSizePx;
  std::optional<int> dialogTitleWeight;
  std::optional<int> dialogContentSizePx;
  std::optional<int> dialogContentWeight;

  Argb snackBg = 0;
  Argb snackText = 0;
  std::optional<int> snackTextSizePx;
  std::optional<int> snackTextWeight;

  Argb iconColor = 0;
  std::optional<int> iconSizePx;

  std::vector<TextStyle> textStyles;  // empty: the toolkit's defaults
  ButtonStyle buttons;

  static const AppTheme& dark();
  static const AppTheme& light();
  static const AppTheme& accessible();
};

// system → dark or light by the platform's brightness; the others unchanged.
AppThemeMode effectiveThemeMode(AppThemeMode setting, bool platformDark);

// The theme in effect for a setting.
const AppTheme& appThemeFor(AppThemeMode setting, bool platformDark);

}  // namespace tamlo::theme
