// Which rows of the list pane a handle drag moves among, and which reorder
// its drop writes back.
#pragma once

#include <cstddef>
#include <vector>

#include "list/todo_list_state.h"
#include "widgets/rules/row_drag.h"

namespace tamlo {

// The section of row, or none (count 0) when the row cannot be dragged. With
// lists at the end open tasks and open lists are sections of their own,
// otherwise every open row shares one.
DragSection dragSectionOf(const std::vector<ListRow>& rows, size_t row, bool listsAtEnd);

// Which reorder a drop in a row's section writes back: the open tasks, the
// open lists or both mixed; none for rows that stay put (the shared lists'
// section orders its own rows).
enum class DropSection { none, tasks, lists, mixed };
DropSection dropSectionOf(ListRowKind kind, bool listsAtEnd);

}  // namespace tamlo
