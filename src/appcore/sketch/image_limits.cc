/*
 * Judges an image before it is decoded: avatarLimits tightens the default bounds, fitsLimits
 * checks the sides and pixel count, and looksTruncated checks how a PNG or JPEG ends.
 */
#include "sketch/image_limits.h"

#include <algorithm>

namespace tamlo::sketch {

ImageLimits avatarLimits() {
  ImageLimits limits;
  limits.maxBytes = 5u << 20;
  limits.maxSide = 4096;
  limits.maxPixels = int64_t{4096} * 4096;
  return limits;
}

bool fitsLimits(const ImageLimits& limits, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  if (width > limits.maxSide || height > limits.maxSide) return false;
  // Widened to 64 bits so the product of two large sides cannot overflow int; with the avatar
  // limits, 4096 by 4096 gives 16777216, exactly maxPixels, so it passes.
  return int64_t{width} * height <= limits.maxPixels;
}

bool looksTruncated(const std::vector<uint8_t>& bytes) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  static constexpr uint8_t kPngEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (bytes.size() >= 4 && std::equal(kPng, kPng + 4, bytes.begin()))
    return bytes.size() < 8 + 8 || !std::equal(kPngEnd, kPngEnd + 8, bytes.end() - 8);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    // Some writers pad after the end marker: look at the last bytes.
    const size_t from = bytes.size() > 64 ? bytes.size() - 64 : 0;
    // Checks pairs of bytes ending at i, so the scan covers at most the last 64 bytes; if no FF D9
    // pair is found there, the file counts as truncated.
    for (size_t i = bytes.size() - 1; i > from; --i)
      if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return false;
    return true;
  }
  return false;
}

}  // namespace tamlo::sketch
