// The gradient colour picker's decisions without widgets: the order and mark
// of the presets, the custom section's start colours, its HSL strips, the
// apply button's text colour and how a result is applied to a node.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "theme/color.h"
#include "theme/node_colors.h"
#include "tree/todo_node.h"

namespace tamlo::pickers {

struct GradientPickResult {
  int presetIndex = 0;  // 0..17; 0 for a custom result
  std::optional<theme::Argb> customTop;
  std::optional<theme::Argb> customBottom;
};

// The presets in the order the sheet shows them.
const std::array<int, theme::kNodeGradientCount>& gradientPresetOrder();

struct GradientStart {
  std::optional<int> markedPreset;  // none while the node has custom colours
  bool customOpen = false;
  theme::Argb top = 0;
  theme::Argb bottom = 0;
};
GradientStart gradientStart(int64_t currentIndex, std::optional<theme::Argb> currentTop,
                            std::optional<theme::Argb> currentBottom);

using theme::fromHsl;
using theme::Hsl;
using theme::toHsl;

// The strips' picks at x of width: hue 0..360, lightness 0.05..0.95.
theme::Argb pickHue(theme::Argb color, double x, double width);
theme::Argb pickLightness(theme::Argb color, double x, double width);
// Where a strip's 4-pixel marker sits.
double hueMarkerX(theme::Argb color, double width);
double lightnessMarkerX(theme::Argb color, double width);

using theme::relativeLuminance;
// Black text on the apply button over a light top colour, white otherwise.
bool applyTextIsBlack(theme::Argb top);

// A preset clears the custom colours; a custom pair keeps the theme index.
void applyGradientPick(TodoNode& node, const GradientPickResult& result);

}  // namespace tamlo::pickers
