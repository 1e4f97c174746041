// The gradient pairs of tasks and lists: 18 pairs chosen by the node's theme
// index, overridden by its custom colours and adjusted to the theme mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "settings/app_theme_mode.h"
#include "theme/color.h"

namespace tamlo::theme {

struct NodeColorPair {
  Argb top = 0;
  Argb bottom = 0;
  bool operator==(const NodeColorPair&) const = default;
};

inline constexpr size_t kNodeGradientCount = 18;
const std::array<NodeColorPair, kNodeGradientCount>& nodeGradients();

// index modulo 18 with a non-negative remainder (−1 → 17).
size_t gradientSlot(int64_t themeIndex);
const NodeColorPair& nodeGradientAt(int64_t themeIndex);

// The pair at themeIndex, with each custom colour that is set replacing its end.
NodeColorPair resolveNodeTheme(int64_t themeIndex, std::optional<Argb> customColorTop,
                               std::optional<Argb> customColorBottom);

// system and dark: unchanged; light: top 12 % and bottom 9 % toward white;
// accessible: the fixed pair 0xFF1C1C1C over 0xFF050505.
NodeColorPair adjustThemeColors(NodeColorPair pair, AppThemeMode mode);

NodeColorPair resolveNodeThemeFor(int64_t themeIndex, std::optional<Argb> customColorTop,
                                  std::optional<Argb> customColorBottom, AppThemeMode mode);

// The top colour for a theme index before a node exists (no custom colours).
Argb resolveHeaderColorForIndex(int64_t themeIndex, AppThemeMode effectiveMode);

}  // namespace tamlo::theme
