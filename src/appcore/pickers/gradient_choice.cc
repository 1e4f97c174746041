#include "pickers/gradient_choice.h"

#include <algorithm>
#include <cmath>

namespace tamlo::pickers {

const std::array<int, theme::kNodeGradientCount>& gradientPresetOrder() {
  static constexpr std::array<int, theme::kNodeGradientCount> order = {0, 1, 9,  4, 10, 11, 12, 8,  13,
                                                                       5, 6, 14, 3, 15, 2,  16, 17, 7};
  return order;
}

GradientStart gradientStart(int64_t currentIndex, std::optional<theme::Argb> currentTop,
                            std::optional<theme::Argb> currentBottom) {
  GradientStart s;
  if (currentTop) {
    s.customOpen = true;
    s.top = *currentTop;
    s.bottom = currentBottom.value_or(*currentTop);
    return s;
  }
  const size_t slot = theme::gradientSlot(currentIndex);
  s.markedPreset = static_cast<int>(slot);
  s.top = theme::nodeGradients()[slot].top;
  s.bottom = theme::nodeGradients()[slot].bottom;
  return s;
}

Hsl toHsl(theme::Argb color) {
  const double r = theme::redOf(color) / 255.0, g = theme::greenOf(color) / 255.0,
               b = theme::blueOf(color) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double chroma = mx - mn;
  Hsl out;
  out.lightness = (mx + mn) / 2;
  if (chroma == 0) return out;
  if (mx == r)
    out.hue = 60 * std::fmod((g - b) / chroma, 6.0);
  else if (mx == g)
    out.hue = 60 * ((b - r) / chroma + 2);
  else
    out.hue = 60 * ((r - g) / chroma + 4);
  if (out.hue < 0) out.hue += 360;
  out.saturation = chroma / (1 - std::abs(2 * out.lightness - 1));
  return out;
}

theme::Argb fromHsl(const Hsl& hsl) {
  const double h = std::clamp(hsl.hue, 0.0, 360.0), s = std::clamp(hsl.saturation, 0.0, 1.0),
               l = std::clamp(hsl.lightness, 0.0, 1.0);
  const double chroma = (1 - std::abs(2 * l - 1)) * s;
  const double hp = std::fmod(h, 360.0) / 60;
  const double x = chroma * (1 - std::abs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1)
    r = chroma, g = x;
  else if (hp < 2)
    r = x, g = chroma;
  else if (hp < 3)
    g = chroma, b = x;
  else if (hp < 4)
    g = x, b = chroma;
  else if (hp < 5)
    r = x, b = chroma;
  else
    r = chroma, b = x;
  const double m = l - chroma / 2;
  auto byte = [m](double c) { return static_cast<uint8_t>(std::lround(std::clamp(c + m, 0.0, 1.0) * 255)); };
  return theme::argb(0xFF, byte(r), byte(g), byte(b));
}

namespace {

double fraction(double x, double width) {
  return width > 0 ? x / width : 0;
}

double markerX(double position, double width) {
  return std::clamp(position, 0.0, std::max(0.0, width - 4));
}

}  // namespace

theme::Argb pickHue(theme::Argb color, double x, double width) {
  Hsl hsl = toHsl(color);
  hsl.hue = std::clamp(fraction(x, width) * 360, 0.0, 360.0);
  return fromHsl(hsl);
}

theme::Argb pickLightness(theme::Argb color, double x, double width) {
  Hsl hsl = toHsl(color);
  hsl.lightness = std::clamp(fraction(x, width), 0.05, 0.95);
  return fromHsl(hsl);
}

double hueMarkerX(theme::Argb color, double width) {
  return markerX(toHsl(color).hue / 360 * width, width);
}

double lightnessMarkerX(theme::Argb color, double width) {
  return markerX(toHsl(color).lightness * width, width);
}

double relativeLuminance(theme::Argb color) {
  auto channel = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(theme::redOf(color)) + 0.7152 * channel(theme::greenOf(color)) +
         0.0722 * channel(theme::blueOf(color));
}

bool applyTextIsBlack(theme::Argb top) {
  return relativeLuminance(top) > 0.4;
}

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
