/*
 * Builds the tasks pane's flat entry list and orders it. collectOwnTasks walks the tree depth
 * first, giving each task its list's path, colours and tree index. collectTasks appends the shared
 * tasks, and filterTasks drops what the filter rejects. sortTasks either counting-sorts by global
 * rank or builds compact SortKeys and stable-sorts them with the mode's comparator; the entries
 * then move into place once along the permutation's cycles. sortByTreeRanks is the rank sort for
 * callers that already hold each tree task's rank by tree index.
 */
#include "tasks_pane/tasks_collection.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "theme/node_colors.h"
#include "theme/theme_state.h"
#include "tree/global_order.h"
#include "tree/id_index.h"
#include "widgets/rules/search_fold.h"

namespace tamlo {

// Relies on the enum's values being consecutive in cycling order; globalRank wraps to dueDate.
TasksSortMode nextSortMode(TasksSortMode mode) {
  return mode == TasksSortMode::globalRank ? TasksSortMode::dueDate
                                           : static_cast<TasksSortMode>(static_cast<int>(mode) + 1);
}

namespace {

// One open list in the walk. It holds the next child to visit, the list's resolved colours, and
// its path, which every task entry of that list shares.
struct WalkFrame {
  const TodoNode* list;
  size_t next;
  theme::NodeColorPair colors;
  PathText path;
};

}  // namespace

std::vector<TaskEntry> collectOwnTasks(const TodoNode& root, theme::AppThemeMode mode, size_t sizeHint) {
  std::vector<TaskEntry> out;
  // One allocation instead of a dozen growing ones, each of which faults in
  // fresh pages.
  out.reserve(sizeHint + 64);
  // Iterative, so a deep tree from another device cannot exhaust the stack.
  std::vector<WalkFrame> stack;
  // Tasks directly under root get an empty path and root's own colours.
  stack.push_back({&root, 0, theme::resolveNodeThemeFor(root, mode), PathText()});
  while (!stack.empty() && stack.size() <= static_cast<size_t>(kMaxTreeDepth)) {
    WalkFrame& frame = stack.back();
    if (frame.next >= frame.list->children.size()) {
      stack.pop_back();
      continue;
    }
    const TodoNodePtr& child = frame.list->children[frame.next++];
    if (!child) continue;
    if (child->isList) {
      // Example: a list B inside a top-level list A gets the path "A / B"; A itself gets just its
      // title.
      PathText path(frame.path.empty() ? child->text : frame.path.str() + " / " + child->text);
      stack.push_back({child.get(), 0, theme::resolveNodeThemeFor(*child, mode), std::move(path)});
    } else {
      // treeIndex is the entry's position in out, counted along the same depth-first walk as
      // taskIdsInTreeOrder; rank lookups by tree index rely on that match.
      out.push_back({frame.colors.top, frame.colors.bottom, frame.path, child, false,
                     static_cast<uint32_t>(out.size())});
    }
  }
  return out;
}

std::vector<TaskEntry> collectTasks(const TodoNode& root, theme::AppThemeMode mode,
                                    const std::vector<models::SharedTaskEntry>& shared) {
  // The order lists every own task once normalised; before that, count.
  const size_t own = root.globalOrder.empty() ? ownTaskCount(root) : root.globalOrder.size();
  auto out = collectOwnTasks(root, mode, own + shared.size());
  for (const auto& entry : shared) {
    if (!entry.taskNode) continue;
    const auto& pair = theme::nodeGradientAt(entry.listMeta.themeIndex);
    // Shared entries keep treeIndex at UINT32_MAX, so tree-rank lookups treat them as unranked.
    out.push_back({pair.top, pair.bottom, PathText(entry.listMeta.listTitle), entry.taskNode, true});
  }
  return out;
}

// When true, filterTasks returns the entries untouched without visiting each one.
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
  // kAbsentRank puts tasks without a rank after the ranked ones.
  int64_t rank = kAbsentRank;
  int64_t due = 0;
  int64_t unread = 0;
  // The entry's position before sorting; after the sort, keys[k].index names the entry that
  // belongs in slot k.
  uint32_t index = 0;
  bool hasDue = false;
  bool favorite = false;
};

// Due time ascending, undated last; equal ones by rank.
bool dueBefore(const SortKey& a, const SortKey& b) {
  // Example: a due at 5 and b undated puts a first; two undated tasks go by lower rank first.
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
    // Unread counts are fetched only in the unread mode, with one call per entry.
    if (mode == TasksSortMode::unreadMail && unread) k.unread = unread(task.id);
  }
  return keys;
}

}  // namespace

// The name modes read no rank. Due date, favourites and unread read it to break ties, and
// globalRank sorts by it.
bool sortModeReadsRanks(TasksSortMode mode) {
  return mode != TasksSortMode::taskName && mode != TasksSortMode::listName;
}

void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode,
               const std::vector<std::string>& globalOrder, const UnreadMailCount& unread) {
  // The index holds views into globalOrder, so it is built here and used only within the call.
  if (!sortModeReadsRanks(mode)) return sortTasks(entries, mode, nullptr, unread);
  const IdIndex ranks(idViews(globalOrder));
  sortTasks(entries, mode, &ranks, unread);
}

namespace {

// Slot i takes the entry from[i] names, moved in place along the cycles of
// the permutation: no second vector of 100 000 entries to fault in.
template <typename From>
void permuteInPlace(std::vector<TaskEntry>& entries, From from) {
  // Follows each cycle once, holding its first entry aside until the cycle closes. from must be a
  // permutation of the indexes. Example: from = [2, 0, 1] turns entries into [e2, e0, e1].
  std::vector<bool> placed(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (placed[i]) continue;
    TaskEntry held = std::move(entries[i]);
    for (size_t at = i;;) {
      placed[at] = true;
      const size_t source = from(at);
      if (source == i) {
        entries[at] = std::move(held);
        break;
      }
      entries[at] = std::move(entries[source]);
      at = source;
    }
  }
}

// Ranks are positions in the order, so a counting sort places each entry at
// once, stably and without comparisons; unranked ones (rank < 0 or past
// last) follow in their order.
template <typename RankOf>
void countingSortByRank(std::vector<TaskEntry>& entries, size_t last, RankOf rankOf) {
  // Bucket last collects the unranked entries. Each bucket is counted at index b + 1, so the
  // prefix sum turns counts into start offsets, and filling with i ascending keeps equal ranks in
  // their order. Example: last = 3 and ranks [2, -1, 0, 2] give buckets [2, 3, 0, 2], starts [0,
  // 1, 1, 3] and from [2, 0, 3, 1]: rank 0, then both rank 2 in order, then the unranked entry.
  std::vector<uint32_t> bucketOf(entries.size());
  std::vector<uint32_t> start(last + 2, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t rank = entries[i].shared ? -1 : rankOf(entries[i]);
    bucketOf[i] = rank >= 0 && rank < static_cast<int64_t>(last) ? static_cast<uint32_t>(rank)
                                                                 : static_cast<uint32_t>(last);
    ++start[bucketOf[i] + 1];
  }
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<uint32_t> from(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) from[start[bucketOf[i]]++] = static_cast<uint32_t>(i);
  permuteInPlace(entries, [&](size_t at) { return from[at]; });
}

void sortByRank(std::vector<TaskEntry>& entries, const IdIndex& ranks) {
  // Ranks at or past the index's size count as unranked.
  countingSortByRank(entries, ranks.size(), [&](const TaskEntry& e) { return ranks.find(e.task->id); });
}

// Each list's path folded once and given an ordinal by its folded text, so
// the comparisons read integers and no text is made per task.
std::vector<uint32_t> pathOrdinals(const std::vector<TaskEntry>& entries) {
  // Keyed by the PathText's identity, so each distinct path object is folded once. Paths from
  // different objects with equal folded text still get the same ordinal. An ordinal is the first
  // sorted position of its text, so gaps are possible: folded [b, a, b] gives ordinals [1, 0, 1].
  std::unordered_map<const void*, uint32_t> distinct;
  std::vector<std::string> folded;
  std::vector<uint32_t> slot(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto [at, fresh] = distinct.try_emplace(entries[i].listName.identity(), folded.size());
    if (fresh) folded.push_back(foldForSearch(entries[i].listName.str()));
    slot[i] = at->second;
  }
  std::vector<uint32_t> byText(folded.size());
  std::iota(byText.begin(), byText.end(), 0);
  std::sort(byText.begin(), byText.end(), [&](uint32_t a, uint32_t b) { return folded[a] < folded[b]; });
  std::vector<uint32_t> ordinal(folded.size());
  for (size_t k = 0; k < byText.size(); ++k) {
    const bool same = k > 0 && folded[byText[k]] == folded[byText[k - 1]];
    ordinal[byText[k]] = same ? ordinal[byText[k - 1]] : static_cast<uint32_t>(k);
  }
  for (auto& s : slot) s = ordinal[s];
  return slot;
}

}  // namespace

void sortByTreeRanks(std::vector<TaskEntry>& entries, const std::vector<uint32_t>& ranksByTreeIndex) {
  // Shared entries and tree indexes outside the vector count as unranked; the bucket count is the
  // number of tree tasks ranked.
  countingSortByRank(entries, ranksByTreeIndex.size(), [&](const TaskEntry& e) -> int64_t {
    return e.treeIndex < ranksByTreeIndex.size() ? ranksByTreeIndex[e.treeIndex] : -1;
  });
}

void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode, const IdIndex* ranks,
               const UnreadMailCount& unread) {
  // With no index, globalRank falls through to the key sort, where every rank is kAbsentRank, so
  // the entries keep their order.
  if (mode == TasksSortMode::globalRank && ranks) return sortByRank(entries, *ranks);
  auto keys = sortKeys(entries, mode, ranks, unread);
  std::vector<std::string> titles;
  // Titles are folded once per entry instead of once per comparison.
  if (mode == TasksSortMode::taskName || mode == TasksSortMode::listName) {
    titles.reserve(entries.size());
    for (const auto& e : entries) titles.push_back(foldForSearch(e.task->text));
  }
  const auto paths = mode == TasksSortMode::listName ? pathOrdinals(entries) : std::vector<uint32_t>{};
  // stable_sort keeps ties in the collected order, since keys start in index order.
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
        const uint32_t pa = paths[a.index];
        const uint32_t pb = paths[b.index];
        return pa != pb ? pa < pb : titles[a.index] < titles[b.index];
      });
      break;
    case TasksSortMode::favoritesFirst:
      std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        // Favourites first, then due date and rank.
        return a.favorite != b.favorite ? a.favorite : dueBefore(a, b);
      });
      break;
    case TasksSortMode::unreadMail:
      std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        // Tasks with unread mail first, larger counts first, then due date and rank.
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
  permuteInPlace(entries, [&](size_t at) { return keys[at].index; });
}

}  // namespace tamlo
