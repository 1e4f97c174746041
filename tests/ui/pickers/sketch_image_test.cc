// What the sketch pad exports and what the image viewer accepts: the canvas
// colour, transparent erased pixels, and images over the limits, truncated
// or no image at all give nothing (and a log line), never a crash.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include "platform/log.h"
#include "sketch/sketch_pad_page.h"
#include "support/gtk_ready.h"

namespace tamlo::sketch {
namespace {

uint32_t pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& p, int x, int y) {
  const guint8* px = p->get_pixels() + y * p->get_rowstride() + x * p->get_n_channels();
  const uint32_t a = p->get_has_alpha() ? px[3] : 0xFF;
  return (a << 24) | (px[0] << 16) | (px[1] << 8) | px[2];
}

uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A PNG whose header claims width x height; its pixel data never comes.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
  put32(chunk, width);
  put32(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  put32(out, 13);
  out.insert(out.end(), chunk.begin(), chunk.end());
  put32(out, crc32(chunk.data(), chunk.size()));
  return out;
}

TEST(SketchImageTest, ExportHasTheCanvasColourAndErasedHoles) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  const auto empty = renderSketchPng({}, 40, 30);
  auto image = decodeImage(empty, {});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->get_width(), 80);
  EXPECT_EQ(image->get_height(), 60);
  EXPECT_EQ(pixelAt(image, 5, 5), kCanvasColor);

  const std::vector<SketchStroke> strokes = {
      {{{5, 15}, {35, 15}}, kSketchColors[1], 6, false},
      {{{20, 5}, {20, 25}}, kSketchColors[0], 4, true},
      {{{8, 25}}, kSketchColors[2], 4, false},  // one point: a dot
  };
  image = decodeImage(renderSketchPng(strokes, 40, 30), {});
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(image, 20, 30), kSketchColors[1]);  // the red line
  EXPECT_EQ(pixelAt(image, 40, 30) >> 24, 0u);          // erased: transparent
  EXPECT_EQ(pixelAt(image, 40, 10) >> 24, 0u);          // erased canvas too
  EXPECT_EQ(pixelAt(image, 16, 50), kSketchColors[2]);  // the dot
  EXPECT_EQ(pixelAt(image, 70, 55), kCanvasColor);
}

TEST(SketchImageTest, HostileImagesGivePlaceholdersAndALogLine) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  ImageLimits limits;
  limits.maxPixels = 1 << 20;
  // A small file that inflates to 9 megapixels.
  auto big = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 3000, 3000);
  std::vector<uint8_t> bomb;
  big->write_to_png_stream([&bomb](const unsigned char* d, unsigned int n) {
    bomb.insert(bomb.end(), d, d + n);
    return CAIRO_STATUS_SUCCESS;
  });
  ASSERT_LT(bomb.size(), 200000u);
  auto fine = renderSketchPng({}, 20, 20);
  std::vector<uint8_t> truncated(fine.begin(), fine.begin() + 60);  // into the pixel data
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"20000 x 20000 header", pngHeaderOnly(20000, 20000)},
      {"decompression bomb", bomb},
      {"truncated", truncated},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    EXPECT_FALSE(decodeImage(c.bytes, limits)) << c.what;
    EXPECT_TRUE(capture.contains("[image]")) << c.what;
  }
  EXPECT_TRUE(decodeImage(fine, limits));
}

}  // namespace
}  // namespace tamlo::sketch
