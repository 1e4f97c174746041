#include "theme/color.h"

#include <gtest/gtest.h>

namespace tamlo::theme {
namespace {

// Known WCAG pairs; the ratio does not depend on the order or on alpha.
TEST(ContrastRatio, KnownPairsEitherWayRound) {
  struct Case {
    Argb a, b;
    double ratio;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0xFF000000, 21.0}, {0xFF777777, 0xFF777777, 1.0},
      {0xFF767676, 0xFFFFFFFF, 4.54},  // the lightest grey that reads on white
      {0xFF777777, 0xFFFFFFFF, 4.48},  // one step lighter does not
      {0xFF0000FF, 0xFFFFFFFF, 8.59}, {0x00FFFFFF, 0xFF000000, 21.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01) << hexArgb(c.a) << " on " << hexArgb(c.b);
    EXPECT_DOUBLE_EQ(contrastRatio(c.a, c.b), contrastRatio(c.b, c.a)) << hexArgb(c.a);
  }
}

}  // namespace
}  // namespace tamlo::theme
