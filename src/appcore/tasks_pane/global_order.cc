/*
 * Keeps the root's globalOrder, a flat sequence of task ids that ranks tasks across lists, in step
 * with the tree. taskIdsInTreeOrder lists the tasks depth first, and normalizeGlobalOrder and
 * rebuildGlobalOrderFromRoot repair or replace the order from that list. A task moves either in
 * the order itself (reorderInGlobalRank) or among its parent's children. After a tree move,
 * syncGlobalOrderAfterTreeMove either reslots that list's tasks or rebuilds the whole order, as
 * listsAtEnd picks. Only children of lists are visited: a task's own children are never walked.
 */
#include "tasks_pane/global_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tree/todo_tree_ops.h"

namespace tamlo {

// Walks depth first with an explicit stack of (list, next child index) frames, and the stack is
// bounded by kMaxTreeDepth. Each list's task ids appear where the list stands among its siblings.
// Lists add no id of their own, and null children are skipped. Example: root [t1, L[t2], t3] gives
// t1, t2, t3.
std::vector<std::string> taskIdsInTreeOrder(const TodoNode& root) {
  std::vector<std::string> out;
  std::vector<std::pair<const TodoNode*, size_t>> stack{{&root, 0}};
  while (!stack.empty() && stack.size() <= static_cast<size_t>(kMaxTreeDepth)) {
    auto& [list, next] = stack.back();
    if (next >= list->children.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before a child list is pushed, because emplace_back may reallocate the
    // stack and the structured binding refers into the old back frame.
    const TodoNode* child = list->children[next++].get();
    if (!child) continue;
    if (child->isList) {
      stack.emplace_back(child, 0);
    } else {
      out.push_back(child->id);
    }
  }
  return out;
}

// Surviving ids keep their present sequence, ids no longer in the tree are dropped, and live ids
// the order lacks are appended in tree order. Example: order [b, x, a] with tree tasks [a, b, c]
// becomes [b, a, c]. A live id listed twice keeps both entries.
void normalizeGlobalOrder(TodoNode& root) {
  const auto live = taskIdsInTreeOrder(root);
  const std::unordered_set<std::string_view> liveSet(live.begin(), live.end());
  auto& order = root.globalOrder;
  std::unordered_set<std::string_view> listed;
  listed.reserve(order.size());
  for (const auto& id : order) listed.insert(id);
  // missing must be gathered before the erase: listed holds views into order's strings, and the
  // erase moves those strings.
  std::vector<std::string> missing;
  for (const auto& id : live) {
    if (!listed.count(id)) missing.push_back(id);
  }
  std::erase_if(order, [&](const std::string& id) { return !liveSet.count(id); });
  order.insert(order.end(), missing.begin(), missing.end());
}

// Discards every earlier rank; the order becomes plain tree order.
void rebuildGlobalOrderFromRoot(TodoNode& root) {
  root.globalOrder = taskIdsInTreeOrder(root);
}

// The list's direct tasks that the order already holds keep the set of slots they occupied, but
// they fill those slots in the list's new children order. Tasks absent from the order go to the
// end, and tasks of other lists keep their ranks. Example: order [a, x, b, y, c] and children now
// [c, a, b] give slots 0, 2, 4, so the order becomes [c, x, a, y, b].
void reslotGlobalOrderForList(TodoNode& root, const TodoNode& list) {
  auto& order = root.globalOrder;
  std::unordered_map<std::string_view, size_t> firstIndex;
  // emplace keeps the first index when an id occurs twice.
  for (size_t i = 0; i < order.size(); ++i) firstIndex.emplace(order[i], i);
  std::vector<std::string> known, fresh;
  std::vector<size_t> positions;
  for (const auto& c : list.children) {
    if (!c || c->isList) continue;
    auto found = firstIndex.find(c->id);
    if (found == firstIndex.end()) {
      fresh.push_back(c->id);
    } else {
      known.push_back(c->id);
      positions.push_back(found->second);
    }
  }
  std::sort(positions.begin(), positions.end());
  for (size_t k = 0; k < known.size(); ++k) order[positions[k]] = known[k];
  order.insert(order.end(), fresh.begin(), fresh.end());
}

// With listsAtEnd only the moved list's tasks are reslotted. Otherwise the order is rebuilt from
// the tree, so ranks set by reorderInGlobalRank give way to tree order.
void syncGlobalOrderAfterTreeMove(TodoNode& root, const TodoNode& list, bool listsAtEnd) {
  if (listsAtEnd) {
    reslotGlobalOrderForList(root, list);
  } else {
    rebuildGlobalOrderFromRoot(root);
  }
}

// Removes every copy of taskId, then inserts it next to targetId, or at the end when targetId is
// not in the order. A taskId missing from the order is thereby added. Returns false only when the
// two ids are equal. Example: [a, b, c] moving a after c gives [b, c, a].
bool reorderInGlobalRank(TodoNode& root, const std::string& taskId, const std::string& targetId, bool after) {
  if (taskId == targetId) return false;
  auto& order = root.globalOrder;
  std::erase(order, taskId);
  auto at = std::find(order.begin(), order.end(), targetId);
  if (at == order.end()) {
    order.push_back(taskId);
  } else {
    order.insert(after ? at + 1 : at, taskId);
  }
  return true;
}

namespace {

auto indexOf(const std::vector<TodoNodePtr>& children, const std::string& id) {
  return std::find_if(children.begin(), children.end(), [&](const auto& c) { return c && c->id == id; });
}

}  // namespace

// Both nodes must share a parent in root's tree. The target is looked up again after the erase,
// because its index shifts when the task stood before it. Example: children [a, b, c] with a after
// c: the erase gives [b, c], c is at 1, and inserting at 2 gives [b, c, a].
bool reorderTaskWithinParent(TodoNode& root, const TodoNodePtr& task, const TodoNodePtr& target, bool after,
                             bool listsAtEnd) {
  if (!task || !target || task->id == target->id) return false;
  TodoNode* parent = findParentOf(root, task->id);
  if (!parent || parent != findParentOf(root, target->id)) return false;
  auto& children = parent->children;
  auto at = indexOf(children, task->id);
  TodoNodePtr moved = *at;
  children.erase(at);
  auto to = indexOf(children, target->id);
  children.insert(to == children.end() ? to : (after ? to + 1 : to), moved);
  syncGlobalOrderAfterTreeMove(root, *parent, listsAtEnd);
  return true;
}

// Steps a task one place among its sibling tasks, passing over sibling lists. Returns false at
// either end, for a delta other than 1 or -1, or when no parent is found. Example: children [t1,
// L, t2] with t1 moving down give slots [0, 2], p = 0 and q = 2; the erase gives [L, t2], and
// inserting at 2 gives [L, t2, t1].
bool stepTaskWithinParent(TodoNode& root, const TodoNodePtr& task, int delta, bool listsAtEnd) {
  if (!task || (delta != 1 && delta != -1)) return false;
  TodoNode* parent = findParentOf(root, task->id);
  if (!parent) return false;
  auto& children = parent->children;
  std::vector<size_t> taskSlots;  // positions of the sibling tasks among all children
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i] && !children[i]->isList) taskSlots.push_back(i);
  }
  auto self = std::find_if(taskSlots.begin(), taskSlots.end(),
                           [&](size_t slot) { return children[slot]->id == task->id; });
  if (self == taskSlots.end()) return false;
  const auto i = self - taskSlots.begin() + delta;
  if (i < 0 || i >= static_cast<long>(taskSlots.size())) return false;
  const size_t p = *self, q = taskSlots[static_cast<size_t>(i)];
  // Removing at p and inserting at q lands after the neighbour when moving
  // down, before it when moving up, stepping over lists between.
  TodoNodePtr moved = children[p];
  children.erase(children.begin() + static_cast<long>(p));
  children.insert(children.begin() + static_cast<long>(q), moved);
  syncGlobalOrderAfterTreeMove(root, *parent, listsAtEnd);
  return true;
}

}  // namespace tamlo
