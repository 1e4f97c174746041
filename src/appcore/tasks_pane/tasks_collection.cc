#include "tasks_pane/tasks_collection.h"

#include <algorithm>

#include "list/search_fold.h"
#include "tasks_pane/global_order.h"
#include "tasks_pane/id_index.h"
#include "theme/node_colors.h"
#include "theme/theme_state.h"

namespace tamlo {

TasksSortMode nextSortMode(TasksSortMode mode) {
  return mode == TasksSortMode::globalRank ? TasksSortMode::dueDate
                                           : static_cast<TasksSortMode>(static_cast<int>(mode) + 1);
}

namespace {

struct WalkFrame {
  const TodoNode* list;
  size_t next;
  theme::NodeColorPair colors;
  std::string path;
};

}  // namespace

std::vector<TaskEntry> collectOwnTasks(const TodoNode& root, theme::AppThemeMode mode) {
  std::vector<TaskEntry> out;
  // One allocation instead of a dozen growing ones, each of which faults in
  // fresh pages: that costs more than counting first.
  out.reserve(ownTaskCount(root));
  // Iterative, so a deep tree from another device cannot exhaust the stack.
  std::vector<WalkFrame> stack;
  stack.push_back({&root, 0, theme::resolveNodeThemeFor(root, mode), ""});
  while (!stack.empty() && stack.size() <= static_cast<size_t>(kMaxTreeDepth)) {
    WalkFrame& frame = stack.back();
    if (frame.next >= frame.list->children.size()) {
      stack.pop_back();
      continue;
    }
    const TodoNodePtr& child = frame.list->children[frame.next++];
    if (!child) continue;
    if (child->isList) {
      std::string path = frame.path.empty() ? child->text : frame.path + " / " + child->text;
      stack.push_back({child.get(), 0, theme::resolveNodeThemeFor(*child, mode), std::move(path)});
    } else {
      out.push_back({frame.colors.top, frame.colors.bottom, frame.path, child, false});
    }
  }
  return out;
}

std::vector<TaskEntry> collectTasks(const TodoNode& root, theme::AppThemeMode mode,
                                    const std::vector<models::SharedTaskEntry>& shared) {
  auto out = collectOwnTasks(root, mode);
  for (const auto& entry : shared) {
    if (!entry.taskNode) continue;
    const auto& pair = theme::nodeGradientAt(entry.listMeta.themeIndex);
    out.push_back({pair.top, pair.bottom, entry.listMeta.listTitle, entry.taskNode, true});
  }
  return out;
}

bool TaskFilter::passesEverything() const {
  return owner.kind() == OwnerFilterKind::all && !assignedToMeOnly && !favoritesOnly;
}

bool TaskFilter::passes(const TodoNode& task) const {
  if (favoritesOnly && !task.isFavorite) return false;
  return passesOwnerSelection(task, owner, assignedToMeOnly, userId);
}

std::vector<TaskEntry> filterTasks(std::vector<TaskEntry> entries, const TaskFilter& filter) {
  if (filter.passesEverything()) return entries;
  std::erase_if(entries, [&](const TaskEntry& e) { return !filter.passes(*e.task); });
  return entries;
}

namespace {

// What the comparisons read, computed once per entry and kept small, so that
// sorting moves compact keys instead of chasing indexes across memory.
struct SortKey {
  int64_t rank = kAbsentRank;
  int64_t due = 0;
  int64_t unread = 0;
  uint32_t index = 0;
  bool hasDue = false;
  bool favorite = false;
};

// Due time ascending, undated last; equal ones by rank.
bool dueBefore(const SortKey& a, const SortKey& b) {
  if (a.hasDue != b.hasDue) return a.hasDue;
  if (a.hasDue && a.due != b.due) return a.due < b.due;
  return a.rank < b.rank;
}

std::vector<SortKey> sortKeys(const std::vector<TaskEntry>& entries, TasksSortMode mode, const IdIndex* ranks,
                              const UnreadMailCount& unread) {
  std::vector<SortKey> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TodoNode& task = *entries[i].task;
    SortKey& k = keys[i];
    k.index = static_cast<uint32_t>(i);
    // Shared tasks never hold a rank.
    if (const int64_t rank = ranks ? ranks->find(task.id) : -1; rank >= 0 && !entries[i].shared)
      k.rank = rank;
    k.hasDue = task.dueAt.has_value();
    k.due = task.dueAt.value_or(0);
    k.favorite = task.isFavorite;
    if (mode == TasksSortMode::unreadMail && unread) k.unread = unread(task.id);
  }
  return keys;
}

}  // namespace

bool sortModeReadsRanks(TasksSortMode mode) {
  return mode != TasksSortMode::taskName && mode != TasksSortMode::listName;
}

void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode,
               const std::vector<std::string>& globalOrder, const UnreadMailCount& unread) {
  if (!sortModeReadsRanks(mode)) return sortTasks(entries, mode, nullptr, unread);
  const IdIndex ranks(idViews(globalOrder));
  sortTasks(entries, mode, &ranks, unread);
}

void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode, const IdIndex* ranks,
               const UnreadMailCount& unread) {
  auto keys = sortKeys(entries, mode, ranks, unread);
  std::vector<std::string> titles, paths;
  if (mode == TasksSortMode::taskName || mode == TasksSortMode::listName) {
    titles.reserve(entries.size());
    for (const auto& e : entries) titles.push_back(foldForSearch(e.task->text));
  }
  if (mode == TasksSortMode::listName) {
    paths.reserve(entries.size());
    for (const auto& e : entries) paths.push_back(foldForSearch(e.listName));
  }
  switch (mode) {
    case TasksSortMode::dueDate:
      std::stable_sort(keys.begin(), keys.end(), dueBefore);
      break;
    case TasksSortMode::taskName:
      std::stable_sort(keys.begin(), keys.end(),
                       [&](const SortKey& a, const SortKey& b) { return titles[a.index] < titles[b.index]; });
      break;
    case TasksSortMode::listName:
      std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
        const auto& pa = paths[a.index];
        const auto& pb = paths[b.index];
        return pa != pb ? pa < pb : titles[a.index] < titles[b.index];
      });
      break;
    case TasksSortMode::favoritesFirst:
      std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return a.favorite != b.favorite ? a.favorite : dueBefore(a, b);
      });
      break;
    case TasksSortMode::unreadMail:
      std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if ((a.unread > 0) != (b.unread > 0)) return a.unread > 0;
        if (a.unread != b.unread) return a.unread > b.unread;
        return dueBefore(a, b);
      });
      break;
    case TasksSortMode::globalRank:
      std::stable_sort(keys.begin(), keys.end(),
                       [](const SortKey& a, const SortKey& b) { return a.rank < b.rank; });
      break;
  }
  // Slot i takes the entry keys[i] names, moved in place along the cycles of
  // the permutation: no second vector of 100 000 entries to fault in.
  std::vector<bool> placed(keys.size(), false);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (placed[i]) continue;
    TaskEntry held = std::move(entries[i]);
    for (size_t at = i;;) {
      placed[at] = true;
      const size_t from = keys[at].index;
      if (from == i) {
        entries[at] = std::move(held);
        break;
      }
      entries[at] = std::move(entries[from]);
      at = from;
    }
  }
}

}  // namespace tamlo
