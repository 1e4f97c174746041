// Reordering the list page's rows and moving nodes between lists.
#include <algorithm>
#include <unordered_map>

#include "list/todo_list_state.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "tree/global_order.h"
#include "tree/todo_tree_ops.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {

namespace {

// Moves the entry at oldIndex to the drop slot newIndex (counted before the
// removal); false when oldIndex is outside.
bool moveEntry(std::vector<TodoNodePtr>& items, int oldIndex, int newIndex) {
  if (oldIndex < 0 || oldIndex >= static_cast<int>(items.size())) return false;
  if (oldIndex < newIndex) --newIndex;
  auto item = items[static_cast<size_t>(oldIndex)];
  items.erase(items.begin() + oldIndex);
  newIndex = std::clamp(newIndex, 0, static_cast<int>(items.size()));
  items.insert(items.begin() + newIndex, item);
  return true;
}

}  // namespace

void TodoListPageState::writeBackOrder(const RowSets& order) {
  std::vector<TodoNodePtr> sequence = order.undoneTasks;
  sequence.insert(sequence.end(), order.undoneLists.begin(), order.undoneLists.end());
  sequence.insert(sequence.end(), order.done.begin(), order.done.end());
  applyVisibleOrder(inputs_.node->children, sequence);
}

// The list's tasks keep the places they hold in the tasks pane as a set and
// fill them in their new sibling order; new ones go to the end.
void TodoListPageState::rebuildGlobalOrderFor(const TodoNode& list) {
  reslotGlobalOrderForList(*root_, list);
}

void TodoListPageState::reorderTasks(int oldIndex, int newIndex) {
  if (!inputs_.node) return;
  auto sets = rowSets();
  if (moveEntry(sets.undoneTasks, oldIndex, newIndex)) {
    writeBackOrder(sets);
    if (root_) rebuildGlobalOrderFor(*inputs_.node);
  }
  stateChanged();
  changed();
}

void TodoListPageState::reorderLists(int oldIndex, int newIndex) {
  if (!inputs_.node) return;
  auto sets = rowSets();
  if (moveEntry(sets.undoneLists, oldIndex, newIndex)) writeBackOrder(sets);
  stateChanged();
  changed();
}

void TodoListPageState::reorderItems(int oldIndex, int newIndex) {
  if (!inputs_.node) return;
  auto sets = rowSets();
  if (moveEntry(sets.undone, oldIndex, newIndex)) {
    auto sequence = sets.undone;
    sequence.insert(sequence.end(), sets.done.begin(), sets.done.end());
    applyVisibleOrder(inputs_.node->children, sequence);
    // Here the tasks pane follows the tree's order.
    recomputeGlobalOrderFromTree();
  }
  stateChanged();
  changed();
}

bool TodoListPageState::reorderHighlighted(int index, int target) {
  const auto items = navigableItems();
  const int count = static_cast<int>(items.size());
  if (target < 0 || index < 0 || index >= count || target >= count) return false;
  const auto item = items[static_cast<size_t>(index)];
  if (item->isDone) return false;  // done rows never move
  const int drop = target >= index ? target + 1 : target;
  if (deps_.settings.listsAtEnd()) {
    const int tasks = static_cast<int>(undoneTasks().size());
    if (item->isList) {
      const int t = target - tasks;
      const int lists = static_cast<int>(undoneLists().size());
      if (t < 0 || t >= lists) return false;  // a list never moves among the tasks
      reorderLists(index - tasks, t >= index - tasks ? t + 1 : t);
    } else {
      if (target >= tasks) return false;  // nor a task among the lists
      reorderTasks(index, drop);
    }
  } else {
    reorderItems(index, drop);
  }
  highlightedId_ = item->id;
  stateChanged();
  nav_.scrollToHighlight();
  return true;
}

ContextMenuInputs TodoListPageState::contextMenuInputs(const TodoNode& node) const {
  ContextMenuInputs in;
  in.isList = node.isList;
  in.canEdit = canEdit(node);
  in.canDelete = canDelete();
  // No timer service: no entry that would do nothing.
  in.timerAllowed =
      ports_.timer.tracker && session_.signedIn && session_.profileLoaded && !node.isList && !node.isDone;
  in.hasNotes = nav_.opensDetail();
  in.mailAvailable = mailAvailable();
  in.hasRecurrence = nav_.picksRecurrence() && session_.signedIn && session_.profileLoaded && !node.isList;
  in.hasBillable = canTrackTime();  // as the list title's own billable toggle
  in.showOwner = deps_.teams.hasTeams() && offersOwnerChange(node);
  in.showAssignee = deps_.teamMembers && !node.isList && node.ownerTeamId &&
                    tamlo::offersOwnerChange(in.canEdit, sharedListPage());
  return in;
}

// The owner is an edit like any other: a read-only page offers no choice.
bool TodoListPageState::offersOwnerChange(const TodoNode& node) const {
  return tamlo::offersOwnerChange(canEdit(node) && deps_.teams.canEditNode(node), sharedListPage());
}

platform::Task<void> TodoListPageState::guardedToggle(TodoNodePtr node) {
  if (!node) co_return;
  const platform::AliveToken alive = lifetime_.token();
  const bool done = node->isDone;
  if (!co_await confirmIfTimerRunning(node, done ? ConfirmKind::reopen : ConfirmKind::complete) || !alive)
    co_return;
  if (!done) {
    const bool ok = co_await confirmIfHasChildren(node, ConfirmKind::complete);
    if (!ok || !alive) co_return;
  }
  toggle(node);
}

bool TodoListPageState::moveItem(const TodoNodePtr& node, const TodoNodePtr& destination) {
  if (!node || !destination || !root_ || !canEdit(*node)) return false;
  // A node whose parent is not in this tree (another member's task) is not
  // ours to move: taking it in would upload it as our own.
  TodoNode* parent = findParentOf(*root_, node->id);
  if (!parent || parent == destination.get()) return false;
  auto& siblings = parent->children;
  siblings.erase(
      std::remove_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c && c->id == node->id; }),
      siblings.end());
  auto& into = destination->children;
  if (node->isList) {
    into.insert(into.begin(), node);
  } else {
    // Among the destination's open tasks, first: before its first open task
    // or, without one, before its first done child.
    auto at =
        std::find_if(into.begin(), into.end(), [](const auto& c) { return c && !c->isDone && !c->isList; });
    if (at == into.end())
      at = std::find_if(into.begin(), into.end(), [](const auto& c) { return c && c->isDone; });
    into.insert(at, node);
  }
  recomputeGlobalOrderFromTree();
  stateChanged();
  changed();
  return true;
}

}  // namespace tamlo
