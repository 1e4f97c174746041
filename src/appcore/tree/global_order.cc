#include "tree/global_order.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "tree/id_index.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {

namespace {

// Calls onTask with each own task, depth first, a list's tasks at the place
// of the list; the children of tasks are not visited. Allocates only the
// walk's stack: large temporary vectors cost page faults on every build.
template <typename OnTask>
void forEachOwnTask(const TodoNode& root, OnTask&& onTask) {
  std::vector<std::pair<const TodoNode*, size_t>> stack{{&root, 0}};
  while (!stack.empty() && stack.size() <= static_cast<size_t>(kMaxTreeDepth)) {
    auto& [list, next] = stack.back();
    if (next >= list->children.size()) {
      stack.pop_back();
      continue;
    }
    const TodoNode* child = list->children[next++].get();
    if (!child) continue;
    if (child->isList) {
      stack.emplace_back(child, 0);
    } else {
      onTask(*child);
    }
  }
}

// Views of the own tasks' ids, depth first: valid while the tree is unchanged.
std::vector<std::string_view> taskIdViews(const TodoNode& root) {
  std::vector<std::string_view> out;
  out.reserve(root.globalOrder.size());  // the usual count: one allocation, no doubling
  forEachOwnTask(root, [&](const TodoNode& task) { out.push_back(task.id); });
  return out;
}

}  // namespace

std::vector<std::string> taskIdsInTreeOrder(const TodoNode& root) {
  const auto views = taskIdViews(root);
  return {views.begin(), views.end()};
}

size_t ownTaskCount(const TodoNode& root) {
  size_t count = 0;
  forEachOwnTask(root, [&](const TodoNode&) { ++count; });
  return count;
}

bool taskIdsAre(const TodoNode& root, const std::vector<std::string>& ids) {
  size_t i = 0;
  bool same = true;
  forEachOwnTask(root, [&](const TodoNode& task) {
    same = same && i < ids.size() && ids[i] == task.id;
    ++i;
  });
  return same && i == ids.size();
}

void normalizeGlobalOrder(TodoNode& root) {
  auto live = taskIdViews(root);
  auto& order = root.globalOrder;
  std::vector<std::string> missing;
  {
    const IdIndex listed(idViews(order));
    for (const auto id : live) {
      if (!listed.contains(id)) missing.emplace_back(id);
    }
  }
  const IdIndex liveIndex(std::move(live));
  std::erase_if(order, [&](const std::string& id) { return !liveIndex.contains(id); });
  order.insert(order.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
}

void rebuildGlobalOrderFromRoot(TodoNode& root) {
  // In place: ids are of one length, so each string takes the new id into
  // the buffer it has, and a large tree's order is rewritten without a
  // second copy of every id.
  auto& order = root.globalOrder;
  size_t i = 0;
  forEachOwnTask(root, [&](const TodoNode& task) {
    if (i < order.size()) {
      order[i].assign(task.id);
    } else {
      order.push_back(task.id);
    }
    ++i;
  });
  order.resize(i);
}

void reslotGlobalOrderForList(TodoNode& root, const TodoNode& list) {
  auto& order = root.globalOrder;
  // Only the list's own tasks are indexed and looked for: indexing the whole
  // order would cost every id of a large tree at each move.
  std::vector<std::string_view> own;
  for (const auto& c : list.children) {
    if (c && !c->isList) own.push_back(c->id);
  }
  const IdIndex ownIndex(own);
  std::vector<int64_t> firstAt(own.size(), -1);  // each own id's first place in the order
  size_t left = own.size();
  for (size_t p = 0; p < order.size() && left > 0; ++p) {
    const int64_t k = ownIndex.find(order[p]);
    if (k < 0 || firstAt[static_cast<size_t>(k)] >= 0) continue;
    firstAt[static_cast<size_t>(k)] = static_cast<int64_t>(p);
    --left;
  }
  std::vector<std::string> known, fresh;
  std::vector<size_t> positions;
  for (const std::string_view id : own) {
    const int64_t found = firstAt[static_cast<size_t>(ownIndex.find(id))];
    if (found < 0) {
      fresh.emplace_back(id);
    } else {
      known.emplace_back(id);
      positions.push_back(static_cast<size_t>(found));
    }
  }
  std::sort(positions.begin(), positions.end());
  for (size_t k = 0; k < known.size(); ++k) order[positions[k]] = known[k];
  order.insert(order.end(), fresh.begin(), fresh.end());
}

void syncGlobalOrderAfterTreeMove(TodoNode& root, const TodoNode& list, bool listsAtEnd) {
  if (listsAtEnd) {
    reslotGlobalOrderForList(root, list);
  } else {
    rebuildGlobalOrderFromRoot(root);
  }
}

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
