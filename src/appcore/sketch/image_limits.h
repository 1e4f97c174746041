// How large an image from outside may be before it is decoded: bytes,
// either side, and pixels in all (which bounds what a small compressed file
// can inflate to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamlo::sketch {

struct ImageLimits {
  size_t maxBytes = 32u << 20;
  int maxSide = 16384;
  int64_t maxPixels = int64_t{24} << 20;
};

// A person's or a team's picture, drawn in a small circle: a few thousand
// pixels a side from anyone's upload is plenty and more is not decoded.
ImageLimits avatarLimits();

bool fitsLimits(const ImageLimits& limits, int width, int height);

// A PNG without its end chunk or a JPEG without its end marker: the
// decoder would show the part that came as if it were the whole.
bool looksTruncated(const std::vector<uint8_t>& bytes);

}  // namespace tamlo::sketch
