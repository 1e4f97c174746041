// The list page state's header toggles, insert gestures and list colour.
#include <algorithm>

#include "list/todo_list_state.h"
#include "settings/settings_service.h"

namespace tamlo {

void TodoListPageState::setReorderDragActive(bool active) {
  // Setting the same value again changes nothing and notifies nobody. Starting a drag also resets
  // any pull under way, so a reorder cannot open the add row.
  if (active == reorderDragActive_) return;
  reorderDragActive_ = active;
  if (active) pull_.reset();
  stateChanged();
}

bool TodoListPageState::applyPull(PullOpen open) {
  // No pull, or an add row already open, opens nothing and returns false. A bottom pull asks
  // openAddRow for the bottom end, any other pull for the top.
  if (open == PullOpen::none || addRowOpen_) return false;
  return openAddRow(open == PullOpen::bottom);
}

GapGeometry TodoListPageState::gapGeometry(double preItemsHeight) const {
  const auto sets = rowSets();
  GapGeometry g;
  g.preItemsHeight = preItemsHeight;
  g.rowHeight = appearance_.rowHeight;
  g.openCount = static_cast<int>(sets.undone.size());
  // The divider sits after the last undone task, only when lists go at the end and both groups
  // have rows. For example, 3 undone tasks and 2 undone lists give dividerAfter 2.
  if (deps_.settings.listsAtEnd() && !sets.undoneTasks.empty() && !sets.undoneLists.empty()) {
    g.dividerAfter = static_cast<int>(sets.undoneTasks.size()) - 1;
  }
  return g;
}

// A gap inside the open rows maps to the child index of the open node at that gap, or 0 when that
// node is not found. A gap past them maps to the first done child, or children.size() when none is
// done. For example, children [A, B done, C] with open [A, C] give index 2 for gap 1 and index 1
// for gap 2.
size_t TodoListPageState::gapToChildIndex(int gap) const {
  const auto& children = inputs_.node->children;
  const auto open = undone();
  if (open.empty() || gap < 0) return 0;
  if (gap < static_cast<int>(open.size())) {
    const auto at = std::find(children.begin(), children.end(), open[static_cast<size_t>(gap)]);
    return at == children.end() ? 0 : static_cast<size_t>(at - children.begin());
  }
  const auto firstDone =
      std::find_if(children.begin(), children.end(), [](const auto& c) { return c->isDone; });
  return static_cast<size_t>(firstDone - children.begin());
}

TodoNodePtr TodoListPageState::insertInlineAt(int gap) {
  if (!inputs_.node || !canAddHere() || renamingId_) return nullptr;
  const bool listsAtEnd = deps_.settings.listsAtEnd();
  // With lists at the end, any gap past the undone tasks creates a list rather than a task.
  const bool asList = listsAtEnd && gap >= static_cast<int>(undoneTasks().size());
  auto node = asList ? newListNode("") : withInheritedOwner(TodoNode::make(TodoNode::newId(), "", false));
  auto& children = inputs_.node->children;
  const size_t index = std::min(gapToChildIndex(gap), children.size());
  children.insert(children.begin() + static_cast<long>(index), node);
  hoverGap_.reset();
  // Only tasks enter the root's global order. With lists mixed in, the order is recomputed from
  // the tree. Otherwise the new id goes at the front for gap 0, after the open item just before
  // the gap when that item is in the order, or at the back.
  if (!asList && root_) {
    if (!listsAtEnd) {
      recomputeGlobalOrderFromTree();
    } else {
      auto& order = root_->globalOrder;
      const auto open = undone();
      std::optional<std::string> before;
      if (gap > 0 && gap - 1 < static_cast<int>(open.size())) before = open[static_cast<size_t>(gap - 1)]->id;
      auto at = before ? std::find(order.begin(), order.end(), *before) : order.end();
      if (gap <= 0) {
        order.insert(order.begin(), node->id);
      } else if (at == order.end()) {
        order.push_back(node->id);
      } else {
        order.insert(at + 1, node->id);
      }
    }
  }
  // Not saved or pushed yet: commitRename saves it, cancelRename removes it.
  pendingInlineId_ = node->id;
  renamingId_ = node->id;
  highlightedId_ = node->id;
  stateChanged();
  return node;
}

void TodoListPageState::toggleSearch() {
  // Closing the search also drops its query, so a reopened search starts empty.
  searchOpen_ = !searchOpen_;
  if (!searchOpen_) searchQuery_.clear();
  stateChanged();
}

void TodoListPageState::setSearchQuery(const std::string& query) {
  if (query == searchQuery_) return;
  searchQuery_ = query;
  stateChanged();
}

void TodoListPageState::toggleFavoritesOnly() {
  favoritesOnly_ = !favoritesOnly_;
  stateChanged();
}

void TodoListPageState::applyPickedColor(const PickedColor& picked) {
  const auto& list = inputs_.node;
  if (!list) return;
  // Without a custom top colour, the preset index applies and any custom pair is cleared. With
  // one, both custom colours are set and themeIndex is left as it was.
  if (!picked.top) {
    list->themeIndex = picked.themeIndex;
    list->customColorTop.reset();
    list->customColorBottom.reset();
  } else {
    list->customColorTop = picked.top;
    list->customColorBottom = picked.bottom;
  }
  // The save runs unless this is the root page and themeChanged reports that it handled the
  // change.
  stateChanged();
  // The root's theme change already pushes the settings and saves: once is enough.
  if (!inputs_.isRoot || !nav_.themeChanged(list->themeIndex)) changed();
}

}  // namespace tamlo
