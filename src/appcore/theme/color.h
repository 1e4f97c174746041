// 32-bit ARGB colours (0xAARRGGBB) and the few operations the theme needs.
#pragma once

#include <cstdint>
#include <string>

namespace tamlo::theme {

using Argb = uint32_t;

inline constexpr uint8_t alphaOf(Argb c) {
  return static_cast<uint8_t>(c >> 24);
}
inline constexpr uint8_t redOf(Argb c) {
  return static_cast<uint8_t>(c >> 16);
}
inline constexpr uint8_t greenOf(Argb c) {
  return static_cast<uint8_t>(c >> 8);
}
inline constexpr uint8_t blueOf(Argb c) {
  return static_cast<uint8_t>(c);
}

inline constexpr Argb argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (Argb{a} << 24) | (Argb{r} << 16) | (Argb{g} << 8) | Argb{b};
}

// The colour's RGB with the alpha round(opacity × 255); opacity is clamped to 0..1.
Argb withOpacity(Argb color, double opacity);

// Each of alpha, red, green and blue moved linearly by t (0..1) from a to b, rounded.
Argb lerpColor(Argb a, Argb b, double t);

// "#rrggbb" when opaque, else "rgba(r,g,b,a)" with a to three decimals.
std::string cssColor(Argb color);

// Replaces red, green and blue of each pixel by the luminance
// 0.2126 R + 0.7152 G + 0.0722 B and keeps alpha. Pixels are 32-bit native-endian
// ARGB (premultiplied or not: the matrix is linear and leaves alpha alone).
void applyLuminanceMatrix(unsigned char* data, int width, int height, int stride);

// "#AARRGGBB", for logs and test names.
std::string hexArgb(Argb color);

// Hue 0..360, saturation and lightness 0..1.
struct Hsl {
  double hue = 0;
  double saturation = 0;
  double lightness = 0;
};
Hsl toHsl(Argb color);
Argb fromHsl(const Hsl& hsl);  // fully opaque; out-of-range parts are clamped

// WCAG relative luminance, 0..1.
double relativeLuminance(Argb color);

// WCAG contrast ratio of two opaque colours, 1..21; alpha is ignored.
double contrastRatio(Argb a, Argb b);

}  // namespace tamlo::theme
