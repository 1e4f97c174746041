// Where each row of the times list lies. Rows of one kind are of one height
// (every text in them is one line), so the list places and scrolls rows it
// has not built: only the rows in view exist as widgets.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "times_pane/groups.h"

namespace tamlo::times_pane {

enum class RowKind { year, month, week, day, entry, entryWithPath };
inline constexpr size_t kRowKinds = 6;
using RowHeights = std::array<int, kRowKinds>;

RowKind rowKindOf(const ListItem& item, const std::vector<TimeEntry>& sorted);

class RowOffsets {
 public:
  RowOffsets() = default;
  RowOffsets(const std::vector<RowKind>& kinds, const RowHeights& heights);

  size_t size() const { return tops_.size() - 1; }
  int top(size_t row) const { return tops_[row]; }
  int height(size_t row) const { return tops_[row + 1] - tops_[row]; }
  int total() const { return tops_.back(); }
  // The row that covers y; the last row below the end, 0 above the start.
  size_t rowAt(double y) const;

 private:
  std::vector<int> tops_{0};  // one more than rows: the last is the end
};

}  // namespace tamlo::times_pane
