// Generated task trees for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "tree/todo_node.h"

namespace tamlo::testing {

// A root with nodeCount nodes below it, shaped like a real account: lists
// nested up to six levels, 30 % of the tasks with a due time, 10 % with two
// notes, a few trash entries. The same seed gives the same shape.
TodoNodePtr makeRealisticTree(size_t nodeCount, uint32_t seed = 1);

// A chain of `levels` nested lists under a root (root counts as level 1).
TodoNodePtr makeChain(int levels);

}  // namespace tamlo::testing

namespace tamlo {
// Lets test failures show a node as its document (cut short) instead of bytes.
void PrintTo(const TodoNode& node, std::ostream* os);
}  // namespace tamlo
