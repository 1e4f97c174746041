/*
 * Holds 18 fixed top and bottom gradient pairs in a static constexpr table. A theme index of any
 * sign is reduced to a slot in that table, custom colours replace either end, and the result is
 * adjusted to the theme mode. The other functions here are these steps chained together.
 */
#include "theme/node_colors.h"

namespace tamlo::theme {

const std::array<NodeColorPair, kNodeGradientCount>& nodeGradients() {
  static constexpr std::array<NodeColorPair, kNodeGradientCount> pairs = {{
      {0xFF111111, 0xFF000000},
      {0xFFDDDDDD, 0xFFBBBBBB},
      {0xFF1B2A3B, 0xFF0F1D2A},
      {0xFF1E7DAA, 0xFF155C80},
      {0xFFE8622A, 0xFFCC4A18},
      {0xFF2A6B35, 0xFF1A4A23},
      {0xFF29AACC, 0xFF1A88AA},
      {0xFFB8278A, 0xFF8F1A6A},
      {0xFF7AB827, 0xFF5E9018},
      {0xFFDD1111, 0xFFBB0000},
      {0xFFEEAA00, 0xFFCC8800},
      {0xFFEEDD00, 0xFFCCBB00},
      {0xFFAACC44, 0xFF88AA22},
      {0xFF11BB44, 0xFF0A8833},
      {0xFF00AAEE, 0xFF0088CC},
      {0xFF1155CC, 0xFF0D3DA0},
      {0xFF111F44, 0xFF0A1530},
      {0xFF7722BB, 0xFF551799},
  }};
  return pairs;
}

size_t gradientSlot(int64_t themeIndex) {
  constexpr auto n = static_cast<int64_t>(kNodeGradientCount);
  // In C++, % keeps the sign of the dividend, so −1 % 18 is −1; adding 18 makes the slot 17.
  int64_t r = themeIndex % n;
  if (r < 0) r += n;
  return static_cast<size_t>(r);
}

const NodeColorPair& nodeGradientAt(int64_t themeIndex) {
  return nodeGradients()[gradientSlot(themeIndex)];
}

NodeColorPair resolveNodeTheme(int64_t themeIndex, std::optional<Argb> customColorTop,
                               std::optional<Argb> customColorBottom) {
  // This is a copy, so the overrides below never change the shared table.
  NodeColorPair pair = nodeGradientAt(themeIndex);
  if (customColorTop) pair.top = *customColorTop;
  if (customColorBottom) pair.bottom = *customColorBottom;
  return pair;
}

NodeColorPair adjustThemeColors(NodeColorPair pair, AppThemeMode mode) {
  constexpr Argb kWhite = 0xFFFFFFFF;
  switch (mode) {
    case AppThemeMode::light:
      // Alpha stays at 0xFF because both ends are opaque. As an example, a channel of 0x11 (17)
      // becomes 17 + (255 − 17) × 0.12 = 45.56, which rounds to 46.
      return {lerpColor(pair.top, kWhite, 0.12), lerpColor(pair.bottom, kWhite, 0.09)};
    case AppThemeMode::accessible:
      // Custom colours and the theme index have no effect under accessible.
      return {0xFF1C1C1C, 0xFF050505};
    case AppThemeMode::system:
    case AppThemeMode::dark:
      break;
  }
  // system is left unchanged, like dark, whatever the platform brightness is.
  return pair;
}

NodeColorPair resolveNodeThemeFor(int64_t themeIndex, std::optional<Argb> customColorTop,
                                  std::optional<Argb> customColorBottom, AppThemeMode mode) {
  return adjustThemeColors(resolveNodeTheme(themeIndex, customColorTop, customColorBottom), mode);
}

Argb resolveHeaderColorForIndex(int64_t themeIndex, AppThemeMode effectiveMode) {
  // Uses the table pair with no custom colours applied.
  return adjustThemeColors(nodeGradientAt(themeIndex), effectiveMode).top;
}

}  // namespace tamlo::theme
