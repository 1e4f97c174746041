#include "theme/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace tamlo::theme {

Argb withOpacity(Argb color, double opacity) {
  if (!(opacity >= 0)) opacity = 0;  // also NaN
  opacity = std::min(opacity, 1.0);
  auto alpha = static_cast<uint8_t>(std::lround(opacity * 255.0));
  return (color & 0x00FFFFFFu) | (Argb{alpha} << 24);
}

namespace {
uint8_t lerpChannel(uint8_t a, uint8_t b, double t) {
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
  if (alphaOf(color) == 0xFF) {
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", redOf(color), greenOf(color), blueOf(color));
  } else {
    // CSS wants a point whatever LC_NUMERIC says, so the alpha goes through to_chars.
    char alpha[16];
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
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      Argb p = row[x];
      double l = 0.2126 * redOf(p) + 0.7152 * greenOf(p) + 0.0722 * blueOf(p);
      auto v = static_cast<uint8_t>(std::clamp<long>(std::lround(l), 0, 255));
      row[x] = argb(alphaOf(p), v, v, v);
    }
  }
}

std::string hexArgb(Argb color) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(color));
  return buf;
}

}  // namespace tamlo::theme
