// Rows placed in whole pixels at any scroll value: neighbours meet exactly.
#include "widgets/rules/pixel_span.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamlo::widgets {
namespace {

TEST(PixelSpan, NeighboursMeetAtEveryScrollValue) {
  // Whole rows with a one-pixel divider, and rows of a scaled text.
  const std::vector<std::vector<double>> layouts = {{0, 76, 152, 153, 229}, {0, 95.5, 191, 286.5, 382}};
  for (const auto& tops : layouts) {
    for (double scroll : {0.0, 0.5, 37.5, 75.5, 76.25, 120.7, 152.5, -0.5}) {
      SCOPED_TRACE(scroll);
      for (size_t i = 0; i + 2 < tops.size(); ++i) {
        const auto a = pixelSpan(tops[i], tops[i + 1], scroll);
        const auto b = pixelSpan(tops[i + 1], tops[i + 2], scroll);
        EXPECT_EQ(a.y + a.height, b.y) << "row " << i;
        EXPECT_GE(a.height, 0);
      }
    }
  }
}

TEST(PixelSpan, WholeValuesStayWhole) {
  const auto span = pixelSpan(152, 228, 76);
  EXPECT_EQ(span.y, 76);
  EXPECT_EQ(span.height, 76);
  // Half a pixel up or down moves the row by at most one pixel, whole.
  EXPECT_EQ(pixelSpan(152, 228, 75.5).height, 76);
  EXPECT_EQ(pixelSpan(0, 76, 0.5).y, 0);
}

}  // namespace
}  // namespace tamlo::widgets
