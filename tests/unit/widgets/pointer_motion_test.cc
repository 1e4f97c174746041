// A release's fling speed from event times, and a wheel step split into the
// scroll and the part past an end.
#include "widgets/rules/pointer_motion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tamlo {
namespace {

// One sample: a position and its event time as a wrapping 32-bit millisecond stamp.
struct Move {
  double at;
  uint32_t ms;
};

// The tracker starts at the first sample and takes the rest as moves. The result is in units per
// second: 10 per 10 ms gives 1000.
double flingOf(const std::vector<Move>& moves, uint32_t releaseMs) {
  FlingTracker t;
  t.start(moves.front().at, moves.front().ms);
  for (size_t i = 1; i < moves.size(); ++i) t.move(moves[i].at, moves[i].ms);
  return t.velocityAt(releaseMs);
}

TEST(FlingTrackerTest, SpeedOfTheLastMovesBeforeAnUnpausedRelease) {
  constexpr uint32_t kNearWrap = std::numeric_limits<uint32_t>::max() - 20;
  struct Case {
    const char* what;
    std::vector<Move> moves;
    uint32_t releaseMs;
    double want;
  };
  // In the third case only the samples of the last 100 ms count: from 800 to 900 ms the position
  // goes from 2 to 100, and 98 / 0.1 s = 980. A release 101 ms after the last move gives 0. The
  // wrap case runs from near the top of the range to a stamp that wraps to 19; this is still 40 ms
  // for 40 units, which gives 1000.
  const std::vector<Case> cases{
      {"steady right", {{0, 1000}, {10, 1010}, {20, 1020}, {30, 1030}}, 1035, 1000},
      {"leftward", {{100, 50}, {70, 60}, {40, 70}}, 70, -3000},
      {"slow start, fast end: the last 100 ms count",
       {{0, 0}, {1, 400}, {2, 800}, {50, 850}, {100, 900}},
       900,
       980},
      {"a pause before the release", {{0, 1000}, {50, 1010}}, 1111, 0},
      {"no time passed (synthetic events)", {{0, 0}, {300, 0}}, 0, 0},
      {"a press without moves", {{5, 10}}, 20, 0},
      {"across the stamps' wrap-around", {{0, kNearWrap}, {40, kNearWrap + 40}}, kNearWrap + 45, 1000},
  };
  for (const auto& c : cases) EXPECT_NEAR(flingOf(c.moves, c.releaseMs), c.want, 1e-6) << c.what;
}

TEST(WheelStepTest, ScrollsWithinTheExtentAndHandsOnWhatGoesPast) {
  struct Case {
    double value, maxExtent, delta;
    WheelStep want;
  };
  // The value stays within 0 to maxExtent and the rest of the delta is overscroll. For example, 30
  // - 50 stops at 0 with -20 left over, and 480 + 50 stops at 500 with 30 left over.
  const std::vector<Case> cases{
      {100, 500, 50, {150, 0}},  {30, 500, -50, {0, -20}}, {0, 500, -50, {0, -50}},
      {480, 500, 50, {500, 30}}, {0, -10, 50, {0, 50}},  // rows shorter than the view: both ends at 0
  };
  for (const auto& c : cases) {
    const auto got = wheelStep(c.value, c.maxExtent, c.delta);
    EXPECT_EQ(got.value, c.want.value) << c.value << " + " << c.delta;
    EXPECT_EQ(got.overscroll, c.want.overscroll) << c.value << " + " << c.delta;
  }
}

}  // namespace
}  // namespace tamlo
