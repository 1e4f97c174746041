/*
 * Maps list items to row kinds and keeps the running bottom edge of every row. A row's top, its
 * height and the row under a scroll position all come from this one ascending vector.
 */
#include "times_pane/row_offsets.h"

#include <algorithm>

namespace tamlo::times_pane {

RowKind rowKindOf(const ListItem& item, const std::vector<TimeEntry>& sorted) {
  if (item.isEntry) return sorted[item.entry].listHierarchy ? RowKind::entryWithPath : RowKind::entry;
  switch (item.level) {
    case SummaryLevel::year:
      return RowKind::year;
    case SummaryLevel::month:
      return RowKind::month;
    case SummaryLevel::week:
      return RowKind::week;
    case SummaryLevel::day:
      break;
  }
  return RowKind::day;
}

RowOffsets::RowOffsets(const std::vector<RowKind>& kinds, const RowHeights& heights) {
  tops_.reserve(kinds.size() + 1);
  int y = 0;
  for (RowKind k : kinds) {
    // Each push adds the bottom edge of one row: heights 40 and 60 for [year, entry, entry] give
    // tops_ [0, 40, 100, 160].
    y += heights[static_cast<size_t>(k)];
    tops_.push_back(y);
  }
}

size_t RowOffsets::rowAt(double y) const {
  if (size() == 0 || y < 0) return 0;
  // The first row whose end lies below y.
  const auto end = std::upper_bound(tops_.begin() + 1, tops_.end(), static_cast<int>(y));
  // With those tops, y 50 finds 100 at index 2, which is row 1. y 40 also gives row 1, because
  // upper_bound skips equal values. y 200 finds the end and is held to the last row, 2.
  return std::min(static_cast<size_t>(end - tops_.begin() - 1), size() - 1);
}

}  // namespace tamlo::times_pane
