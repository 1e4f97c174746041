#include "widgets/rules/row_drag.h"

#include <gtest/gtest.h>

#include <vector>

#include "list/row_drag_sections.h"
#include "list/todo_list_state.h"

namespace tamlo {
namespace {

std::vector<ListRow> rowsOf(const std::vector<ListRowKind>& kinds) {
  std::vector<ListRow> rows;
  for (auto kind : kinds) rows.push_back({kind, nullptr, 0, 76, ""});
  return rows;
}

TEST(RowDragTest, SectionsFollowTheListsAtEndSetting) {
  using K = ListRowKind;
  const auto rows = rowsOf(
      {K::addRow, K::openTask, K::openTask, K::divider, K::openList, K::openList, K::showDone, K::doneRow});
  struct Case {
    size_t row;
    bool listsAtEnd;
    size_t first, count;
  };
  const std::vector<Case> cases = {
      {1, true, 1, 2},  {2, true, 1, 2},  {5, true, 4, 2},  // tasks and lists apart
      {0, true, 0, 0},  {3, true, 0, 0},  {7, true, 0, 0},  // add row, divider, done rows never move
      {6, false, 0, 0}, {99, true, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = dragSectionOf(rows, c.row, c.listsAtEnd);
    EXPECT_EQ(s.count, c.count) << "row " << c.row;
    if (c.count) {
      EXPECT_EQ(s.first, c.first) << "row " << c.row;
    }
  }
  // Without lists at the end tasks and lists mix in one section.
  const auto mixed = rowsOf({K::openTask, K::openList, K::openTask, K::showDone});
  const auto s = dragSectionOf(mixed, 1, false);
  EXPECT_EQ(s.first, 0u);
  EXPECT_EQ(s.count, 3u);
}

TEST(RowDragTest, TheSharedSectionIsNoPartOfAnOpenRowsSection) {
  using K = ListRowKind;
  // Open rows right above the shared lists' section: a drag must never reach into it.
  const auto rows = rowsOf({K::openTask, K::openList, K::sharedSection});
  const auto doneBetween = rowsOf({K::openList, K::showDone, K::doneRow, K::sharedSection, K::clearPill});
  struct Case {
    const std::vector<ListRow>* rows;
    size_t row;
    bool listsAtEnd;
    size_t first, count;
  };
  const std::vector<Case> cases = {
      {&rows, 1, false, 0, 2}, {&rows, 1, true, 1, 1},         {&rows, 2, false, 0, 0},
      {&rows, 2, true, 0, 0},  {&doneBetween, 3, false, 0, 0}, {&doneBetween, 0, true, 0, 1},
  };
  for (const auto& c : cases) {
    const auto s = dragSectionOf(*c.rows, c.row, c.listsAtEnd);
    EXPECT_EQ(s.count, c.count) << "row " << c.row << " lists at end " << c.listsAtEnd;
    if (c.count) {
      EXPECT_EQ(s.first, c.first) << "row " << c.row << " lists at end " << c.listsAtEnd;
    }
  }
}

TEST(RowDragTest, EachSectionWritesBackItsOwnOrder) {
  using K = ListRowKind;
  using D = DropSection;
  struct Case {
    K kind;
    D atEnd, mixed;
  };
  const std::vector<Case> cases = {
      {K::openTask, D::tasks, D::mixed},    {K::openList, D::lists, D::mixed},
      {K::sharedSection, D::none, D::none}, {K::doneRow, D::none, D::none},
      {K::addRow, D::none, D::none},        {K::divider, D::none, D::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dropSectionOf(c.kind, true), c.atEnd) << static_cast<int>(c.kind);
    EXPECT_EQ(dropSectionOf(c.kind, false), c.mixed) << static_cast<int>(c.kind);
  }
}

TEST(RowDragTest, TheTargetFollowsTheRowsCentreAndGivesTheDropSlot) {
  const std::vector<double> tops = {0, 76, 152, 228, 304};  // four rows
  struct Case {
    int old;
    double centre;
    int target, slot;
  };
  const std::vector<Case> cases = {
      {0, 38, 0, 1},    // still over itself
      {0, 120, 1, 2},   // past the second row's middle
      {0, 267, 3, 4},   // past the last row's middle: the end
      {0, 9000, 3, 4},  // far below (auto-scrolled past) stays the end
      {3, 113, 1, 1},   // upwards, just below the second row's middle
      {3, 115, 2, 2},   // upwards, just above the third row's middle
      {2, -500, 0, 0},  // far above: the top
      {1, 114, 1, 2},   // over its own middle: no move
  };
  for (const auto& c : cases) {
    const int target = dragTargetIndex(tops, c.old, c.centre);
    EXPECT_EQ(target, c.target) << c.old << " at " << c.centre;
    EXPECT_EQ(dropSlotOf(c.old, target), c.slot) << c.old << " at " << c.centre;
  }
}

TEST(RowDragTest, OnlyTheRowsPassedStepAsideByTheDraggedHeight) {
  // Row 1 dragged to 3: rows 2 and 3 step up; 0 and 4 stay.
  const std::vector<double> down = {0, 0, -76, -76, 0};
  // Row 3 dragged to 1: rows 1 and 2 step down.
  const std::vector<double> up = {0, 76, 76, 0, 0};
  for (int i = 0; i < 5; ++i) {
    if (i != 1) {
      EXPECT_EQ(dragShiftOf(i, 1, 3, 76), down[static_cast<size_t>(i)]) << i;
    }
    if (i != 3) {
      EXPECT_EQ(dragShiftOf(i, 3, 1, 76), up[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(dragShiftOf(i, 2, 2, 76), 0) << "a row over its own place moves nothing";
  }
}

TEST(RowDragTest, AutoScrollRunsOnlyNearTheEndsAndGrowsTowardsThem) {
  const AutoScroll rule{56, 1400};
  struct Case {
    double pointer, view, speed;
  };
  const std::vector<Case> cases = {
      {300, 600, 0},       {56, 600, 0},       {544, 600, 0},       // the middle and the bands' inner edges
      {28, 600, -700},     {0, 600, -1400},    {-200, 600, -1400},  // up, capped beyond the view
      {572, 600, 700},     {600, 600, 1400},   {900, 600, 1400},    // down
      {10, 40, -1400 / 2}, {30, 40, 1400 / 2},                      // a short view: bands of half its height
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(autoScrollSpeed(rule, c.pointer, c.view), c.speed) << c.pointer << " of " << c.view;
}

}  // namespace
}  // namespace tamlo
