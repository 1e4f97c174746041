/*
 * Groups list rows into drag sections by mapping each row kind to its drop section and widening a
 * run of neighbours that share it.
 */
#include "list/row_drag_sections.h"

namespace tamlo {

namespace {

int sectionKind(ListRowKind kind, bool listsAtEnd) {
  return static_cast<int>(dropSectionOf(kind, listsAtEnd));
}

}  // namespace

DropSection dropSectionOf(ListRowKind kind, bool listsAtEnd) {
  switch (kind) {
    case ListRowKind::openTask:
      return listsAtEnd ? DropSection::tasks : DropSection::mixed;
    case ListRowKind::openList:
      return listsAtEnd ? DropSection::lists : DropSection::mixed;
    default:
      return DropSection::none;
  }
}

DragSection dragSectionOf(const std::vector<ListRow>& rows, size_t row, bool listsAtEnd) {
  if (row >= rows.size()) return {};
  const int kind = sectionKind(rows[row].kind, listsAtEnd);
  // 0 is DropSection::none, the enum's first value: such rows are not draggable.
  if (kind == 0) return {};
  // With lists at the end and open tasks at rows 2..4, row 3 widens to first 2, last 4, giving {2,
  // 3}.
  size_t first = row, last = row;
  while (first > 0 && sectionKind(rows[first - 1].kind, listsAtEnd) == kind) --first;
  while (last + 1 < rows.size() && sectionKind(rows[last + 1].kind, listsAtEnd) == kind) ++last;
  return {first, last - first + 1};
}

}  // namespace tamlo
