/*
 * Holds the tasks pane's state and turns it into the rows it shows. sortedTasks collects, filters
 * and sorts the tree's and the shared tasks. view() applies the search, splits the result into
 * open and done rows, and caches the shown order for keyboard navigation. Global-rank sorting
 * normalises the root's globalOrder and caches a rank per tree task, rebuilt when the order or the
 * tree's task ids change. Successful reorders, per-task actions and renames report through
 * stateChanged(), which drops the navigation cache, and reorders and renames of own tasks also
 * call changed(). Shared tasks change through sharedRoads.keep and are put back when that fails.
 */
#include "tasks_pane/tasks_pane_state.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "platform/text.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "tree/global_order.h"
#include "tree/recurrence.h"
#include "tree/todo_tree_ops.h"
#include "widgets/rules/search_fold.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo {

namespace {

using RowGroup = std::tuple<std::string_view, theme::Argb, theme::Argb>;

struct RowGroupHash {
  size_t operator()(const RowGroup& g) const {
    const auto& [path, top, bottom] = g;
    return std::hash<std::string_view>{}(path) ^ (size_t{top} * 0x9E3779B97F4A7C15ull) ^ bottom;
  }
};

}  // namespace

// Rows sharing a path and colour pair form one group, counted over the whole vector whether or not
// they are adjacent. The k-th row of a group of n gets the colour k/(n-1) of the way from top to
// bottom, and a lone row gets its top colour. Example: three rows of one list get 0, 0.5 and 1.
std::vector<theme::Argb> openRowColors(const std::vector<TaskEntry>& open) {
  // One hashed look-up per row (rows of a list mostly follow each other, so
  // most take their neighbour's group): a build of 50 000 rows stays short.
  std::unordered_map<RowGroup, size_t, RowGroupHash> groupIds;
  std::vector<size_t> groupOf(open.size()), sizes;
  for (size_t i = 0; i < open.size(); ++i) {
    const auto& e = open[i];
    const RowGroup g{e.listName.str(), e.colorTop, e.colorBot};
    if (i > 0 && RowGroup{open[i - 1].listName.str(), open[i - 1].colorTop, open[i - 1].colorBot} == g) {
      groupOf[i] = groupOf[i - 1];
    } else {
      // try_emplace reads groupIds.size() before inserting, so new groups get ids 0, 1, 2 in
      // first-seen order, and sizes grows in step.
      groupOf[i] = groupIds.try_emplace(g, groupIds.size()).first->second;
      if (groupOf[i] == sizes.size()) sizes.push_back(0);
    }
    ++sizes[groupOf[i]];
  }
  std::vector<size_t> seen(sizes.size(), 0);
  std::vector<theme::Argb> out;
  out.reserve(open.size());
  for (size_t i = 0; i < open.size(); ++i) {
    const auto& e = open[i];
    const size_t n = sizes[groupOf[i]];
    const size_t k = seen[groupOf[i]]++;
    out.push_back(n <= 1 ? e.colorTop : theme::lerpColor(e.colorTop, e.colorBot, double(k) / double(n - 1)));
  }
  return out;
}

theme::Argb doneRowPaint(const TaskEntry& entry) {
  // Moves the bottom colour 45% of the way toward 0xFF000000.
  return theme::lerpColor(entry.colorBot, 0xFF000000, 0.45);
}

DueLabel tasksPaneDueLabel(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs) {
  const auto due = LocalDateTime::fromEpochMs(dueAtMs);
  const auto now = LocalDateTime::fromEpochMs(nowMs);
  const auto dayOf = [](const LocalDateTime& t) { return std::tuple(t.year(), t.month(), t.day()); };
  // Overdue compares local calendar days only: a task due earlier today is not overdue, while one
  // due at 23:00 yesterday is.
  return {formatDueBrief(texts, dueAtMs, nowMs), dayOf(due) < dayOf(now)};
}

std::string sortModeText(const l10n::AppLocalizations& texts, TasksSortMode mode) {
  switch (mode) {
    case TasksSortMode::dueDate:
      return texts.sortByDueDate();
    case TasksSortMode::taskName:
      return texts.sortByTaskName();
    case TasksSortMode::listName:
      return texts.sortByListName();
    case TasksSortMode::favoritesFirst:
      return texts.sortByFavoritesFirst();
    case TasksSortMode::unreadMail:
      return texts.sortUnreadMail();
    case TasksSortMode::globalRank:
      return texts.sortByGlobalRank();
  }
  // Reached only for a value outside the enum's named ones.
  return {};
}

TasksPaneState::TasksPaneState(Inputs inputs, ListDependencies deps)
    : inputs_(std::move(inputs)), deps_(deps) {}

TasksPaneState::~TasksPaneState() = default;

void TasksPaneState::changed() {
  if (inputs_.onChanged) inputs_.onChanged();
}

void TasksPaneState::stateChanged() {
  // Dropping shownInputs_ makes the next moveHighlight sort afresh instead of walking the cached
  // order.
  shownInputs_.reset();
  if (onStateChanged) onStateChanged();
}

// Nothing else changed: the order the keys walk stays.
void TasksPaneState::highlightChanged() {
  // Falls back to the general notification when no highlight-only listener is set.
  if (onHighlightChanged) {
    onHighlightChanged();
  } else if (onStateChanged) {
    onStateChanged();
  }
}

void TasksPaneState::setRoot(TodoNodePtr root) {
  // The pane keeps no tasks of a tree since replaced.
  if (root != inputs_.root) std::vector<TodoNodePtr>().swap(shownOrder_);
  inputs_.root = std::move(root);
  shownInputs_.reset();
}

void TasksPaneState::setSharedTasks(std::vector<models::SharedTaskEntry> shared) {
  shared_ = std::move(shared);
  shownInputs_.reset();
}

TaskFilter TasksPaneState::filter() const {
  TaskFilter filter;
  filter.owner = deps_.settings.ownerFilter();
  filter.assignedToMeOnly = deps_.settings.assignedToMeOnly();
  filter.favoritesOnly = favoritesOnly;
  filter.userId = userId;
  return filter;
}

TasksPaneState::OrderInputs TasksPaneState::orderInputs() const {
  // The inputs that decide the shown order; moveHighlight compares them with those recorded by
  // keepShownOrder.
  return {inputs_.root.get(), sortMode, filter(), shared_.size()};
}

std::vector<TaskEntry> TasksPaneState::collected() const {
  if (!inputs_.root) return {};
  return filterTasks(collectTasks(*inputs_.root, themeMode, shared_), filter());
}

std::vector<TaskEntry> TasksPaneState::sortedTasks() {
  if (!inputs_.root) return {};
  if (sortMode == TasksSortMode::globalRank) {
    // Leaves the tree's ranks matching the order as it stands: no second check.
    normalizeOrder();
    auto entries = collected();
    // Entries keep their tree index through filtering, so the ranks computed for the whole tree
    // still apply.
    sortByTreeRanks(entries, treeRanks_);
    return entries;
  }
  const IdIndex* index = sortModeReadsRanks(sortMode) ? &ranks() : nullptr;
  auto entries = collected();
  sortTasks(entries, sortMode, index, unreadMail);
  return entries;
}

void TasksPaneState::normalizeOrder() {
  auto& root = *inputs_.root;
  // Rebuilds when the index has been rebuilt since the last normalisation, when the order differs
  // from the indexed copy, or when the tree's task ids differ from those last ranked.
  if (orderNormal_ && root.globalOrder == rankedOrder_ && taskIdsAre(root, normalTasks_)) return;
  // This writes the repaired order back into the root's globalOrder.
  normalizeGlobalOrder(root);
  normalTasks_ = taskIdsInTreeOrder(root);
  ranks_.reset();
  const IdIndex& index = ranks();
  treeRanks_.resize(normalTasks_.size());
  for (size_t i = 0; i < normalTasks_.size(); ++i)
    treeRanks_[i] = static_cast<uint32_t>(index.find(normalTasks_[i]));
  // Set last, because ranks() above clears it when it rebuilds the index.
  orderNormal_ = true;
}

const IdIndex& TasksPaneState::ranks() {
  const auto& order = inputs_.root->globalOrder;
  // The index holds views into rankedOrder_, a copy of the root's order, so the old index is reset
  // before that copy is replaced. Any rebuild also marks the order as not normalised.
  if (!ranks_ || order != rankedOrder_) {
    orderNormal_ = false;
    ranks_.reset();
    rankedOrder_ = order;
    ranks_.emplace(idViews(rankedOrder_));
  }
  return *ranks_;
}

TasksPaneView TasksPaneState::viewOf(const std::vector<TaskEntry>& sorted) const {
  TasksPaneView v;
  const SearchQuery query(searchQuery);
  for (const auto& e : sorted) {
    // Copies each entry that matches the search into done or open, keeping sorted order.
    if (!query.matches(e.task->text)) continue;
    (e.task->isDone ? v.done : v.open).push_back(e);
  }
  return v;
}

TasksPaneView TasksPaneState::view() {
  // Moved, not copied: a build over 50 000 tasks should neither copy each
  // twice nor grow its vectors step by step.
  auto shown = sortedTasks();
  // Search is applied after sorting, so the matches keep their sorted positions.
  if (const SearchQuery query(searchQuery); !query.empty())
    std::erase_if(shown, [&](const TaskEntry& e) { return !query.matches(e.task->text); });
  const auto done = static_cast<size_t>(
      std::count_if(shown.begin(), shown.end(), [](const TaskEntry& e) { return e.task->isDone; }));
  TasksPaneView v;
  v.done.reserve(done);
  // The open rows stay in the sorted vector, closed up in place: one large
  // allocation less per build.
  size_t open = 0;
  // A stable compaction: open rows slide forward in place and done rows move out, both keeping
  // sorted order. v.done holds every done row whatever showDone says.
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].task->isDone) {
      v.done.push_back(std::move(shown[i]));
    } else {
      if (open != i) shown[open] = std::move(shown[i]);
      ++open;
    }
  }
  shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(open), shown.end());
  v.open = std::move(shown);
  keepShownOrder(v);
  return v;
}

// Tasks already in their place are not copied again: a build after a small
// change touches no reference count but those of the tasks that moved.
void TasksPaneState::keepShownOrder(const TasksPaneView& v) {
  shownInputs_.reset();
  if (!searchQuery.empty()) return;  // the keys walk every task, not the matches
  // Open rows, then done rows: the same sequence navigationList builds by partition.
  shownOrder_.resize(v.open.size() + v.done.size());
  size_t i = 0;
  for (const auto* part : {&v.open, &v.done}) {
    for (const auto& e : *part) {
      if (shownOrder_[i] != e.task) shownOrder_[i] = e.task;
      ++i;
    }
  }
  // Recorded only after a full copy; shownAt_ restarts at the first row.
  shownInputs_ = orderInputs();
  shownAt_ = 0;
}

bool TasksPaneState::reorderEnabled() const {
  // In globalRank mode rows can be moved only with the lists-at-end setting; every other mode
  // moves tasks in the tree.
  return sortMode != TasksSortMode::globalRank || deps_.settings.listsAtEnd();
}

bool TasksPaneState::canEdit(const TaskEntry& entry) const {
  // Shared entries are never edited directly; they go through sharedRoads.
  return entry.task && !entry.shared && deps_.teams.canEditNode(*entry.task);
}

bool TasksPaneState::offersOwnerChange(const TaskEntry& entry) const {
  return tamlo::offersOwnerChange(canEdit(entry), entry.shared);
}

const models::SharedTaskEntry* TasksPaneState::sharedEntryOf(const TaskEntry& entry) const {
  if (!entry.shared || !entry.task) return nullptr;
  for (const auto& s : shared_) {
    // Matched by node identity, not by id.
    if (s.taskNode == entry.task) return &s;
  }
  return nullptr;
}

bool TasksPaneState::canUseSharedRoads(const TaskEntry& entry) const {
  return sharedRoads.keep && sharedEntryOf(entry) != nullptr;
}

std::optional<models::SharedTaskEntry> TasksPaneState::sharedEntry(const TaskEntry& entry) const {
  const auto* shared = sharedEntryOf(entry);
  return shared ? std::optional(*shared) : std::nullopt;
}

// Shown at once and kept in the same turn; put back when it could not be kept.
bool TasksPaneState::changeShared(const TaskEntry& entry, const std::function<void(TodoNode&)>& apply,
                                  const std::function<void(TodoNode&)>& undo) {
  if (!canUseSharedRoads(entry)) return false;
  const auto shared = *sharedEntryOf(entry);
  apply(*entry.task);
  const bool kept = sharedRoads.keep(shared);
  if (!kept) undo(*entry.task);
  highlightedId.reset();
  stateChanged();
  return kept;
}

std::optional<TaskEntry> TasksPaneState::entryById(const std::string& id) const {
  // Searches the unfiltered, unsorted collection, so a task hidden by the filter or the search is
  // still found. Each call rebuilds the whole collection.
  for (auto& e : collectTasks(*inputs_.root, themeMode, shared_)) {
    if (e.task->id == id) return e;
  }
  return std::nullopt;
}

std::string TasksPaneState::sortTooltip(const l10n::AppLocalizations& texts) const {
  return texts.tooltipSort() + ": " + sortModeText(texts, sortMode);
}

void TasksPaneState::cycleSortMode() {
  sortMode = nextSortMode(sortMode);
  stateChanged();
}

void TasksPaneState::toggleFavoritesOnly() {
  favoritesOnly = !favoritesOnly;
  stateChanged();
}

void TasksPaneState::toggleShowDone() {
  showDone = !showDone;
  stateChanged();
}

void TasksPaneState::setSearchOpen(bool open) {
  searchOpen = open;
  if (!open) searchQuery.clear();  // closing always empties the query
  stateChanged();
}

void TasksPaneState::setSearchQuery(std::string query) {
  searchQuery = std::move(query);
  stateChanged();
}

// ---- reorders ----

bool TasksPaneState::dropOpenRow(int a, int b) {
  if (!reorderEnabled() || !inputs_.root) return false;
  // Indexes refer to the rows as shown, with the search applied.
  const auto open = view().open;
  const int n = static_cast<int>(open.size());
  // b is the gap the row is dropped into (0 before the first row, n after the last). Dragging down
  // removes a row above that gap, hence b - 1. Example: with open [x, y, z], a = 0 and b = 2
  // target y with after = true, giving [y, x, z]; a = 2 and b = 0 target x with after = false.
  const int target = a < b ? b - 1 : b;
  if (a < 0 || a >= n || target < 0 || target >= n || target == a) return false;
  const auto& dragged = open[static_cast<size_t>(a)];
  const auto& onto = open[static_cast<size_t>(target)];
  if (dragged.shared || onto.shared || !canEdit(dragged)) return false;
  const bool after = a < target;
  // Outside globalRank the move happens in the tree, and it fails unless both tasks share a
  // parent.
  const bool moved = sortMode == TasksSortMode::globalRank
                         ? reorderInGlobalRank(*inputs_.root, dragged.task->id, onto.task->id, after)
                         : reorderTaskWithinParent(*inputs_.root, dragged.task, onto.task, after,
                                                   deps_.settings.listsAtEnd());
  if (!moved) return false;
  highlightedId = dragged.task->id;
  stateChanged();
  changed();
  return true;
}

bool TasksPaneState::reorderByKeyboard(const TaskEntry& entry, int delta) {
  if (!inputs_.root || !canEdit(entry)) return false;
  bool moved = false;
  if (sortMode == TasksSortMode::globalRank) {
    // A global-rank step moves past the neighbouring open row as sorted. It is refused without the
    // lists-at-end setting, at either end, or next to a shared task.
    if (!deps_.settings.listsAtEnd()) return false;
    std::vector<TaskEntry> open;
    for (auto& e : sortedTasks()) {
      if (!e.task->isDone) open.push_back(std::move(e));
    }
    auto self = std::find_if(open.begin(), open.end(), [&](const auto& e) { return e.task == entry.task; });
    if (self == open.end()) return false;
    const long i = (self - open.begin()) + delta;
    if (i < 0 || i >= static_cast<long>(open.size()) || open[static_cast<size_t>(i)].shared) return false;
    moved =
        reorderInGlobalRank(*inputs_.root, entry.task->id, open[static_cast<size_t>(i)].task->id, delta > 0);
  } else {
    // Other modes step among sibling tasks in the tree, which need not be the neighbouring rows.
    moved = stepTaskWithinParent(*inputs_.root, entry.task, delta, deps_.settings.listsAtEnd());
  }
  if (!moved) return false;
  stateChanged();
  changed();
  if (scrollTo) scrollTo(entry.task->id);
  return true;
}

// ---- keys ----

std::vector<TaskEntry> TasksPaneState::navigationList() {
  auto sorted = sortedTasks();
  // Open rows first, each part in sorted order: the same sequence view() caches, but without the
  // search.
  std::stable_partition(sorted.begin(), sorted.end(), [](const auto& e) { return !e.task->isDone; });
  return sorted;
}

// Walks the last view's order while nothing changed since it was built, else
// sorts afresh.
bool TasksPaneState::moveHighlight(int delta) {
  std::vector<TodoNodePtr> sorted;
  // The cache counts only while nothing has reset it and the order inputs still match.
  const bool shown = shownInputs_ && *shownInputs_ == orderInputs();
  if (!shown) {
    for (auto& e : navigationList()) sorted.push_back(std::move(e.task));
  }
  const auto& items = shown ? shownOrder_ : sorted;
  if (items.empty()) return false;
  const auto isHighlighted = [&](const TodoNodePtr& t) { return highlightedId && t->id == *highlightedId; };
  // shownAt_ saves the scan when it still points at the highlighted row; a stale index falls back
  // to a search.
  auto at = shown && shownAt_ < items.size() && isHighlighted(items[shownAt_])
                ? items.begin() + static_cast<std::ptrdiff_t>(shownAt_)
                : std::find_if(items.begin(), items.end(), isHighlighted);
  long i;
  if (at == items.end()) {
    // With no highlight found, a forward step starts at the first row and a backward step at the
    // last. Otherwise the move stops at the ends. Example: with 5 rows, a highlight at 4 and delta
    // 1, it stays at 4 and still returns true.
    i = delta > 0 ? 0 : static_cast<long>(items.size()) - 1;
  } else {
    i = std::clamp<long>((at - items.begin()) + delta, 0, static_cast<long>(items.size()) - 1);
  }
  highlightedId = items[static_cast<size_t>(i)]->id;
  shownAt_ = static_cast<size_t>(i);
  highlightChanged();
  return true;
}

bool TasksPaneState::handleKey(const ListKeyEvent& event) {
  if (event.repeat) return false;
  // Escape is always consumed, and the first case that applies wins: a pending undo, closing the
  // search, cancelling a rename, closing the pane when nothing is highlighted, else clearing the
  // highlight.
  if (event.key == ListKey::escape) {
    if (inputs_.onEscUndo && inputs_.onEscUndo()) return true;
    if (searchOpen) {
      setSearchOpen(false);
    } else if (renamingId) {
      cancelRename();
    } else if (!highlightedId) {
      if (inputs_.onClose) inputs_.onClose();
    } else {
      highlightedId.reset();
      highlightChanged();
    }
    return true;
  }
  // While searching or renaming, other keys are left unhandled.
  if (searchOpen || renamingId) return false;
  const bool plainShift = event.shift && !event.control;
  if (plainShift && event.key == ListKey::right) {
    if (inputs_.onNavRight) inputs_.onNavRight();
    return true;
  }
  if (plainShift && event.key == ListKey::left) {
    if (inputs_.onClose) inputs_.onClose();
    return true;
  }
  // Plain right and down both step forward; left and up both step back.
  if (!event.shift && !event.control && (event.key == ListKey::down || event.key == ListKey::right))
    return moveHighlight(1);
  if (!event.shift && !event.control && (event.key == ListKey::up || event.key == ListKey::left))
    return moveHighlight(-1);
  if (!highlightedId) return false;
  auto entry = entryById(*highlightedId);
  if (!entry) return false;
  return keyOnTask(event, *entry);
}

bool TasksPaneState::keyOnTask(const ListKeyEvent& event, const TaskEntry& entry) {
  const auto& key = event.key;
  // Consumed even when the reorder is refused.
  if (event.shift && (key == ListKey::down || key == ListKey::up)) {
    reorderByKeyboard(entry, key == ListKey::down ? 1 : -1);
    return true;
  }
  if (key == ListKey::enter) {
    highlightedId.reset();
    stateChanged();
    if (inputs_.openDetail) inputs_.openDetail(entry.task, entry.colorTop);
    return true;
  }
  // Every other key changes the task: the same edit right as the list pane.
  const bool acts = (event.control && (key == ListKey::right || key == ListKey::left)) ||
                    key == ListKey::f3 || key == ListKey::del || key == ListKey::f5 ||
                    key == ListKey::space || key == ListKey::f2 || key == ListKey::f4 || key == ListKey::hash;
  if (!acts) return false;
  // A shared task allows only done, favourite and rename; its other action keys are swallowed.
  if (canUseSharedRoads(entry)) {
    if ((event.control && key == ListKey::right) || key == ListKey::f3) toggleDone(entry);
    if (key == ListKey::f5) toggleFavorite(entry);
    if (key == ListKey::space || key == ListKey::f2) startRename(entry.task->id);
    return true;
  }
  // Action keys on a task the user cannot edit are swallowed as well.
  if (!canEdit(entry)) return true;
  if ((event.control && key == ListKey::right) || key == ListKey::f3) return toggleDone(entry), true;
  if ((event.control && key == ListKey::left) || key == ListKey::del) return remove(entry), true;
  if (key == ListKey::f5) return toggleFavorite(entry), true;
  if (key == ListKey::space || key == ListKey::f2) return startRename(entry.task->id), true;
  return tapTimer(entry), true;  // F4 or "#"
}

// ---- actions on one task ----

bool TasksPaneState::toggleDone(const TaskEntry& entry) {
  if (canUseSharedRoads(entry)) {
    // flip is its own inverse, so it serves as both change and undo; the result is true whether or
    // not the change was kept.
    const auto flip = [](TodoNode& t) { t.isDone = !t.isDone; };
    return changeShared(entry, flip, flip), true;
  }
  if (!canEdit(entry) || !inputs_.onToggleDone) return false;
  // Highlight and state are cleared before the callback runs.
  highlightedId.reset();
  stateChanged();
  inputs_.onToggleDone(entry.task);
  return true;
}

bool TasksPaneState::remove(const TaskEntry& entry) {
  if (!canEdit(entry) || !inputs_.onDelete) return false;
  highlightedId.reset();
  stateChanged();
  inputs_.onDelete(entry.task);
  return true;
}

bool TasksPaneState::toggleFavorite(const TaskEntry& entry) {
  if (canUseSharedRoads(entry)) {
    const auto flip = [](TodoNode& t) { t.isFavorite = !t.isFavorite; };
    return changeShared(entry, flip, flip), true;
  }
  if (!canEdit(entry) || !inputs_.onToggleFavorite) return false;
  // Unlike done and delete, this keeps the highlight.
  inputs_.onToggleFavorite(entry.task);
  stateChanged();
  return true;
}

bool TasksPaneState::tapTimer(const TaskEntry& entry) {
  if (!canEdit(entry)) return false;
  const auto running = runningTaskId ? runningTaskId() : std::nullopt;
  // Tapping the task whose timer runs stops that timer. Any other editable task is highlighted,
  // scrolled to and started.
  if (running && *running == entry.task->id) {
    highlightedId.reset();
    stateChanged();
    if (inputs_.onStopTimer) inputs_.onStopTimer();
    return true;
  }
  highlightedId = entry.task->id;
  stateChanged();
  if (scrollTo) scrollTo(entry.task->id);
  if (inputs_.onStartTimer) inputs_.onStartTimer(entry.task);
  return true;
}

ContextMenuInputs TasksPaneState::contextMenuInputs(const TaskEntry& entry) const {
  ContextMenuInputs in;
  const bool signedIn = userId.has_value();
  in.canEdit = canEdit(entry);
  in.timerAllowed = timerAvailable && signedIn && !entry.task->isDone;
  in.mailAvailable = signedIn && !entry.shared && mailAvailable && mailAvailable();
  in.showAssignee =
      deps_.teamMembers != nullptr && entry.task->ownerTeamId.has_value() && offersOwnerChange(entry);
  in.showOwner = deps_.teams.hasTeams() && offersOwnerChange(entry);
  // Notes are always offered, while recurrence and billable need a signed-in user. sharedRoads is
  // set only when the entry is not editable.
  in.hasNotes = true;
  in.hasRecurrence = signedIn;
  in.hasBillable = signedIn;
  in.sharedRoads = !in.canEdit && canUseSharedRoads(entry);
  return in;
}

// ---- focus ----

void TasksPaneState::focusTask(const std::optional<std::string>& id) {
  // A null id only clears the highlight.
  if (!id) {
    if (highlightedId) {
      highlightedId.reset();
      highlightChanged();
    }
    return;
  }
  const auto entry = entryById(*id);
  if (!entry) return;
  highlightedId = *id;
  // A done task forces the done rows open, and any search is closed and cleared so the row is
  // shown before scrolling.
  if (entry->task->isDone) showDone = true;
  if (searchOpen || !searchQuery.empty()) {
    searchOpen = false;
    searchQuery.clear();
  }
  stateChanged();
  if (scrollTo) scrollTo(*id);
}

double TasksPaneState::estimatedScrollOffset(const std::string& id) {
  // Builds a full view, which also refreshes the navigation cache.
  const auto v = view();
  const double h = rowHeight;
  for (size_t i = 0; i < v.open.size(); ++i) {
    if (v.open[i].task->id == id) return static_cast<double>(i) * h;
  }
  for (size_t j = 0; j < v.done.size(); ++j) {
    // Done rows sit below the open rows and the completed bar. While done rows are hidden, every
    // done task maps to just past the bar. Example: 10 open rows of 48 and a shown done row j = 2
    // give 480 + kCompletedBarHeight + 96. Unknown ids give 0.
    if (v.done[j].task->id == id)
      return static_cast<double>(v.open.size()) * h + kCompletedBarHeight +
             (showDone ? static_cast<double>(j) * h : 0);
  }
  return 0;
}

// ---- inline rename ----

bool TasksPaneState::startRename(const std::string& id) {
  const auto entry = entryById(id);
  // Shared tasks may be renamed through sharedRoads.
  if (!entry || (!canEdit(*entry) && !canUseSharedRoads(*entry))) return false;
  renamingId = id;
  highlightedId = id;
  stateChanged();
  return true;
}

bool TasksPaneState::commitRename(const std::string& text) {
  if (!renamingId) return false;
  const auto entry = entryById(*renamingId);
  const std::string title(trimText(text));
  const bool shared = entry && canUseSharedRoads(*entry);
  // A blank, unchanged, vanished or no longer editable entry drops the rename.
  if (!entry || (!canEdit(*entry) && !shared) || title.empty() || title == entry->task->text) {
    cancelRename();
    return false;
  }
  if (shared) {
    // Only the title goes to the owner's row; the own tree is not saved.
    cancelRename();
    // The rename state is cleared before the change, so the pane leaves edit mode whether or not
    // the owner keeps the title.
    const std::string before = entry->task->text;
    return changeShared(
        *entry, [&title](TodoNode& t) { t.text = title; }, [&before](TodoNode& t) { t.text = before; });
  }
  // An own task is edited in place, then saved through changed().
  entry->task->text = title;
  renamingId.reset();
  highlightedId.reset();
  stateChanged();
  changed();
  return true;
}

void TasksPaneState::cancelRename() {
  renamingId.reset();
  highlightedId.reset();
  stateChanged();
}

}  // namespace tamlo
