// Pictures from other users are decoded under caps: huge dimensions, a
// decompression bomb, a cut-off file and noise give no picture and a reason,
// quickly and without allocating the pixels.
#include "richtext/image_decode_gtk.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/gtk_ready.h"

namespace tamlo::richtext {
namespace {

// Bit-by-bit CRC-32 as PNG uses it, so every chunk carries a valid checksum and a refusal comes
// from the caps or the damage, not from a bad CRC.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Four bytes, most significant first, as PNG lengths and sizes are written.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG chunk: length of the data, type, data, then the CRC over type and data.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// zlib at level 9. The buffer starts at raw/100 + 4096 bytes and doubles whenever fewer than 4096
// are free; each call feeds what is left of the input and the loop stops on FINISHED or ERROR. For
// 20000 x 20000 the raw data is 20000 * 2501 = 50,020,000 bytes, with a first buffer of 504,296.
std::string deflate(const std::string& raw) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::string out(raw.size() / 100 + 4096, '\0');
  gsize read = 0, written = 0, total = 0, consumed = 0;
  for (;;) {
    if (out.size() - total < 4096) out.resize(out.size() * 2);
    const auto result = g_converter_convert(G_CONVERTER(compressor), raw.data() + consumed,
                                            raw.size() - consumed, out.data() + total, out.size() - total,
                                            G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    consumed += read;
    total += written;
    if (result == G_CONVERTER_FINISHED || result == G_CONVERTER_ERROR) break;
  }
  g_object_unref(compressor);
  out.resize(total);
  return out;
}

// A black-and-white PNG of any size: one byte of filter and width/8 bytes a row.
std::string blackPng(uint32_t width, uint32_t height) {
  // Each row is one filter byte plus ceil(width / 8) zero bytes: a width of 40 gives 6 bytes a
  // row, and 30 rows give 180 raw bytes.
  const std::string ihdr = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + (width + 7) / 8));
  const std::string row(1 + (width + 7) / 8, '\0');
  for (uint32_t y = 0; y < height; ++y) raw += row;
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", deflate(raw)) +
         chunk("IEND", "");
}

// The decoder hands out gtkmm pixbufs, whose wrappers need gtkmm set up.
class ImageDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
  }
};

TEST_F(ImageDecodeTest, PicturesWithinTheCapsDecode) {
  const auto decoded = decodeImageBytes(blackPng(40, 30), ImageCaps{});
  ASSERT_TRUE(decoded.pixbuf) << decoded.error;
  EXPECT_EQ(decoded.pixbuf->get_width(), 40);
  EXPECT_EQ(decoded.pixbuf->get_height(), 30);
}

// Every hostile case must give no pixbuf, a non-empty error containing reasonPart (an empty part
// matches any error) and an answer within 2 s.
TEST_F(ImageDecodeTest, HostilePicturesGiveAReasonInsteadOfAPicture) {
  const std::string small = blackPng(64, 64);
  // 50 MB of zero rows deflate to a small file, asserted to stay under 200 KiB.
  const std::string huge = blackPng(20000, 20000);  // a 1.6 GB picture in a few kilobytes
  ASSERT_LT(huge.size(), 200u * 1024);
  // Under these caps the 2 MiB input is refused as too large, and 20000 on a side and 8000 x 8000
  // (64 million pixels) are refused by their size.
  const ImageCaps tight{1024 * 1024, 8192, 32 * 1000 * 1000};
  struct Case {
    const char* what;
    std::string bytes;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"20000x20000", huge, "20000x20000"},
      {"over the pixel count", blackPng(8000, 8000), "8000x8000"},
      {"cut short", small.substr(0, small.size() / 2), ""},
      {"cut before its end chunk", small.substr(0, small.size() - 12), "damaged"},
      {"noise", std::string(5000, '\x5A'), ""},
      {"empty", "", "empty"},
      {"over the byte cap", std::string(2 * 1024 * 1024, '\0'), "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const auto decoded = decodeImageBytes(c.bytes, tight);
    EXPECT_FALSE(decoded.pixbuf);
    EXPECT_FALSE(decoded.error.empty());
    EXPECT_NE(decoded.error.find(c.reasonPart), std::string::npos) << decoded.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

TEST_F(ImageDecodeTest, DataAddressesAreCappedBeforeTheyAreDecoded) {
  // blackPng gives the same bytes on each call, so data() and size() describe the same picture.
  gchar* base64 =
      g_base64_encode(reinterpret_cast<const guchar*>(blackPng(10, 10).data()), blackPng(10, 10).size());
  const std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  EXPECT_TRUE(decodeDataUrl(url, ImageCaps{}).pixbuf);
  // The same address decodes under default caps but gives no picture once the first cap is 16. The
  // non-base64 form and invalid base64 give none either.
  EXPECT_FALSE(decodeDataUrl(url, ImageCaps{16, 8192, 1000000}).pixbuf);
  EXPECT_FALSE(decodeDataUrl("data:image/png,plain", ImageCaps{}).pixbuf);
  EXPECT_FALSE(decodeDataUrl("data:image/png;base64,!!!!", ImageCaps{}).pixbuf);
}

}  // namespace
}  // namespace tamlo::richtext
