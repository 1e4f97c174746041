/*
 * Checks that `RowOffsets` stacks rows by the height of each row's kind and finds the row under a
 * y position, and that `rowKindOf` picks an item's kind.
 */
#include "times_pane/row_offsets.h"

#include <gtest/gtest.h>

namespace tamlo::times_pane {
namespace {

// Rows placed by the heights of their kinds; the row under a point, the
// ends included.
TEST(RowOffsetsTest, PlacesRowsByKindAndFindsTheRowUnderAPoint) {
  // Indexed by the kind's integer value; kinds not set keep height 0.
  RowHeights heights{};
  heights[static_cast<size_t>(RowKind::day)] = 30;
  heights[static_cast<size_t>(RowKind::entry)] = 50;
  heights[static_cast<size_t>(RowKind::entryWithPath)] = 70;
  // The tops come out as 0, 30, 80 and 150, giving a total of 180.
  const RowOffsets offsets({RowKind::day, RowKind::entry, RowKind::entryWithPath, RowKind::day}, heights);
  EXPECT_EQ(offsets.size(), 4u);
  EXPECT_EQ(offsets.total(), 180);
  EXPECT_EQ(offsets.top(2), 80);
  EXPECT_EQ(offsets.height(2), 70);
  // A boundary y belongs to the row starting there. y below 0 gives row 0, and y at or past the
  // total gives the last row.
  struct Case {
    double y;
    size_t row;
  } cases[] = {{-5, 0}, {0, 0}, {29.9, 0}, {30, 1}, {79, 1}, {80, 2}, {150, 3}, {179, 3}, {500, 3}};
  for (const auto& c : cases) EXPECT_EQ(offsets.rowAt(c.y), c.row) << c.y;
  // An empty offsets object answers row 0 and total 0.
  EXPECT_EQ(RowOffsets().rowAt(10), 0u);
  EXPECT_EQ(RowOffsets().total(), 0);
}

TEST(RowOffsetsTest, KindFollowsTheItem) {
  std::vector<TimeEntry> sorted(2);
  sorted[1].listHierarchy = "Work";
  // The first field marks an entry and the last indexes `sorted`. Entry 1 has a list path, so it
  // takes the taller kind.
  EXPECT_EQ(rowKindOf(ListItem{true, SummaryLevel::day, {}, {}, 0, 0}, sorted), RowKind::entry);
  EXPECT_EQ(rowKindOf(ListItem{true, SummaryLevel::day, {}, {}, 0, 1}, sorted), RowKind::entryWithPath);
  EXPECT_EQ(rowKindOf(ListItem{false, SummaryLevel::week, "k", "l", 0, 0}, sorted), RowKind::week);
}

}  // namespace
}  // namespace tamlo::times_pane
