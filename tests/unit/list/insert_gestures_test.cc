#include "list/insert_gestures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamlo {
namespace {

TEST(PullTrackerTest, TouchPullOpensAtFiftyFiveAndTheLargestPullOfTheDragCounts) {
  struct Case {
    std::vector<double> offsets;  // user-drag scroll updates
    PullOpen expected;
  };
  const std::vector<Case> cases = {
      {{-55}, PullOpen::top},      {{-54.9}, PullOpen::none},
      {{-80, -10}, PullOpen::top},                           // back to 10 before lifting still counts
      {{-300}, PullOpen::top},                               // clamped to 100, still a pull
      {{1055}, PullOpen::bottom},                            // 55 past a maximum extent of 1000
      {{1054.9}, PullOpen::none},  {{500}, PullOpen::none},  // inside the list
  };
  for (const auto& c : cases) {
    PullTracker p;
    for (double o : c.offsets) p.scrollUpdate(o, 1000, true, false);
    EXPECT_EQ(p.scrollEnd(false), c.expected) << c.offsets.front();
    EXPECT_EQ(p.down(), 0);
    EXPECT_EQ(p.up(), 0);
  }
}

TEST(PullTrackerTest, OverscrollAddsUpAndBounceBackOrBlockingDoNotOpen) {
  PullTracker p;
  p.overscroll(-30, false);
  p.overscroll(-30, false);
  p.scrollUpdate(-5, 1000, false, false);  // the bounce back carries no drag
  EXPECT_EQ(p.down(), 60);
  EXPECT_EQ(p.scrollEnd(true), PullOpen::none) << "the add row is already open";

  p.overscroll(-80, false);
  p.overscroll(-10, true);  // a row drag started
  EXPECT_EQ(p.down(), 0);
  EXPECT_EQ(p.scrollEnd(false), PullOpen::none);
}

TEST(PullTrackerTest, MousePullFollowsThePointerAndNeedsAnEnd) {
  PullTracker top;
  top.mouseDown(100, 0, 2000);
  top.mouseMove(180, false);
  EXPECT_EQ(top.down(), 80);
  top.mouseMove(110, false);  // released at 10: no add row
  EXPECT_EQ(top.mouseUp(false), PullOpen::none);

  PullTracker again;
  again.mouseDown(100, 0, 2000);
  again.mouseMove(155, false);
  EXPECT_EQ(again.mouseUp(false), PullOpen::top);

  PullTracker middle;
  middle.mouseDown(100, 700, 2000);
  middle.mouseMove(300, false);
  middle.mouseMove(-100, false);
  EXPECT_EQ(middle.mouseUp(false), PullOpen::none) << "started mid-list: pulls nothing";

  PullTracker bottom;
  bottom.mouseDown(400, 2000, 2000);
  bottom.mouseMove(300, false);
  EXPECT_EQ(bottom.up(), 100);
  bottom.mouseCancel();
  EXPECT_EQ(bottom.up(), 0);
  EXPECT_EQ(bottom.mouseUp(false), PullOpen::none);
}

TEST(GapArithmeticTest, NearestBoundaryAndTheHoverBand) {
  const GapGeometry g{10, 76, 3, -1};
  struct Case {
    double y;
    int gap;
    int hover;
  };
  const std::vector<Case> cases = {
      {10, 0, 0},
      {47.9, 0, 0},
      {48, 1, 1},  // half a row down: the boundary after row 0
      {86 + 30, 1, 1},
      {10 + 3 * 76 + 10, 3, 3},   // 10 below the last row shows the line after it
      {10 + 3 * 76 + 20, 3, -1},  // 20 below shows none
      {5, 0, -1},                 // above the rows
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contentYToGap(g, c.y), c.gap) << c.y;
    EXPECT_EQ(hoverGapAt(g, c.y), c.hover) << c.y;
  }
  const GapGeometry divided{0, 76, 3, 0};  // one task, a divider, two lists
  EXPECT_EQ(gapContentY(divided, 1), 77) << "the boundary after the last task lies below the divider";
  EXPECT_EQ(gapContentY(divided, 2), 153);
  EXPECT_EQ(contentYToGap(divided, 77 + 76 + 30), 2);
  EXPECT_EQ(gapContentY(divided, 9), 229) << "never more rows than there are";
}

TEST(GapArithmeticTest, PullPlaceholdersGrowWithThePullAndShowThePlusWhenTall) {
  struct Case {
    double pull;
    bool bottom;
    double height;
    bool plus;
  };
  const std::vector<Case> cases = {
      {0, false, 0, false},        {2, false, 0.9, false},      // the top band is never left out
      {2, true, 0, false},         {2.3, true, 1.035, false},   // the bottom one is, below a pixel
      {26.6, false, 11.97, false}, {26.7, true, 12.015, true},  // the plus above 12
      {55, false, 24.75, true},    {93.4, true, 42, true},      // capped at 42
      {100, false, 42, true},      {-10, false, 0, false},
  };
  for (const auto& c : cases) {
    const auto p = pullPlaceholder(c.pull, c.bottom);
    EXPECT_NEAR(p.height, c.height, 1e-9) << c.pull << (c.bottom ? " bottom" : " top");
    EXPECT_EQ(p.plus, c.plus) << c.pull << (c.bottom ? " bottom" : " top");
  }
}

}  // namespace
}  // namespace tamlo
