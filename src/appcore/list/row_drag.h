// A row dragged by its handle, without widgets: which rows form the section
// it moves in, where it would land, how far the rows it passes step aside,
// and how fast the list scrolls while the pointer rests near an edge.
#pragma once

#include <cstddef>
#include <vector>

namespace tamlo {

struct ListRow;
enum class ListRowKind;

// A run of rows that take drops among themselves, [first, first + count).
struct DragSection {
  size_t first = 0;
  size_t count = 0;
  bool contains(size_t row) const { return row >= first && row < first + count; }
};

// The section of row, or none (count 0) when the row cannot be dragged. With
// lists at the end open tasks and open lists are sections of their own,
// otherwise every open row shares one.
DragSection dragSectionOf(const std::vector<ListRow>& rows, size_t row, bool listsAtEnd);

// Which reorder a drop in a row's section writes back: the open tasks, the
// open lists or both mixed; none for rows that stay put (the shared lists'
// section orders its own rows).
enum class DropSection { none, tasks, lists, mixed };
DropSection dropSectionOf(ListRowKind kind, bool listsAtEnd);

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
