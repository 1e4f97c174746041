#include "platform/picture_bytes.h"

namespace tamlo::platform {

namespace {

struct PictureNames {
  std::string_view mimeType;
  std::string_view extension;
};
// In the order of PictureKind.
constexpr PictureNames kNames[] = {
    {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};

}  // namespace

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
  return kNames[static_cast<int>(kind)].mimeType;
}

std::string_view pictureExtension(PictureKind kind) {
  return kNames[static_cast<int>(kind)].extension;
}

}  // namespace tamlo::platform
