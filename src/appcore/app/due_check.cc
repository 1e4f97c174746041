/*
 * Walks the tree depth-first with an explicit stack and collects open, non-list tasks whose due
 * time lies after fromMs and at or before nowMs.
 */
#include "app/due_check.h"

namespace tamlo {

std::vector<DueTask> tasksFallenDue(const TodoNode& root, int64_t fromMs, int64_t nowMs) {
  std::vector<DueTask> due;
  std::vector<const TodoNode*> stack;
  // Children are pushed in reverse so the first child pops first and results keep list order.
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const TodoNode* node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (!node->isList && !node->isDone && node->dueAt && *node->dueAt > fromMs && *node->dueAt <= nowMs) {
      due.push_back({node->id, node->text});
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  return due;
}

}  // namespace tamlo
