/*
 * Holds the pure rules for pulls, insert positions and hover gaps, and the state the pane widget
 * drives over the shown node's children. The state keeps the add row, both pulls, the rename id,
 * the highlight, pending rename timers and the undo snack. Tree edits end in changed(), which
 * calls onChanged and then redraw; view-only edits call redraw alone. Deferred callbacks hold a
 * weak copy of the alive flag, so they skip their work once the state is destroyed.
 */
#include "templates_pane/templates_pane_rules.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/text.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::templates_pane {

double clampPull(double pull) {
  return std::clamp(pull, 0.0, kPullMax);
}

bool pullOpens(double pull) {
  return pull >= kPullOpensAt;
}

// A pull of 60 gives a 27 px band; the band stops at 42, which a pull of about 93.3 reaches.
double pullIndicatorHeight(double pull) {
  return std::clamp(pull * 0.45, 0.0, 42.0);
}

bool flingSwitchesKind(double velocity) {
  // Only speed counts, so a fling either way switches.
  return std::abs(velocity) > kKindFlingVelocity;
}

size_t insertPosition(const std::vector<TodoNodePtr>& children, bool isList, bool atBottom, bool atRoot,
                      bool listsAtEnd) {
  const size_t n = children.size();
  // At the root, or when lists are not kept at the end, an item goes first or last.
  if (atRoot || !listsAtEnd) return atBottom ? n : 0;
  auto isListAt = [&](size_t i) { return children[i] && children[i]->isList; };
  // Tasks come before lists. For [T, T, L, L], a task at the bottom lands at 2, a list at the top
  // at 2 and a list at the bottom at 4. Null children count as tasks, and an empty list gives 0
  // for every case.
  if (!isList) {
    if (!atBottom) return 0;
    for (size_t i = n; i > 0; --i)
      if (!isListAt(i - 1)) return i;
    return 0;
  }
  if (!atBottom) {
    for (size_t i = 0; i < n; ++i)
      if (isListAt(i)) return i;
    return n;
  }
  for (size_t i = n; i > 0; --i)
    if (isListAt(i - 1)) return i;
  return n;
}

std::optional<int> hoverInsertIndex(double y, double boxHeight, double offset, size_t count) {
  // A y outside the box, or more than 16 px past the last row in content space, gives no gap.
  if (y < 0 || y > boxHeight) return std::nullopt;
  y += offset;
  if (y < 0 || y > static_cast<double>(count) * kRowPitch + 16) return std::nullopt;
  // Rounds to the nearest gap: 1.4 pitches gives 1 and 1.6 gives 2, clamped to [0, count].
  const long index = std::lround(y / kRowPitch);
  return static_cast<int>(std::clamp<long>(index, 0, static_cast<long>(count)));
}

bool hoverInsertsList(const std::vector<TodoNodePtr>& children, int index, bool atRoot, bool listsAtEnd) {
  // Root items are always lists. With lists at the end, for [T, T, L] gap 2 takes a list and gap 1
  // a task.
  if (atRoot) return true;
  if (!listsAtEnd) return false;
  const auto tasks =
      std::count_if(children.begin(), children.end(), [](const auto& c) { return c && !c->isList; });
  return index >= tasks;
}

TemplatesPaneState::TemplatesPaneState(TemplatesPaneInputs in, TemplatesPaneHooks hooks,
                                       platform::Clock& clock, std::shared_ptr<SnackMessenger> messenger)
    : in_(std::move(in)),
      hooks_(std::move(hooks)),
      clock_(clock),
      messenger_(std::move(messenger)),
      undo_(clock) {
  // With no shown node the state starts at the templates root.
  if (!in_.shown) in_.shown = in_.templatesRoot;
}

TemplatesPaneState::~TemplatesPaneState() {
  *alive_ = false;
  for (const auto& [id, timer] : renameTimers_) clock_.cancel(timer);
}

void TemplatesPaneState::dispose(bool removeSnack) {
  // The messenger is passed only when the snack should be taken away with the state.
  undo_.dispose(removeSnack ? messenger_ : nullptr);
  for (const auto& [id, timer] : renameTimers_) clock_.cancel(timer);
  renameTimers_.clear();
}

std::vector<TodoNodePtr> TemplatesPaneState::visibleItems() const {
  const auto& all = items();
  // The owner filter applies only at the root; the all kind returns the list unfiltered.
  if (!atRoot() || !in_.ownerFilter) return all;
  const OwnerFilter filter = in_.ownerFilter();
  if (filter.kind() == OwnerFilterKind::all) return all;
  std::vector<TodoNodePtr> out;
  for (const auto& c : all)
    if (c && filter.accepts(*c)) out.push_back(c);
  return out;
}

bool TemplatesPaneState::editable(const TodoNode& n) const {
  // Without a canEdit hook every node is editable.
  return !in_.canEdit || in_.canEdit(n);
}

bool TemplatesPaneState::canAddHere() const {
  return atRoot() || editable(*in_.shown);
}

void TemplatesPaneState::changed() {
  if (hooks_.onChanged) hooks_.onChanged();
  redraw();
}

void TemplatesPaneState::redraw() {
  if (hooks_.stateChanged) hooks_.stateChanged();
}

// ---- the add row ----

void TemplatesPaneState::openAddRow(bool atBottom) {
  // Adding is refused where the shown list is not editable, though the root always allows it.
  if (!canAddHere()) return;
  add_.open = true;
  add_.atBottom = atBottom;
  redraw();
}

void TemplatesPaneState::setAddText(std::string text) {
  // No redraw here: typing does not rebuild the rows.
  add_.text = std::move(text);
}

void TemplatesPaneState::setAddColor(int64_t themeIndex, std::optional<uint32_t> top,
                                     std::optional<uint32_t> bottom) {
  add_.themeIndex = themeIndex;
  add_.colorTop = top;
  add_.colorBottom = bottom;
}

// Everything but atBottom is cleared, and nothing is redrawn; callers redraw themselves.
void TemplatesPaneState::resetAddRow() {
  add_.open = false;
  add_.asList = false;
  add_.themeIndex = 0;
  add_.colorTop.reset();
  add_.colorBottom.reset();
  add_.text.clear();
}

void TemplatesPaneState::closeAddRow() {
  resetAddRow();
  redraw();
}

void TemplatesPaneState::toggleAddType() {
  // Root items are always lists, so the kind cannot switch there.
  if (atRoot()) return;
  add_.asList = !add_.asList;
  redraw();
}

TodoNodePtr TemplatesPaneState::withInheritedOwner(TodoNodePtr node) const {
  // Inside a list the new item takes the list's team implicitly. At the root it takes the last
  // used team only if that team's items may be edited, and is marked explicit.
  if (!atRoot()) {
    node->ownerTeamId = in_.shown->ownerTeamId;
    node->ownerIsExplicit = false;
    return node;
  }
  const auto team = in_.lastOwnerTeamId ? in_.lastOwnerTeamId() : std::nullopt;
  if (team && in_.canEditOwnedBy && in_.canEditOwnedBy(team)) {
    node->ownerTeamId = *team;
    node->ownerIsExplicit = true;
  }
  return node;
}

size_t TemplatesPaneState::addRowDisplayIndex() const {
  const bool isList = atRoot() || add_.asList;
  // When the owner filter hides items at the root, the slot is simply the top or the end of the
  // visible rows.
  if (atRoot() && visibleItems().size() != items().size()) return add_.atBottom ? visibleItems().size() : 0;
  return insertPosition(items(), isList, add_.atBottom, atRoot(), in_.listsAtEnd && in_.listsAtEnd());
}

TodoNodePtr TemplatesPaneState::commitAdd(const std::string& text) {
  const std::string title = std::string(trimText(text));
  // Without edit rights the whole add row is reset, typed text included.
  if (!canAddHere()) {
    resetAddRow();
    redraw();
    return nullptr;
  }
  if (title.empty()) {
    // The typed spaces, the kind and the colour stay for the next opening.
    add_.open = false;
    add_.text = text;
    redraw();
    return nullptr;
  }
  const bool isList = atRoot() || add_.asList;
  auto node = withInheritedOwner(TodoNode::make(TodoNode::newId(), title, isList));
  // Only root lists carry the chosen theme index and custom colours.
  if (atRoot()) {
    node->themeIndex = add_.themeIndex;
    node->customColorTop = add_.colorTop;
    node->customColorBottom = add_.colorBottom;
  }
  const size_t at =
      insertPosition(items(), isList, add_.atBottom, atRoot(), in_.listsAtEnd && in_.listsAtEnd());
  auto& children = in_.shown->children;
  children.insert(children.begin() + static_cast<long>(at), node);
  resetAddRow();
  changed();
  return node;
}

TodoNodePtr TemplatesPaneState::insertAt(int index) {
  if (!canAddHere()) return nullptr;
  auto& children = in_.shown->children;
  const bool isList = hoverInsertsList(children, index, atRoot(), in_.listsAtEnd && in_.listsAtEnd());
  auto node = TodoNode::make(TodoNode::newId(), "", isList);
  // Inside a team's list the item is the team's, as an added one is.
  if (!atRoot()) node = withInheritedOwner(node);
  const auto at = std::clamp<long>(index, 0, static_cast<long>(children.size()));
  children.insert(children.begin() + at, node);
  // onChanged runs before the rename id is set, so a single redraw shows the new empty item with
  // its rename row open.
  if (hooks_.onChanged) hooks_.onChanged();
  // The empty item is renamed at once; an empty name leaves it so.
  renamingId_ = node->id;
  redraw();
  return node;
}

// ---- pulls ----

void TemplatesPaneState::overscroll(double v) {
  // Pulls stay at zero while reordering, while adding, or where adding is not allowed.
  if (reorderDragActive_ || add_.open || !canAddHere()) {
    topPull_ = bottomPull_ = 0;
    return;
  }
  // An overscroll of -30 grows the top pull by 30; +30 grows the bottom pull.
  if (v < 0) topPull_ = clampPull(topPull_ - v);
  if (v > 0) bottomPull_ = clampPull(bottomPull_ + v);
}

void TemplatesPaneState::setPulls(double top, double bottom) {
  topPull_ = clampPull(top);
  bottomPull_ = clampPull(bottom);
}

void TemplatesPaneState::finishPull() {
  const double top = topPull_, bottom = bottomPull_;
  topPull_ = bottomPull_ = 0;
  if (reorderDragActive_ || add_.open) return redraw();
  // The top pull is checked first, so when both reach the threshold the row opens at the top.
  if (pullOpens(top)) return openAddRow(false);
  if (pullOpens(bottom)) return openAddRow(true);
  redraw();
}

void TemplatesPaneState::setReorderDragActive(bool active) {
  if (reorderDragActive_ == active) return;
  reorderDragActive_ = active;
  // Starting a reorder drops any pull in progress.
  if (active) topPull_ = bottomPull_ = 0;
}

// ---- renaming ----

bool TemplatesPaneState::startRename(const TodoNodePtr& n) {
  // An observer's template is not renamed from any road.
  if (!n || !editable(*n)) return false;
  renamingId_ = n->id;
  redraw();
  return true;
}

void TemplatesPaneState::scheduleRename(const TodoNodePtr& n) {
  if (!n || !editable(*n)) return;
  // A new request for the same node replaces its pending timer. A rename of another node in
  // progress is cancelled.
  auto same =
      std::find_if(renameTimers_.begin(), renameTimers_.end(), [&](auto& e) { return e.first == n->id; });
  if (same != renameTimers_.end()) {
    clock_.cancel(same->second);
    renameTimers_.erase(same);
  }
  if (renamingId_ && *renamingId_ != n->id) cancelRename();
  std::weak_ptr<bool> alive = alive_;
  const auto timer = clock_.schedule(kRenameDelayMs, [this, alive, n] {
    if (alive.expired() || !*alive.lock()) return;
    // The timer's entry is removed before renaming, so the destructor and dispose do not cancel a
    // timer that already fired.
    std::erase_if(renameTimers_, [&](auto& e) { return e.first == n->id; });
    startRename(n);
  });
  renameTimers_.emplace_back(n->id, timer);
}

void TemplatesPaneState::commitRename(const TodoNodePtr& n, const std::string& text) {
  const std::string title = std::string(trimText(text));
  // An all-blank title, or no node, cancels the rename instead.
  if (title.empty() || !n) return cancelRename();
  n->text = title;
  renamingId_.reset();
  changed();
}

void TemplatesPaneState::cancelRename() {
  renamingId_.reset();
  redraw();
}

// ---- operations ----

void TemplatesPaneState::remove(TodoNodePtr n) {
  if (!n || !editable(*n)) return;
  auto& children = in_.shown->children;
  const auto at =
      std::find_if(children.begin(), children.end(), [&](const auto& c) { return c && c->id == n->id; });
  // The old position is kept for undo; an item not found records 0.
  const int64_t position = at == children.end() ? 0 : at - children.begin();
  std::erase_if(children, [&](const auto& c) { return c && c->id == n->id; });
  auto& trash = in_.templatesRoot->trashBin;
  // The newest trashed item goes to the front, with its parent's id, position and time.
  trash.insert(trash.begin(), TrashedItem{n, in_.shown->id, position, clock_.nowMs()});
  changed();
  const TodoNodePtr shown = in_.shown;
  const TodoNodePtr root = in_.templatesRoot;
  std::weak_ptr<bool> alive = alive_;
  auto undo = [this, alive, n, shown, root] {
    auto& bin = root->trashBin;
    auto entry =
        std::find_if(bin.begin(), bin.end(), [&](const auto& e) { return e.node && e.node->id == n->id; });
    // Restored meanwhile from the trash pane: it is in the tree already.
    if (entry == bin.end()) return;
    // Undo uses the captured parent and root, so it still works after moving elsewhere. The
    // position is clamped: 5 in a list now holding 3 inserts at 3.
    const int64_t pos = std::clamp<int64_t>(entry->position, 0, static_cast<int64_t>(shown->children.size()));
    bin.erase(entry);
    shown->children.insert(shown->children.begin() + pos, n);
    if (!alive.expired() && *alive.lock()) changed();
  };
  const std::string message = in_.removedText ? in_.removedText(n->text) : n->text;
  undo_.showSnack(in_.undoLabel, std::chrono::milliseconds(kUndoWindowMs), message, messenger_,
                  std::move(undo), 0);
}

void TemplatesPaneState::removeConfirmed(TodoNodePtr n) {
  // The highlight is cleared so it does not point at a removed item.
  highlightedId_.reset();
  remove(n);
}

bool TemplatesPaneState::toggleFavorite(const TodoNodePtr& n) {
  // Only editable tasks have a favourite mark; lists are refused.
  if (!n || n->isList || !editable(*n)) return false;
  n->isFavorite = !n->isFavorite;
  changed();
  return true;
}

bool TemplatesPaneState::tryEscUndo() {
  return undo_.tryEscUndo(messenger_);
}

void TemplatesPaneState::dropVisible(int oldPos, int newPos) {
  if (add_.open) return;
  auto visible = visibleItems();
  if (oldPos < 0 || oldPos >= static_cast<int>(visible.size())) return;
  if (!editable(*visible[static_cast<size_t>(oldPos)])) return;
  // Moving down adds one to the target: from 1 to 3 passes 4.
  const int to = oldPos < newPos ? newPos + 1 : newPos;
  const auto before = items();
  moveWithinVisible(in_.shown->children, visible, oldPos, to);
  // changed fires only if the order really moved.
  if (before != items()) changed();
}

// ---- keys ----

int TemplatesPaneState::highlightedIndex() const {
  // The index counts all items, not only those the filter shows.
  if (!highlightedId_) return -1;
  const auto& c = items();
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] && c[i]->id == *highlightedId_) return static_cast<int>(i);
  return -1;
}

void TemplatesPaneState::highlight(std::optional<std::string> id) {
  highlightedId_ = std::move(id);
}

void TemplatesPaneState::confirmAndRemove(const TodoNodePtr& n) {
  if (!editable(*n)) return;
  // A non-empty list asks through the hook when one is set; everything else is removed at once.
  if (n->isList && !n->children.empty() && hooks_.askRemove) return hooks_.askRemove(n);
  removeConfirmed(n);
}

void TemplatesPaneState::moveHighlighted(int step) {
  const int h = highlightedIndex();
  auto& c = in_.shown->children;
  const int to = h + step;
  // Moves by swapping with the neighbour at h + step, and only within the list.
  if (h < 0 || to < 0 || to >= static_cast<int>(c.size())) return;
  if (!editable(*c[static_cast<size_t>(h)])) return;
  std::swap(c[static_cast<size_t>(h)], c[static_cast<size_t>(to)]);
  changed();
  if (hooks_.scrollToHighlighted) hooks_.scrollToHighlighted();
}

void TemplatesPaneState::stepHighlight(int step) {
  const auto& c = items();
  if (c.empty()) return;
  const int h = highlightedIndex();
  const int last = static_cast<int>(c.size()) - 1;
  // With nothing highlighted, down picks the first item and up the last; otherwise the step is
  // clamped to the ends.
  const int next = h < 0 ? (step > 0 ? 0 : last) : std::clamp(h + step, 0, last);
  highlightedId_ = c[static_cast<size_t>(next)]->id;
  redraw();
  if (hooks_.scrollToHighlighted) hooks_.scrollToHighlighted();
}

bool TemplatesPaneState::handleKey(const ListKeyEvent& key) {
  // Every path returns true, so the pane treats each key as taken. Repeats are swallowed.
  if (key.repeat) return true;
  if (key.key == ListKey::escape) {
    // Escape tries in order: the undo snack, the outer undo, closing the add row, ending a rename,
    // closing the pane when nothing is highlighted, and otherwise clearing the highlight.
    if (tryEscUndo()) return true;
    if (hooks_.onEscUndo && hooks_.onEscUndo()) return true;
    if (add_.open) {
      // The colour stays; the kind and the text go.
      add_.open = false;
      add_.asList = false;
      add_.text.clear();
    } else if (renamingId_) {
      renamingId_.reset();
    } else if (highlightedIndex() < 0) {
      if (hooks_.onClose) hooks_.onClose();
      return true;
    } else {
      highlightedId_.reset();
    }
    redraw();
    return true;
  }
  if (key.key == ListKey::plus && !add_.open && !renamingId_) {
    openAddRow(false);
    return true;
  }
  // While adding or renaming, every other key is swallowed.
  if (add_.open || renamingId_) return true;
  const int h = highlightedIndex();
  const TodoNodePtr n = h >= 0 ? items()[static_cast<size_t>(h)] : nullptr;
  const bool horizontal = key.key == ListKey::left || key.key == ListKey::right;
  // Shift with left or right navigates between panes instead of moving the highlight.
  if (key.shift && horizontal) {
    const auto& go = key.key == ListKey::right ? hooks_.onNavRight : hooks_.onNavLeft;
    if (go) go();
    return true;
  }
  switch (key.key) {
    case ListKey::down:
    case ListKey::up:
      if (key.shift) {
        moveHighlighted(key.key == ListKey::down ? 1 : -1);
      } else {
        stepHighlight(key.key == ListKey::down ? 1 : -1);
      }
      break;
    case ListKey::left:
      if (key.control) {
        if (n) confirmAndRemove(n);
      } else {
        stepHighlight(-1);
      }
      break;
    case ListKey::right:
      stepHighlight(1);
      break;
    case ListKey::del:
      if (n) confirmAndRemove(n);
      break;
    case ListKey::enter:
      if (n && n->isList) {
        if (hooks_.openSubList) hooks_.openSubList(n);
        highlightedId_.reset();
        redraw();
      }
      break;
    case ListKey::space:
    case ListKey::f2:
      if (n) startRename(n);
      break;
    case ListKey::f5:
      if (n) toggleFavorite(n);
      break;
    case ListKey::hash:
    case ListKey::f4:
      if (n && n->isList && editable(*n) && hooks_.pickColor) hooks_.pickColor(n);
      break;
    default:
      break;
  }
  return true;
}

void TemplatesPaneState::deactivate() {
  highlightedId_.reset();
  // Only closes the row: the text, kind and colour stay for its next opening.
  add_.open = false;
  redraw();
}

}  // namespace tamlo::templates_pane
