// Small hand-built trees: a task or list titled with its id, and the ids of
// a node's children in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo::testing::builders {

using Ids = std::vector<std::string>;

inline TodoNodePtr task(const std::string& id, TodoNodeFields fields = {}) {
  return TodoNode::make(id, id, false, std::move(fields));
}
inline TodoNodePtr list(const std::string& id, std::vector<TodoNodePtr> children = {}, bool done = false) {
  return TodoNode::make(id, id, true, {.isDone = done, .children = std::move(children)});
}
inline Ids childIds(const TodoNode& n) {
  Ids out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}

}  // namespace tamlo::testing::builders
