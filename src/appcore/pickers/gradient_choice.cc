/*
 * Holds the gradient picker's decisions, kept apart from any widgets. gradientStart turns a node's
 * current colours into the picker's opening state, either an open custom pair or a marked preset.
 * pickHue and pickLightness map an x position on a strip of a given width to a colour, and the two
 * marker functions map a colour back to a position. applyGradientPick writes the sheet's result
 * into the node.
 */
#include "pickers/gradient_choice.h"

#include <algorithm>
#include <cmath>

namespace tamlo::pickers {

const std::array<int, theme::kNodeGradientCount>& gradientPresetOrder() {
  // Each entry is an index into theme::nodeGradients(), and the sheet draws the dots in this
  // order.
  static constexpr std::array<int, theme::kNodeGradientCount> order = {0, 1, 9,  4, 10, 11, 12, 8,  13,
                                                                       5, 6, 14, 3, 15, 2,  16, 17, 7};
  return order;
}

GradientStart gradientStart(int64_t currentIndex, std::optional<theme::Argb> currentTop,
                            std::optional<theme::Argb> currentBottom) {
  GradientStart s;
  // Custom colours take priority over the theme index, and a missing bottom colour repeats the top
  // one, so the preview is a flat colour.
  if (currentTop) {
    s.customOpen = true;
    s.top = *currentTop;
    s.bottom = currentBottom.value_or(*currentTop);
    return s;
  }
  // The preset that gets marked is the slot theme::gradientSlot returns for the index, and its
  // pair seeds the custom strips.
  const size_t slot = theme::gradientSlot(currentIndex);
  s.markedPreset = static_cast<int>(slot);
  s.top = theme::nodeGradients()[slot].top;
  s.bottom = theme::nodeGradients()[slot].bottom;
  return s;
}

namespace {

// Returns 0 when the width is zero or negative, so an unallocated strip gives no division by zero.
double fraction(double x, double width) {
  return width > 0 ? x / width : 0;
}

// Keeps the whole 4-pixel marker inside the strip. With width 200 and hue 360 the position 200
// becomes 196. The max with 0 keeps the clamp bounds ordered when the width is under 4.
double markerX(double position, double width) {
  return std::clamp(position, 0.0, std::max(0.0, width - 4));
}

}  // namespace

theme::Argb pickHue(theme::Argb color, double x, double width) {
  Hsl hsl = toHsl(color);
  // With width 200 and x 50 the hue is 0.25 × 360 = 90. A drag past either end is held at 0 or
  // 360.
  hsl.hue = std::clamp(fraction(x, width) * 360, 0.0, 360.0);
  return fromHsl(hsl);
}

theme::Argb pickLightness(theme::Argb color, double x, double width) {
  Hsl hsl = toHsl(color);
  // The lightness never reaches pure black or white, so the hue stays visible. x 0 gives 0.05.
  hsl.lightness = std::clamp(fraction(x, width), 0.05, 0.95);
  return fromHsl(hsl);
}

double hueMarkerX(theme::Argb color, double width) {
  return markerX(toHsl(color).hue / 360 * width, width);
}

double lightnessMarkerX(theme::Argb color, double width) {
  return markerX(toHsl(color).lightness * width, width);
}

bool applyTextIsBlack(theme::Argb top) {
  return relativeLuminance(top) > 0.4;
}

// A preset result sets the index and clears both custom colours. A custom result leaves themeIndex
// as it is and sets the colours, with the bottom defaulting to the top.
void applyGradientPick(TodoNode& node, const GradientPickResult& result) {
  if (!result.customTop) {
    node.themeIndex = result.presetIndex;
    node.customColorTop.reset();
    node.customColorBottom.reset();
    return;
  }
  node.customColorTop = *result.customTop;
  node.customColorBottom = result.customBottom.value_or(*result.customTop);
}

}  // namespace tamlo::pickers
