// Small hand-built trees: a task or list titled with its id, the ids of a
// node's children in order, and walks over a tree.
#pragma once

#include <functional>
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

// Every node below root, trash aside; the order is stable for a seeded pick.
inline std::vector<TodoNodePtr> descendants(const TodoNode& root) {
  std::vector<TodoNodePtr> out;
  std::vector<const TodoNode*> stack{&root};
  while (!stack.empty()) {
    const TodoNode* n = stack.back();
    stack.pop_back();
    for (const auto& c : n->children) {
      out.push_back(c);
      stack.push_back(c.get());
    }
  }
  return out;
}

// Root and every node below it, the trash's nodes included.
inline void forEachNode(TodoNode& root, const std::function<void(TodoNode&)>& visit) {
  std::vector<TodoNode*> stack{&root};
  while (!stack.empty()) {
    TodoNode* n = stack.back();
    stack.pop_back();
    visit(*n);
    for (auto& c : n->children) stack.push_back(c.get());
    for (auto& e : n->trashBin) stack.push_back(e.node.get());
  }
}

}  // namespace tamlo::testing::builders
