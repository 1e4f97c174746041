// The list screen's side panes: where each sits for the axis's reveal factors,
// when it takes pointer input and when it counts as the pane in view; and the
// screen's operations on their behalf (completing, deleting and starring
// from the tasks pane).
#pragma once

#include <functional>

#include "list/todo_list_state.h"
#include "tree/todo_node.h"

namespace tamlo {

struct PanePlacement {
  double offset = 0;  // horizontal, in pixels
  bool takesInput = true;
  bool active = false;
};

struct SidePanesLayout {
  PanePlacement trash, templates, list, tasks, times;
};

// t, v, d, m: reveal factors of trash, templates, tasks and times; width: W.
SidePanesLayout sidePanesLayout(double t, double v, double d, double m, double width);
// The placement of the pane on an axis page (the list's for any other).
const PanePlacement& placementOf(const SidePanesLayout& layout, int page);

// The screen's roads for its side panes, over the list screen's state.
class SidePaneActions {
 public:
  // onChanged: the screen's save road.
  SidePaneActions(TodoListPageState& list, std::function<void()> onChanged)
      : list_(list), onChanged_(std::move(onChanged)) {}
  // Timer guard, then a round for a recurring task, else the flag flips in
  // place (the node keeps its place in its list) with an undo offer. A node
  // outside the own tree (another user's) is left alone.
  platform::Task<void> toggleDone(TodoNodePtr node);
  // Timer guard, then the list's delete with its undo (parent walk; a node
  // whose parent is not found is not deleted).
  platform::Task<void> remove(TodoNodePtr node);
  bool toggleFavorite(const TodoNodePtr& node);
  // Flips isDone in place with the undo offer; false when not in the tree.
  bool flipDone(const TodoNodePtr& node);

 private:
  void changed();

  TodoListPageState& list_;
  std::function<void()> onChanged_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
