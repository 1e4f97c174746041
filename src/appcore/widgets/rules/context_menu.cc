/*
 * Answers two questions for the context menu: whether owner and assignee changes are offered, and
 * which lists a node may move into, found by a depth-first walk from the root.
 */
#include "widgets/rules/context_menu.h"

#include <functional>
#include <string>

#include "tree/todo_tree_ops.h"

namespace tamlo {

bool offersOwnerChange(bool mayEdit, bool onListSharedWithUser) {
  return mayEdit && !onListSharedWithUser;
}

std::vector<MoveDestination> moveDestinations(const TodoNodePtr& root, const TodoNode& node) {
  std::vector<MoveDestination> out;
  if (!root) return out;
  const TodoNode* parent = findParentOf(*root, node.id);
  const std::string parentId = parent ? parent->id : std::string();
  // The root is always first, at depth 0, and counts as current when the node sits directly under
  // it.
  out.push_back({0, root, root->id == parentId});
  std::function<void(const TodoNode&, int)> walk = [&](const TodoNode& list, int depth) {
    // Lists deeper than kMaxTreeDepth are not offered.
    if (depth > kMaxTreeDepth) return;
    for (const auto& c : list.children) {
      // The moved node and everything inside it are never destinations.
      if (!c || !c->isList || c->id == node.id) continue;
      out.push_back({depth, c, c->id == parentId});
      walk(*c, depth + 1);
    }
  };
  walk(*root, 1);
  return out;
}

}  // namespace tamlo
