/*
 * Places the list and its four side panes along the axis from their reveal amounts, and carries
 * out the side panes' done, delete and favourite actions through the list. Each action first
 * checks that the node sits in the user's own tree. lifetime_ tokens stop undo callbacks and
 * awaited continuations from touching this object once it is gone.
 */
#include "list/side_pane_rules.h"

#include <chrono>

#include "tree/todo_tree_ops.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {

SidePanesLayout sidePanesLayout(double t, double v, double d, double m, double width) {
  SidePanesLayout out;
  // Each offset is scaled by width. Trash slides in from the left: t 0 gives -width, t 1 gives 0.
  // Both flags turn at one half, the first already at exactly 0.5.
  out.trash = {(t - 1) * width, t >= 0.5, t > 0.5};
  // Templates sits further left and is pushed right by trash: v 1 with t 0.5 gives 0.5 * width.
  // Its last flag holds only while trash is under half.
  out.templates = {(v - 1) * width + t * width, v >= 0.5, t < 0.5 && v > 0.5};
  // Times and tasks mirror this on the right: d 1 gives tasks 0, and m 1 then pushes tasks to
  // -width.
  out.times = {(1 - m) * width, m >= 0.5, m > 0.5};
  out.tasks = {(1 - d) * width - m * width, d >= 0.5, m < 0.5 && d > 0.5};
  // The list moves right with templates and left with tasks. Its middle flag holds only while
  // trash, tasks and templates are each at most half.
  out.list = {(v - d) * width, !(t > 0.5 || d > 0.5 || v > 0.5), false};
  return out;
}

// Any other page number falls back to the list's placement.
const PanePlacement& placementOf(const SidePanesLayout& layout, int page) {
  switch (page) {
    case PageAxis::kTrash:
      return layout.trash;
    case PageAxis::kTemplates:
      return layout.templates;
    case PageAxis::kDue:
      return layout.tasks;
    case PageAxis::kTimes:
      return layout.times;
    default:
      return layout.list;
  }
}

// The optional callback runs before the list is told, on every change and every undo.
void SidePaneActions::changed() {
  if (onChanged_) onChanged_();
  list_.stateChanged();
}

bool SidePaneActions::flipDone(const TodoNodePtr& node) {
  const auto& root = list_.root();
  // Another user's task is not in our tree: flipping it here would change
  // nothing on the owner's side and still report success.
  if (!node || !root || !findParentOf(*root, node->id) || !list_.canEdit(*node)) return false;
  const std::string title = node->text;
  // The node is flipped in place, and the snack offers the reverse flip.
  node->isDone = !node->isDone;
  changed();
  const auto& texts = list_.texts();
  const std::string message = node->isDone ? texts.itemCompletedSnack(title) : texts.itemReopenedSnack(title);
  // The undo skips the tree and edit checks and only tests that these actions still exist.
  auto undo = [this, alive = lifetime_.token(), node] {
    if (!alive) return;
    node->isDone = !node->isDone;
    changed();
  };
  // The snack's duration and bottom margin come from the list, so a side pane's offer matches the
  // list's own.
  list_.undoController().showSnack(texts.undo(), std::chrono::seconds(list_.undoDurationSeconds()), message,
                                   list_.messenger(), std::move(undo), list_.snackBottomMargin());
  return true;
}

platform::Task<void> SidePaneActions::toggleDone(TodoNodePtr node) {
  // The tree check runs before any await, so a foreign node never raises the timer question.
  if (!node || !list_.root() || !findParentOf(*list_.root(), node->id)) co_return;
  const auto alive = lifetime_.token();
  const auto kind = node->isDone ? ConfirmKind::reopen : ConfirmKind::complete;
  // alive is checked after the await: the confirm dialog can outlast this object.
  if (!co_await list_.confirmIfTimerRunning(node, kind) || !alive) co_return;
  // A task completing as a round goes only through completeRound; without edit rights nothing
  // happens and there is no plain flip.
  if (list_.completesAsRound(*node)) {
    if (list_.canEdit(*node)) list_.completeRound(node);
    co_return;
  }
  // flipDone checks the tree and edit rights again, since the tree may have changed during the
  // dialog.
  flipDone(node);
}

platform::Task<void> SidePaneActions::remove(TodoNodePtr node) {
  if (!node || !list_.root() || !findParentOf(*list_.root(), node->id)) co_return;
  const auto alive = lifetime_.token();
  if (!co_await list_.confirmIfTimerRunning(node, ConfirmKind::remove) || !alive) co_return;
  // Removal goes through the list's own remove, so its guards and any undo offer apply.
  list_.remove(node);
}

bool SidePaneActions::toggleFavorite(const TodoNodePtr& node) {
  const auto& root = list_.root();
  if (!node || !root || !findParentOf(*root, node->id)) return false;
  // Returns false for a node outside the own tree; otherwise returns the list's own answer.
  return list_.toggleFavorite(node);
}

}  // namespace tamlo
