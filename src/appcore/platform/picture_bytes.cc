/*
 * Tells picture formats apart by their leading bytes, then reads width and height, or whether the
 * data looks whole, straight from header bytes without decoding pixels. Each public function calls
 * pictureKindOf first and then dispatches to that format's reader. Those readers check the length
 * before reading at an offset, and sized rejects any side that is not positive.
 */
#include "platform/picture_bytes.h"

namespace tamlo::platform {

namespace {

// Indexed by the PictureKind value cast to int, so the rows must keep the enum's order.
struct PictureNames {
  std::string_view mimeType;
  std::string_view extension;
};
// In the order of PictureKind.
constexpr PictureNames kNames[] = {
    {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};

// Callers check bounds first; n is at most 4, so the result fits in 32 bits.
uint32_t bigEndian(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

uint32_t littleEndian(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::optional<PictureSize> sized(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return PictureSize{width, height};
}

std::optional<PictureSize> pngSize(std::string_view b) {
  // The first chunk is always IHDR: width and height, four bytes each.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  // The chunk type sits at 12, after the 8-byte signature and the 4-byte length, so the chunk data
  // starts at 16: width at 16, height at 20.
  return sized(bigEndian(b, 16, 4), bigEndian(b, 20, 4));
}

bool isFrameMarker(uint8_t marker) {
  // SOF0 to SOF15 but DHT, JPG and DAC, which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PictureSize> jpegSize(std::string_view b) {
  // Starts after the two-byte marker that pictureKindOf already matched.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    // Scan data follows the start of scan: a frame header must come before.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    const uint32_t length = bigEndian(b, at + 2, 2);
    // The length counts its own two bytes, so anything below 2 is refused, which also keeps at
    // moving forward. A segment at 2 with length 16 sends the scan to 20.
    if (length < 2) return std::nullopt;
    if (isFrameMarker(marker)) {
      if (at + 9 > b.size()) return std::nullopt;
      // sized takes the width first, so the width is read at at+7 and the height at at+5.
      return sized(bigEndian(b, at + 7, 2), bigEndian(b, at + 5, 2));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureSize> gifSize(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return sized(littleEndian(b, 6, 2), littleEndian(b, 8, 2));
}

std::optional<PictureSize> webpSize(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  // These fields hold the side minus one, so 24 bits reach 2^24 and a zero side cannot occur.
  if (chunk == "VP8X") return sized(littleEndian(b, 24, 3) + 1, littleEndian(b, 27, 3) + 1);
  if (chunk == "VP8L") {
    if (static_cast<uint8_t>(b[20]) != 0x2F) return std::nullopt;
    const uint32_t bits = littleEndian(b, 21, 4);
    // Two 14-bit fields, each plus one: low bits of 99 give a width of 100.
    return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != std::string_view("\x9d\x01\x2a", 3)) return std::nullopt;
    // Only the low 14 bits hold the side; a zero side is rejected by sized.
    return sized(littleEndian(b, 26, 2) & 0x3FFF, littleEndian(b, 28, 2) & 0x3FFF);
  }
  return std::nullopt;
}

bool pngComplete(std::string_view b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const size_t length = bigEndian(b, at, 4);
    // A chunk is its length, type, data and a 4-byte checksum, 12 + length bytes in all, so IEND
    // counts only when the whole chunk is present. A 13-byte chunk at 8 moves the walk to 33.
    if (length > b.size() - at - 12) return false;
    if (b.substr(at + 4, 4) == "IEND") return true;
    at += 12 + length;
  }
  return false;
}

bool jpegComplete(std::string_view b) {
  // Scan data never holds a marker (an 0xFF in it is followed by 0x00), and a
  // thumbnail's own scan and end come before the picture's last scan.
  const size_t scan = b.rfind("\xff\xda");
  return scan != std::string_view::npos && b.find("\xff\xd9", scan) != std::string_view::npos;
}

bool gifComplete(std::string_view b) {
  const size_t last = b.find_last_not_of('\0');
  // Zero padding after the end is ignored. The last nonzero byte must be the end byte tested here,
  // at index 13 or beyond, so a header alone never passes.
  return last != std::string_view::npos && last >= 13 && b[last] == 0x3B;
}

bool webpComplete(std::string_view b) {
  // The RIFF size at 4 counts the bytes after the first 8: a size of 1000 needs at least 1008
  // bytes.
  return b.size() >= 12 && static_cast<size_t>(littleEndian(b, 4, 4)) + 8 <= b.size();
}

}  // namespace

bool pictureComplete(std::string_view bytes) {
  const auto kind = pictureKindOf(bytes);
  if (!kind) return false;
  switch (*kind) {
    case PictureKind::png:
      return pngComplete(bytes);
    case PictureKind::jpeg:
      return jpegComplete(bytes);
    case PictureKind::gif:
      return gifComplete(bytes);
    case PictureKind::webp:
      return webpComplete(bytes);
  }
  return false;
}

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

std::optional<PictureSize> pictureSizeOf(std::string_view bytes) {
  const auto kind = pictureKindOf(bytes);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case PictureKind::png:
      return pngSize(bytes);
    case PictureKind::jpeg:
      return jpegSize(bytes);
    case PictureKind::gif:
      return gifSize(bytes);
    case PictureKind::webp:
      return webpSize(bytes);
  }
  return std::nullopt;
}

bool pictureWithin(std::string_view bytes, const PictureBounds& bounds) {
  const auto size = pictureSizeOf(bytes);
  // Sides are checked before the pixel count, so the multiplication only runs for sides within
  // maxSide.
  if (!size || size->width > bounds.maxSide || size->height > bounds.maxSide) return false;
  return size->width * size->height <= bounds.maxPixels;
}

}  // namespace tamlo::platform
