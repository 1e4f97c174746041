// What kind of raster picture some bytes hold, told by their first bytes
// alone: a file name or an address may claim anything, an SVG (which can
// carry script) or a web page included.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamlo::platform {

enum class PictureKind { png, jpeg, gif, webp };

// None for anything but PNG, JPEG, GIF and WebP.
std::optional<PictureKind> pictureKindOf(std::string_view bytes);
// "image/png", "image/jpeg", "image/gif", "image/webp".
std::string_view pictureMimeType(PictureKind kind);
// "png", "jpg", "gif", "webp".
std::string_view pictureExtension(PictureKind kind);

// Whether the picture's file runs to its end mark (PNG's last chunk, JPEG's
// end of image after its last scan, GIF's trailer, WebP's declared length):
// false for a file cut short or an unknown kind.
bool pictureComplete(std::string_view bytes);

struct PictureSize {
  int64_t width = 0;
  int64_t height = 0;
};
// The size a PNG, JPEG, GIF or WebP picture declares in its header, read
// before any pixel is inflated (a small file may declare gigapixels); none
// when the header is missing, cut short or declares no size.
std::optional<PictureSize> pictureSizeOf(std::string_view bytes);

// How large a picture from outside may be: either side, and pixels in all.
struct PictureBounds {
  int64_t maxSide = 0;
  int64_t maxPixels = 0;
};
// Whether a known kind declares a size within bounds: false for an unknown
// kind or an unreadable header.
bool pictureWithin(std::string_view bytes, const PictureBounds& bounds);

}  // namespace tamlo::platform
