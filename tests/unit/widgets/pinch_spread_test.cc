/*
 * Tests PinchSpreadDetector, which takes pointer down, move and end events with an id, a position
 * and a touch flag. It calls back with a point when two touching fingers spread apart. In each
 * case the first finger rests at y = 100 and the second moves along y.
 */
#include "widgets/rules/pinch_spread.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamlo {
namespace {

TEST(PinchSpreadDetectorTest, FiresOnceWhenFingersSpreadFarEnough) {
  struct Case {
    double startApart, endApart;
    int fires;
  };
  // The cases show the conditions: the start distance is not too small (8 fails, 40 passes), the
  // end distance is more than 1.6 times the start, and the growth is more than 40.
  const std::vector<Case> cases = {
      {8, 400, 0},                 // started too close: never
      {100, 160, 0},               // 1.6 times is not more than 1.6 times
      {100, 161, 1}, {40, 80, 0},  // doubled, but grew by only 40
      {40, 91, 1},
  };
  for (const auto& c : cases) {
    int fired = 0;
    Point at{};
    PinchSpreadDetector d([&](Point p) {
      ++fired;
      at = p;
    });
    d.pointerDown(1, {0, 100}, true);
    d.pointerDown(2, {0, 100 + c.startApart}, true);
    d.pointerMove(2, {0, 100 + c.endApart}, true);
    EXPECT_EQ(fired, c.fires) << c.startApart << " to " << c.endApart;
    if (fired) {
      // The callback gets the midpoint of the starting positions: 40 apart gives y = 100 + 20 =
      // 120.
      EXPECT_EQ(at.y, 100 + c.startApart / 2) << "the midpoint where they started";
      d.pointerMove(2, {0, 100 + c.endApart + 200}, true);
      EXPECT_EQ(fired, 1) << "one gesture fires once";
    }
  }
}

TEST(PinchSpreadDetectorTest, MouseIsIgnoredAndAThirdFingerDoesNotChangeThePair) {
  int fired = 0;
  PinchSpreadDetector d([&](Point) { ++fired; });
  // A false touch flag marks mouse pointers, which never arm the detector.
  d.pointerDown(1, {0, 0}, false);
  d.pointerDown(2, {0, 100}, false);
  d.pointerMove(2, {0, 500}, false);
  EXPECT_EQ(fired, 0);

  // Fingers 3 and 4 form the pair, so moving finger 5 changes nothing.
  d.pointerDown(3, {0, 0}, true);
  d.pointerDown(4, {0, 100}, true);
  d.pointerDown(5, {0, 900}, true);
  d.pointerMove(5, {0, 2000}, true);
  EXPECT_EQ(fired, 0);
  d.pointerEnd(3);
  d.pointerEnd(4);  // one finger left: disarmed
  d.pointerMove(5, {0, 3000}, true);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace tamlo
