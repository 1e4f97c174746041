#include "platform/picture_bytes.h"

namespace tamlo::platform {

std::optional<PictureKind> pictureKindOf(std::string_view bytes) {
  const auto starts = [bytes](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return PictureKind::png;
  if (starts("\xff\xd8\xff")) return PictureKind::jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return PictureKind::gif;
  if (starts("RIFF") && starts("WEBP", 8)) return PictureKind::webp;
  return std::nullopt;
}

std::string_view pictureMimeType(PictureKind kind) {
  switch (kind) {
    case PictureKind::png:
      return "image/png";
    case PictureKind::jpeg:
      return "image/jpeg";
    case PictureKind::gif:
      return "image/gif";
    case PictureKind::webp:
      return "image/webp";
  }
  return "";
}

std::string_view pictureExtension(PictureKind kind) {
  switch (kind) {
    case PictureKind::png:
      return "png";
    case PictureKind::jpeg:
      return "jpg";
    case PictureKind::gif:
      return "gif";
    case PictureKind::webp:
      return "webp";
  }
  return "";
}

}  // namespace tamlo::platform
