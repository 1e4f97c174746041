/*
 * Puts a copy of a template into a task list. templateInsertIndex chooses the slot.
 * insertTemplateCopy copies the template, retitles it, sets its owner and colours, then inserts
 * it. withRootListOwner is an owner rule with the shape of inheritOwner, so a caller can pass it
 * there.
 */
#include "templates_pane/use_template.h"

#include <algorithm>

#include "tree/todo_tree_ops.h"

namespace tamlo::templates_pane {

size_t templateInsertIndex(const TodoNode& list, bool atTop) {
  if (atTop) return 0;
  const auto& children = list.children;
  // Null children are skipped. The stop is the first task or done list. For children [open list,
  // open list, task, done list] the index is 2; with only open lists it is the size, so the copy
  // goes at the end.
  auto at = std::find_if(children.begin(), children.end(),
                         [](const auto& c) { return c && (!c->isList || c->isDone); });
  return static_cast<size_t>(at - children.begin());
}

namespace {

// The node and every list reached from it through lists.
void colourListsThroughLists(TodoNode& node, const TemplateUse& use) {
  // An explicit stack walks the tree without recursion. Tasks are never recoloured, and lists that
  // sit under a task are never reached.
  std::vector<TodoNode*> stack{&node};
  while (!stack.empty()) {
    TodoNode* n = stack.back();
    stack.pop_back();
    n->themeIndex = use.themeIndex;
    n->customColorTop = use.colorTop;
    n->customColorBottom = use.colorBottom;
    for (const auto& c : n->children) {
      if (c && c->isList) stack.push_back(c.get());
    }
  }
}

}  // namespace

TodoNodePtr insertTemplateCopy(TodoNode& list, const TodoNode& templateNode, const TemplateUse& use,
                               const std::function<TodoNodePtr(TodoNodePtr)>& inheritOwner) {
  TodoNodePtr copy = TodoNode::deepCopy(templateNode);
  copy->text = use.title;
  // inheritOwner may return a different pointer, so the copy is reassigned. applyOwner then runs
  // with whatever owner fields the copy holds after that.
  if (inheritOwner) copy = inheritOwner(copy);
  copy->applyOwner(copy->ownerTeamId, copy->ownerIsExplicit);
  colourListsThroughLists(*copy, use);
  const size_t at = templateInsertIndex(list, use.atTop);
  // at is never past the size, because find_if stops at end, so this insert stays in range.
  list.children.insert(list.children.begin() + static_cast<long>(at), copy);
  return copy;
}

TodoNodePtr withRootListOwner(TodoNodePtr node, const std::optional<std::string>& lastTeam,
                              const std::function<bool(const std::optional<std::string>&)>& canEditOwnedBy) {
  // The team is used only when it exists, a checker was given, and the checker allows it. Any
  // other case falls back to private with a non-explicit owner.
  if (lastTeam && canEditOwnedBy && canEditOwnedBy(lastTeam)) {
    node->ownerTeamId = *lastTeam;
    node->ownerIsExplicit = true;
  } else {
    node->ownerTeamId = std::nullopt;
    node->ownerIsExplicit = false;
  }
  return node;
}

}  // namespace tamlo::templates_pane
