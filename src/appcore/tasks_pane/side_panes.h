// The list screen's side panes: where each sits for the axis's reveal factors,
// when it takes pointer input and when it counts as the pane in view; and the
// screen's operations on their behalf (using a template, completing, deleting
// and starring from the tasks pane).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "list/todo_list_state.h"
#include "theme/color.h"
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

struct TemplateUse {
  std::string title;
  int64_t themeIndex = 0;
  bool atTop = false;
  std::optional<theme::Argb> colorTop{};
  std::optional<theme::Argb> colorBottom{};
};

// Where a template copy goes among a list's children: first at the top, else
// before the first task or done list (at the end when there is none).
size_t templateInsertIndex(const TodoNode& list, bool atTop);

// Deep-copies templateNode under the title, gives it the page's owner through
// inheritOwner and the whole copied subtree that owner, colours it and every
// list reached through lists, and inserts it into list. The copy.
TodoNodePtr insertTemplateCopy(TodoNode& list, const TodoNode& templateNode, const TemplateUse& use,
                               const std::function<TodoNodePtr(TodoNodePtr)>& inheritOwner);

// The screen's roads for the tasks pane, over the list screen's state.
class TasksPaneActions {
 public:
  // onChanged: the screen's save road.
  TasksPaneActions(TodoListPageState& list, std::function<void()> onChanged)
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
