#include "widgets/rules/context_menu.h"

#include <functional>
#include <string>

#include "tree/todo_tree_ops.h"

namespace tamlo {

bool offersOwnerChange(bool mayEdit, bool onListSharedWithUser) {
  return mayEdit && !onListSharedWithUser;
}

std::vector<ContextEntry> contextMenuEntries(const ContextMenuInputs& in) {
  std::vector<ContextEntry> out;
  const bool task = !in.isList;
  auto add = [&](bool shown, ContextEntry e) {
    if (shown) out.push_back(e);
  };
  add(in.canEdit && in.timerAllowed, ContextEntry::timer);
  add(in.canEdit, ContextEntry::toggleDone);
  add(in.canEdit && task, ContextEntry::favorite);
  add(task && in.hasNotes, ContextEntry::notes);
  add(in.mailAvailable, ContextEntry::copyMail);
  add(in.mailAvailable && task && in.canEdit, ContextEntry::sendMail);
  add(in.showAssignee, ContextEntry::assignee);
  add(in.canEdit && in.showOwner, ContextEntry::owner);
  add(in.canEdit && in.hasRecurrence, ContextEntry::recurrence);
  add(in.canEdit && in.hasBillable, ContextEntry::billable);
  add(in.canEdit, ContextEntry::move);
  add(in.canEdit, ContextEntry::rename);
  add(in.canEdit && in.canDelete, ContextEntry::remove);
  return out;
}

std::vector<MoveDestination> moveDestinations(const TodoNodePtr& root, const TodoNode& node) {
  std::vector<MoveDestination> out;
  if (!root) return out;
  const TodoNode* parent = findParentOf(*root, node.id);
  const std::string parentId = parent ? parent->id : std::string();
  out.push_back({0, root, root->id == parentId});
  std::function<void(const TodoNode&, int)> walk = [&](const TodoNode& list, int depth) {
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
