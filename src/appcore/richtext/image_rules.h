// Rules for pictures in notes that need no display: where a source may be
// read from, the caps on decoding, and the widths of the resize handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::richtext {

enum class ImageSourceKind { remote, data, localFile, refused };

// Notes come from other users and devices: a local path is read only inside
// one of the allowed folders (this installation's own files), never from
// wherever another device's author had it.
struct ImageSourcePolicy {
  std::vector<std::filesystem::path> localRoots;
};
ImageSourceKind classifyImageSource(std::string_view src, const ImageSourcePolicy& policy);

struct ImageCaps {
  size_t maxBytes = 16 * 1024 * 1024;
  int maxSide = 8192;
  int64_t maxPixels = 32 * 1000 * 1000;
};
// Whether a picture of these dimensions may be decoded.
bool dimensionsAllowed(int width, int height, const ImageCaps& caps);

inline constexpr double kMinImageWidth = 60;
inline constexpr double kMaxImageWidth = 2000;
inline constexpr double kFirstDragWidth = 200;
// The width a picture is shown at in a layout offering `offered` pixels.
double shownImageWidth(std::optional<double> stored, double offered);
// The width while a handle is dragged by dx pixels from startWidth (none:
// the first drag of a picture without a width).
double draggedImageWidth(std::optional<double> startWidth, double dx, bool leftHandle);

}  // namespace tamlo::richtext
