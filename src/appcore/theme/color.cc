/*
 * Small operations on packed 0xAARRGGBB values. They set opacity and interpolate channels, format
 * colours for CSS and for logs, turn a pixel buffer to grey in place, convert to and from HSL, and
 * compute WCAG luminance and contrast. The functions are independent of each other and use only
 * the header's channel accessors and argb packer.
 */
#include "theme/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace tamlo::theme {

Argb withOpacity(Argb color, double opacity) {
  // Any comparison with NaN is false, so this one test resets both negative values and NaN to 0.
  // std::min alone would let NaN through.
  if (!(opacity >= 0)) opacity = 0;  // also NaN
  opacity = std::min(opacity, 1.0);
  // lround rounds halves away from zero: an opacity of 0.5 gives 127.5, which becomes 128 (0x80).
  auto alpha = static_cast<uint8_t>(std::lround(opacity * 255.0));
  // The mask keeps the RGB bits and discards the old alpha.
  return (color & 0x00FFFFFFu) | (Argb{alpha} << 24);
}

namespace {
uint8_t lerpChannel(uint8_t a, uint8_t b, double t) {
  // t is not clamped, so values outside 0..1 extrapolate and are then clamped to a byte: a = 0, b
  // = 200, t = 1.5 gives 300, stored as 255.
  double v = a + (static_cast<double>(b) - a) * t;
  return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
}
}  // namespace

Argb lerpColor(Argb a, Argb b, double t) {
  return argb(lerpChannel(alphaOf(a), alphaOf(b), t), lerpChannel(redOf(a), redOf(b), t),
              lerpChannel(greenOf(a), greenOf(b), t), lerpChannel(blueOf(a), blueOf(b), t));
}

std::string cssColor(Argb color) {
  char buf[48];
  // Opaque colours use the short lowercase hex form.
  if (alphaOf(color) == 0xFF) {
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", redOf(color), greenOf(color), blueOf(color));
  } else {
    // CSS wants a point whatever LC_NUMERIC says, so the alpha goes through to_chars.
    char alpha[16];
    // An alpha of 0x80 gives 128 / 255 = 0.50196, written as "0.502". to_chars writes no
    // terminator, which is why the next line adds one.
    auto written =
        std::to_chars(alpha, alpha + sizeof alpha, alphaOf(color) / 255.0, std::chars_format::fixed, 3);
    *written.ptr = '\0';
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%s)", unsigned{redOf(color)}, unsigned{greenOf(color)},
                  unsigned{blueOf(color)}, alpha);
  }
  return buf;
}

void applyLuminanceMatrix(unsigned char* data, int width, int height, int stride) {
  if (data == nullptr || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    // stride is in bytes and may exceed width × 4 when rows are padded.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      Argb p = row[x];
      // The weights add up to 1, so l stays within 0..255. For example, pure red (255) gives 54.2,
      // which rounds to 54.
      double l = 0.2126 * redOf(p) + 0.7152 * greenOf(p) + 0.0722 * blueOf(p);
      auto v = static_cast<uint8_t>(std::clamp<long>(std::lround(l), 0, 255));
      row[x] = argb(alphaOf(p), v, v, v);
    }
  }
}

std::string hexArgb(Argb color) {
  char buf[16];
  // Uppercase, with all eight digits including alpha.
  std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(color));
  return buf;
}

Hsl toHsl(Argb color) {
  const double r = redOf(color) / 255.0, g = greenOf(color) / 255.0, b = blueOf(color) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double chroma = mx - mn;
  Hsl out;
  out.lightness = (mx + mn) / 2;
  // For a grey, chroma is 0, so hue and saturation stay 0 and nothing is divided by zero.
  if (chroma == 0) return out;
  if (mx == r)
    out.hue = 60 * std::fmod((g - b) / chroma, 6.0);
  else if (mx == g)
    out.hue = 60 * ((b - r) / chroma + 2);
  else
    out.hue = 60 * ((r - g) / chroma + 4);
  // fmod keeps the sign of its dividend, so a red-maximum colour with blue above green comes out
  // negative. For 0xFFFF0080: (0 − 0.502) / 1 × 60 = −30.1, which becomes 329.9.
  if (out.hue < 0) out.hue += 360;
  // With chroma above 0, the lightness is strictly between 0 and 1, so this denominator is never
  // zero.
  out.saturation = chroma / (1 - std::abs(2 * out.lightness - 1));
  return out;
}

Argb fromHsl(const Hsl& hsl) {
  const double h = std::clamp(hsl.hue, 0.0, 360.0), s = std::clamp(hsl.saturation, 0.0, 1.0),
               l = std::clamp(hsl.lightness, 0.0, 1.0);
  const double chroma = (1 - std::abs(2 * l - 1)) * s;
  // fmod maps a hue of 360 to 0, which keeps hp in [0, 6).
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
  // m lifts all three channels by the same amount so that the result reaches the requested
  // lightness.
  const double m = l - chroma / 2;
  auto byte = [m](double c) { return static_cast<uint8_t>(std::lround(std::clamp(c + m, 0.0, 1.0) * 255)); };
  return argb(0xFF, byte(r), byte(g), byte(b));
}

double relativeLuminance(Argb color) {
  auto channel = [](uint8_t v) {
    const double c = v / 255.0;
    // This is the sRGB linearisation, using the WCAG threshold of 0.03928.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(redOf(color)) + 0.7152 * channel(greenOf(color)) + 0.0722 * channel(blueOf(color));
}

double contrastRatio(Argb a, Argb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  // The larger luminance goes on top, so the ratio is at least 1. Black against white gives 1.05 /
  // 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace tamlo::theme
