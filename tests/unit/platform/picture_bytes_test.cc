/*
 * Tests the picture-header helpers. pictureSizeOf reads width and height from PNG, JPEG, GIF and
 * WebP headers and yields nothing for data that is cut short, zero-sized or of an unknown kind.
 * pictureComplete tells whether a file runs to its format's end mark. pictureWithin refuses
 * pictures over a side or pixel bound, and pictures whose size cannot be read. Small builders
 * assemble the headers byte by byte, and each table-driven test names its case with SCOPED_TRACE.
 */
#include "platform/picture_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::platform {
namespace {

// Each int is narrowed to char, so values above 127 such as 0xFF keep their low eight bits.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string pngHeader(uint32_t width, uint32_t height) {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + bytes({0, 0, 0, 13}) + "IHDR";
  // Width, then height, is written big-endian with the highest byte first, so 640 becomes 0, 0, 2,
  // 0x80.
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  // The five bytes after the two sides complete the 13 header bytes that the length field
  // declares; no check value follows them.
  return b + bytes({8, 6, 0, 0, 0});
}

// SOI, an APP0 segment to skip, a fill byte, then a progressive frame header.
std::string jpegHeader(int width, int height) {
  // Each side is split into a high and a low byte, with height before width, so 768 becomes 3, 0.
  return bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xFF, 0xC2, 0, 11, 8, height >> 8,
                height & 0xFF, width >> 8, width & 0xFF, 3});
}

std::string webp(const std::string& chunk, const std::string& body) {
  // The RIFF size field is left zero here; the completeness test fills it in through declare.
  std::string b = "RIFF" + bytes({0, 0, 0, 0}) + "WEBP" + chunk + bytes({0, 0, 0, 0}) + body;
  // Zeros pad every WebP case to at least 32 bytes, whatever its body.
  b.resize(std::max<size_t>(b.size(), 32), '\0');
  return b;
}

TEST(PictureSize, IsReadFromEveryKindsHeader) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<PictureSize> size;
  };
  const Case cases[] = {
      {"png", pngHeader(640, 480), PictureSize{640, 480}},
      {"huge png", pngHeader(16000, 16000), PictureSize{16000, 16000}},
      {"png beyond int", pngHeader(0x80000000u, 1), PictureSize{0x80000000LL, 1}},
      {"png cut short", pngHeader(640, 480).substr(0, 20), std::nullopt},
      {"png zero width", pngHeader(0, 10), std::nullopt},
      {"jpeg", jpegHeader(1024, 768), PictureSize{1024, 768}},
      {"jpeg scan before frame", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"jpeg huffman table is no frame",
       bytes({0xFF, 0xD8, 0xFF, 0xC4, 0, 7, 0, 1, 2, 3, 4, 0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 3, 3}),
       PictureSize{3, 2}},
      {"gif", std::string("GIF89a") + bytes({0x40, 0x01, 0xF0, 0x00}), PictureSize{320, 240}},
      {"webp lossy", webp("VP8 ", bytes({0, 0, 0, 0x9d, 0x01, 0x2a, 0x80, 0x02, 0xE0, 0x01})),
       PictureSize{640, 480}},
      {"webp lossless", webp("VP8L", bytes({0x2F, 0x3F, 0xC0, 0xFF, 0x0F})), PictureSize{64, 16384}},
      {"webp extended", webp("VP8X", bytes({0, 0, 0, 0, 0x7F, 0x3E, 0, 0x7F, 0x3E, 0})),
       PictureSize{16000, 16000}},
      {"svg", "<svg width='1' height='1'/>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = pictureSizeOf(c.data);
    // Presence is compared first, and a case with no size stops there, so the -> below never
    // touches an empty optional.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->width);
    EXPECT_EQ(size->height, c.size->height);
  }
}

// A chunk as PNG lays it out: length, type, data, a check value (not read).
std::string pngChunk(const std::string& type, const std::string& data) {
  const auto n = static_cast<uint32_t>(data.size());
  return bytes({int(n >> 24), int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)}) + type + data +
         bytes({1, 2, 3, 4});
}

TEST(PictureComplete, OnlyFilesThatRunToTheirEndMark) {
  // The file ends with a 12-byte IEND chunk (length, type and check value, four bytes each), which
  // the "without its end chunk" case cuts off exactly.
  const std::string png =
      pngHeader(2, 2) + bytes({1, 2, 3, 4}) + pngChunk("IDAT", std::string(40, 'x')) + pngChunk("IEND", "");
  // An embedded thumbnail brings its own scan and end before the picture's scan.
  const std::string thumb = bytes({0xFF, 0xE1, 0, 8, 0xFF, 0xDA, 1, 2, 0xFF, 0xD9});
  // The picture's scan holds 0xFF 0x00, which is not a marker, so the scan is finished only when
  // 0xFF 0xD9 is appended.
  const std::string jpeg = jpegHeader(2, 2) + thumb + bytes({0xFF, 0xDA, 0, 2, 9, 9, 0xFF, 0x00, 9});
  const std::string gif = std::string("GIF89a") + bytes({2, 0, 2, 0, 0, 0, 0, 0x2C, 9, 9, 0x3B});
  std::string webpFile = webp("VP8L", bytes({0x2F, 0, 0, 0, 0}));
  const auto declare = [](std::string b, uint32_t n) {
    // Writes n little-endian into bytes 4 to 7, the RIFF size field. The file's length minus 8
    // counts as complete; 100 bytes beyond that does not.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return b;
  };
  const struct {
    const char* name;
    std::string data;
    bool complete;
  } cases[] = {
      {"png", png, true},
      {"png with bytes after its end", png + "junk", true},
      {"png without its end chunk", png.substr(0, png.size() - 12), false},
      {"png cut inside its data", png.substr(0, png.size() - 30), false},
      {"png chunk longer than the file", pngHeader(2, 2) + bytes({1, 2, 3, 4, 0x7F, 0, 0, 0}) + "IDAT",
       false},
      {"jpeg", jpeg + bytes({0xFF, 0xD9}), true},
      {"jpeg cut in its scan", jpeg, false},
      {"gif", gif, true},
      {"gif padded", gif + std::string(3, '\0'), true},
      {"gif cut", gif.substr(0, gif.size() - 1), false},
      {"webp", declare(webpFile, static_cast<uint32_t>(webpFile.size() - 8)), true},
      {"webp cut", declare(webpFile, static_cast<uint32_t>(webpFile.size() + 100)), false},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pictureComplete(c.data), c.complete);
  }
}

TEST(PictureSize, BoundsRefuseLargeOrUnmeasurablePictures) {
  // With maxPixels at 4096*4096, a 4096 by 4096 picture is exactly within the bounds, and 4097 by
  // 1 fails on its side alone.
  const PictureBounds bounds{.maxSide = 4096, .maxPixels = 4096 * 4096};
  EXPECT_TRUE(pictureWithin(pngHeader(4096, 4096), bounds));
  EXPECT_FALSE(pictureWithin(pngHeader(4097, 1), bounds));
  EXPECT_FALSE(pictureWithin(pngHeader(16000, 16000), bounds));
  // 3000 by 3000 is 9,000,000 pixels, above the 8,000,000 allowed, even though each side is under
  // 4096.
  EXPECT_FALSE(pictureWithin(pngHeader(3000, 3000), {.maxSide = 4096, .maxPixels = 4000 * 2000}));
  // Sixteen bytes cover the signature, the chunk length and the chunk type and end just before the
  // width, so there is no size to check.
  EXPECT_FALSE(pictureWithin(pngHeader(1, 1).substr(0, 16), bounds));
  EXPECT_FALSE(pictureWithin("<svg/>", bounds));
}

}  // namespace
}  // namespace tamlo::platform
