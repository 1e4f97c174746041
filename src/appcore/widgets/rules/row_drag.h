// A row dragged by its handle, without widgets: the section it moves in,
// where it would land, how far the rows it passes step aside,
// and how fast the list scrolls while the pointer rests near an edge.
#pragma once

#include <cstddef>
#include <vector>

namespace tamlo {

// A run of rows that take drops among themselves, [first, first + count).
struct DragSection {
  size_t first = 0;
  size_t count = 0;
  bool contains(size_t row) const { return row >= first && row < first + count; }
};

// Where the dragged row (old, a section index) would sit with its centre at
// centreY, from the section rows' tops (count + 1 entries, the last the
// section's end). The answer is a section index after the move.
int dragTargetIndex(const std::vector<double>& tops, int oldIndex, double centreY);

// The same target in the drop convention the reorder operations take.
inline int dropSlotOf(int oldIndex, int target) {
  return target >= oldIndex ? target + 1 : target;
}

// How far section row index steps while the dragged row (old, of the given
// height) stands at target: up or down by that height for the rows it passed.
double dragShiftOf(int index, int oldIndex, int target, double draggedHeight);

// Auto-scroll near the ends of the view: pixels per second, negative upwards.
struct AutoScroll {
  double edge = 56;        // the band at each end that scrolls
  double maxSpeed = 1400;  // at the very edge and beyond
};
double autoScrollSpeed(const AutoScroll& rule, double pointerY, double viewHeight);

}  // namespace tamlo
