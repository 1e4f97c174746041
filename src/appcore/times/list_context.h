// Where a task sits among the lists of the tree, stored with each entry.
#pragma once

#include <string_view>

#include "models/time_entry.h"
#include "tree/todo_node.h"

namespace tamlo::times {

// Only tasks that sit directly in a list (or at the top level) are found; a
// sub-task under another task, or a list, gives the empty context. At the
// top level only listHierarchyIds is set, to an empty list.
models::ListContext resolveListContext(const TodoNode& root, std::string_view taskId);

}  // namespace tamlo::times
