// What kind of raster picture some bytes hold, told by their first bytes
// alone: a file name or an address may claim anything, an SVG (which can
// carry script) or a web page included.
#pragma once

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

}  // namespace tamlo::platform
