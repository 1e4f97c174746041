// The list page's keys, its highlight and the inline rename.
#include <algorithm>

#include "list/todo_list_state.h"
#include "platform/tamlo_assert.h"
#include "platform/text.h"
#include "widgets/rules/page_axis.h"

namespace tamlo {

namespace {

// Room left between a highlighted row scrolled into view and the view's edge.
constexpr double kHighlightMargin = 8;

}  // namespace

// Returns the scroll offset that brings the row spanning top to bottom into view with an 8-pixel
// margin, or nullopt when it already fits. For example, top 100 at offset 120 gives 92; bottom 500
// at offset 0 in a 400 viewport gives 108. The top check comes first, so a row taller than the
// view is aligned by its top.
std::optional<double> highlightScrollTarget(double top, double bottom, double offset, double viewport) {
  if (top < offset) return top - kHighlightMargin;
  if (bottom > offset + viewport) return bottom - viewport + kHighlightMargin;
  return std::nullopt;
}

// Undone rows come first; done rows are appended only while they are shown, so a highlighted done
// row drops out of navigation once they are hidden.
std::vector<TodoNodePtr> TodoListPageState::navigableItems() const {
  auto sets = rowSets();
  auto items = std::move(sets.undone);
  if (showDone_) items.insert(items.end(), sets.done.begin(), sets.done.end());
  return items;
}

int TodoListPageState::highlightIndex() const {
  // -1 means either nothing is highlighted or the highlighted id is no longer among the navigable
  // items.
  if (!highlightedId_) return -1;
  const auto items = navigableItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->id == *highlightedId_) return static_cast<int>(i);
  }
  return -1;
}

void TodoListPageState::moveHighlightTo(const std::vector<TodoNodePtr>& items, int index) {
  // An out-of-range index is ignored, which also makes an empty list a no-op.
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  highlightedId_ = items[static_cast<size_t>(index)]->id;
  stateChanged();
  nav_.scrollToHighlight();
}

bool TodoListPageState::handleKey(const ListKeyEvent& e) {
  // Held-key repeats are never handled here; returning false leaves them unconsumed.
  if (e.repeat) return false;
  if (e.key == ListKey::escape) {
    if (addRowOpen_) {
      cancelAddRow();
    } else if (renamingId_) {
      cancelRename();
    } else if (!tryEscUndo() && !(!isRoot() && nav_.goBack())) {
      highlightedId_.reset();
      stateChanged();
    }
    return true;
  }
  if (e.key == ListKey::plus) {
    // Returning false lets the plus key reach the open field as typed text.
    if (addRowOpen_ || renamingId_) return false;  // typed into the field
    // When the navigator does not open the add row itself, the state opens it at the top.
    if (!nav_.openAddRowAtTop()) openAddRow(false);
    return true;
  }
  // With a field open, or for an unknown key, the key is left unhandled.
  if (addRowOpen_ || renamingId_ || e.key == ListKey::other) return false;
  const auto items = navigableItems();
  const int n = static_cast<int>(items.size());
  const int i = highlightIndex();
  const TodoNodePtr item = i >= 0 ? items[static_cast<size_t>(i)] : nullptr;
  switch (e.key) {
    case ListKey::down:
      // Shift moves the highlighted item one place down, if it may be edited; reorderHighlighted
      // rejects a target past the end.
      if (e.shift && item) {
        if (canEdit(*item)) reorderHighlighted(i, i + 1);
      } else if (n > 0) {
        // With no highlight, down starts at the first row; at the end it stays put, e.g. n=5, i=4
        // stays 4.
        moveHighlightTo(items, i < 0 ? 0 : std::min(i + 1, n - 1));
      }
      return true;
    case ListKey::up:
      if (e.shift && item) {
        if (canEdit(*item)) reorderHighlighted(i, i - 1);
      } else if (n > 0) {
        moveHighlightTo(items, i < 0 ? n - 1 : std::max(i - 1, 0));
      }
      return true;
    case ListKey::tab:
      // Tab wraps around: with n=3, i=2 goes to 0; Shift+Tab from the first row or from no
      // highlight goes to 2.
      if (n > 0) moveHighlightTo(items, e.shift ? (i <= 0 ? n - 1 : i - 1) : (i < 0 ? 0 : (i + 1) % n));
      return true;
    case ListKey::right:
    case ListKey::left: {
      const bool right = e.key == ListKey::right;
      if (e.shift) {
        highlightedId_.reset();
        stateChanged();
        // Showing a side pane clears the highlight first.
        nav_.showPane(right ? PageAxis::kDue : PageAxis::kTemplates);
        return true;
      }
      // Control+Right acts as F3 (complete) and Control+Left as Delete on the highlighted item.
      if (e.control) return keyOnHighlight({right ? ListKey::f3 : ListKey::del}, item, i, n);
      if (n > 0)
        moveHighlightTo(items,
                        right ? (i < 0 ? 0 : std::min(i + 1, n - 1)) : (i < 0 ? n - 1 : std::max(i - 1, 0)));
      return true;
    }
    default:
      return keyOnHighlight(e, item, i, n);
  }
}

// The keys that act on the highlighted item; changing ones need the right to edit it.
bool TodoListPageState::keyOnHighlight(const ListKeyEvent& e, const TodoNodePtr& item, int, int) {
  // Without a highlighted item the key is still consumed.
  if (!item) return true;
  if (e.key == ListKey::enter) {
    if (item->isList) {
      highlightedId_.reset();
      stateChanged();
      nav_.openList(item);
    } else if (nav_.opensDetail()) {
      nav_.openDetail(item, colorForNode(*item));
    }
    return true;
  }
  // Enter needs no edit rights; every other key below does, and is consumed either way.
  if (!canEdit(*item)) return true;
  switch (e.key) {
    case ListKey::del:
      if (canDelete()) {
        highlightedId_.reset();
        // The highlight is cleared before the detached swipe starts.
        swipeLeft(item).detach("list-key");
      }
      break;
    case ListKey::f3:
      if (!item->isDone) {
        highlightedId_.reset();
        swipeRight(item, false).detach("list-key");
      }
      break;
    case ListKey::f5:
      if (!item->isList) toggleFavorite(item);
      break;
    case ListKey::space:
    case ListKey::f2:
      startRename(item);
      break;
    case ListKey::hash:
    case ListKey::f4:
      if (item->isList) {
        nav_.pickTheme(item);
      } else if (!item->isDone && session_.signedIn && session_.profileLoaded) {
        timerKey(item);
      }
      break;
    default:
      break;
  }
  return true;
}

void TodoListPageState::timerKey(const TodoNodePtr& item) {
  const auto running = runningEntry();
  if (timerRunsOn(item->id, running ? &*running : nullptr)) {
    stopTimer().detach("list-key");
  } else if (ports_.timer.tracker) {
    startTimer(item).detach("list-key");
  }
  stateChanged();
}

// ---- rename ----

TodoNodePtr TodoListPageState::renamingNode() const {
  // Only the page's own node and its direct children are searched; anything else yields null.
  if (!renamingId_ || !inputs_.node) return nullptr;
  if (inputs_.node->id == *renamingId_) return inputs_.node;
  for (const auto& c : inputs_.node->children) {
    if (c && c->id == *renamingId_) return c;
  }
  return nullptr;
}

void TodoListPageState::startRename(const TodoNodePtr& node) {
  if (!node || !canEdit(*node)) return;
  if (addRowOpen_) cancelAddRow();
  renamingId_ = node->id;
  highlightedId_ = node->id;
  TAMLO_ASSERT(namesShownRow(renamingId_), "TodoListPageState");
  stateChanged();
}

void TodoListPageState::commitRename(const std::string& text) {
  const auto node = renamingNode();
  const std::string title(trimText(text));
  // A title that is blank after trimming cancels instead, which also removes a pending inline row.
  if (!node || title.empty()) {
    cancelRename();
    return;
  }
  node->text = title;
  renamingId_.reset();
  highlightedId_.reset();
  pendingInlineId_.reset();
  changed();
  stateChanged();
}

void TodoListPageState::cancelRename() {
  // The pending inline id is taken and cleared at once. If a child with that id is found, it is
  // removed from the children and from the root's global order, and only then is the change
  // reported.
  const auto pending = std::exchange(pendingInlineId_, std::nullopt);
  renamingId_.reset();
  highlightedId_.reset();
  bool removed = false;
  if (pending && inputs_.node) {
    auto& children = inputs_.node->children;
    const auto before = children.size();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const auto& c) { return c && c->id == *pending; }),
                   children.end());
    removed = children.size() != before;
    if (removed && root_) {
      auto& order = root_->globalOrder;
      order.erase(std::remove(order.begin(), order.end(), *pending), order.end());
    }
  }
  if (removed) changed();
  stateChanged();
}

void TodoListPageState::renameTab(const std::string& text, bool shift) {
  if (!renamingId_) return;
  const std::string remembered = *renamingId_;
  // Renaming a child commits the text; renaming the page's own node cancels. Afterwards the
  // highlight moves to the wrapped neighbour of the remembered id, e.g. n=4, k=0 with Shift goes
  // to 3. If that id is gone (a removed pending row), nothing is highlighted.
  const bool child = renamingNode() && renamingNode() != inputs_.node;
  if (child) {
    commitRename(text);
  } else {
    cancelRename();
  }
  const auto items = navigableItems();
  const int n = static_cast<int>(items.size());
  for (int k = 0; k < n; ++k) {
    if (items[static_cast<size_t>(k)]->id != remembered) continue;
    moveHighlightTo(items, shift ? (k - 1 + n) % n : (k + 1) % n);
    return;
  }
}

}  // namespace tamlo
