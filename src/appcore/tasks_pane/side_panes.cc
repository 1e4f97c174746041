/*
 * Places the list screen's five panes for the current reveal factors and inserts a copy of a
 * template into a list. It also carries out the tasks pane's done, delete and star actions against
 * the screen state. A template copy is deep-copied, retitled, passed through the caller's owner
 * hook, given that owner throughout, coloured through its lists and inserted at
 * templateInsertIndex. TasksPaneActions acts only on nodes still found in the own tree and reports
 * each change through changed(). After an awaited confirmation it tests its lifetime token again
 * before touching any state.
 */
#include "tasks_pane/side_panes.h"

#include <algorithm>
#include <chrono>

#include "tree/todo_tree_ops.h"

namespace tamlo {

// Each factor runs from 0 (hidden) to 1 (shown). Trash slides from -W at t = 0 to 0 at t = 1, and
// times slides from W at m = 0 to 0. Templates is shifted right by t·W, tasks is shifted left by
// m·W, and the list moves by (v - d)·W. Templates is active only while trash is at most half
// shown, and tasks only while times is. The list takes input only while none of t, v, d is past
// half, and it is never marked active here. Example: t = 0.5 puts trash at -0.5·W, taking input
// but not active.
SidePanesLayout sidePanesLayout(double t, double v, double d, double m, double width) {
  SidePanesLayout out;
  out.trash = {(t - 1) * width, t >= 0.5, t > 0.5};
  out.templates = {(v - 1) * width + t * width, v >= 0.5, t < 0.5 && v > 0.5};
  out.times = {(1 - m) * width, m >= 0.5, m > 0.5};
  out.tasks = {(1 - d) * width - m * width, d >= 0.5, m < 0.5 && d > 0.5};
  out.list = {(v - d) * width, !(t > 0.5 || d > 0.5 || v > 0.5), false};
  return out;
}

// Null children are passed over. Example: children [open list, open list, task] give 2, so the
// copy follows the leading open lists.
size_t templateInsertIndex(const TodoNode& list, bool atTop) {
  if (atTop) return 0;
  const auto& children = list.children;
  auto at = std::find_if(children.begin(), children.end(),
                         [](const auto& c) { return c && (!c->isList || c->isDone); });
  return static_cast<size_t>(at - children.begin());
}

namespace {

// The node and every list reached from it through lists.
void colourListsThroughLists(TodoNode& node, const TemplateUse& use) {
  // Walks only through lists, so a list under a task is not reached and tasks keep their colours.
  // The starting node is coloured whatever its kind.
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
  // inheritOwner runs before applyOwner, so the owner it sets is the one spread over the copied
  // subtree. Its return value replaces the copy.
  TodoNodePtr copy = TodoNode::deepCopy(templateNode);
  copy->text = use.title;
  if (inheritOwner) copy = inheritOwner(copy);
  copy->applyOwner(copy->ownerTeamId, copy->ownerIsExplicit);
  colourListsThroughLists(*copy, use);
  const size_t at = templateInsertIndex(list, use.atTop);
  list.children.insert(list.children.begin() + static_cast<long>(at), copy);
  return copy;
}

// The save hook runs before the list state's own notification.
void TasksPaneActions::changed() {
  if (onChanged_) onChanged_();
  if (list_.onStateChanged) list_.onStateChanged();
}

bool TasksPaneActions::flipDone(const TodoNodePtr& node) {
  const auto& root = list_.root();
  // Another user's task is not in our tree: flipping it here would change
  // nothing on the owner's side and still report success.
  if (!node || !root || !findParentOf(*root, node->id) || !list_.canEdit(*node)) return false;
  // The title is taken before the flip for the snack text.
  const std::string title = node->text;
  node->isDone = !node->isDone;
  changed();
  // When list_.texts is unset, the English texts are used; they are looked up once, in a
  // function-local static.
  static const auto english = l10n::lookupAppLocalizations("en");
  const auto& texts = list_.texts ? *list_.texts : *english;
  const std::string message = node->isDone ? texts.itemCompletedSnack(title) : texts.itemReopenedSnack(title);
  // The undo flips the flag again rather than restoring a saved value. It does nothing once the
  // captured token tests false.
  auto undo = [this, alive = lifetime_.token(), node] {
    if (!alive) return;
    node->isDone = !node->isDone;
    changed();
  };
  list_.undoController().showSnack(texts.undo(), std::chrono::seconds(list_.undoDurationSeconds()), message,
                                   list_.messenger, std::move(undo), list_.snackBottomMargin());
  return true;
}

platform::Task<void> TasksPaneActions::toggleDone(TodoNodePtr node) {
  if (!node || !list_.root() || !findParentOf(*list_.root(), node->id)) co_return;
  // alive is taken before the await and tested after it; a false token ends the call without
  // touching state.
  const auto alive = lifetime_.token();
  const auto kind = node->isDone ? ConfirmKind::reopen : ConfirmKind::complete;
  if (!co_await list_.confirmIfTimerRunning(node, kind) || !alive) co_return;
  // A task that completes as a round goes to completeRound only when editable. Any other task goes
  // to flipDone, which repeats the tree and edit checks against the tree as it stands after the
  // wait.
  if (list_.completesAsRound(*node)) {
    if (list_.canEdit(*node)) list_.completeRound(node);
    co_return;
  }
  flipDone(node);
}

platform::Task<void> TasksPaneActions::remove(TodoNodePtr node) {
  if (!node || !list_.root() || !findParentOf(*list_.root(), node->id)) co_return;
  const auto alive = lifetime_.token();
  // Uses the same guard and post-await token check as toggleDone; the delete and its undo belong
  // to list_.remove.
  if (!co_await list_.confirmIfTimerRunning(node, ConfirmKind::remove) || !alive) co_return;
  list_.remove(node);
}

bool TasksPaneActions::toggleFavorite(const TodoNodePtr& node) {
  const auto& root = list_.root();
  // Refused for a node outside the own tree; otherwise the list's own toggle decides the result.
  if (!node || !root || !findParentOf(*root, node->id)) return false;
  return list_.toggleFavorite(node);
}

}  // namespace tamlo
