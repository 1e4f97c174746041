// The tasks pane's data: every task of the tree (and of lists shared with the
// user) as one flat list with its list's path and colours, the filters, the
// six sort modes and the global order that one of them follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "models/shared_list_models.h"
#include "settings/app_theme_mode.h"
#include "theme/color.h"
#include "tree/id_index.h"
#include "tree/owner_filter.h"
#include "tree/todo_node.h"

namespace tamlo {

// In the order the sort button cycles through them.
enum class TasksSortMode { dueDate, taskName, listName, favoritesFirst, unreadMail, globalRank };

TasksSortMode nextSortMode(TasksSortMode mode);

// The rank of a task missing from the global order: after every listed one.
inline constexpr int64_t kAbsentRank = 999999;

// A list's path, one text per list shared by the entries of its tasks: a
// build over 100 000 tasks would otherwise allocate and free a copy per task.
class PathText {
 public:
  PathText() = default;
  PathText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  PathText(const char* text) : PathText(std::string(text)) {}
  const std::string& str() const {
    static const std::string none;
    return text_ ? *text_ : none;
  }
  bool empty() const { return str().empty(); }
  // The same object for every entry of one list.
  const void* identity() const { return &str(); }
  friend bool operator==(const PathText& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const PathText& p) { return out << p.str(); }

 private:
  std::shared_ptr<const std::string> text_;
};

struct TaskEntry {
  theme::Argb colorTop = 0;
  theme::Argb colorBot = 0;
  PathText listName;  // the list's path, titles joined by " / "; "" at the root
  TodoNodePtr task;
  bool shared = false;  // from a list shared with the user: not ours to change
  // Position among the own tasks in tree order (none for shared ones).
  uint32_t treeIndex = UINT32_MAX;
};

// The own tasks, depth first in children order, each list walked where it
// stands; the children of tasks are not visited.
// sizeHint: the expected count (the global order's length serves), so the
// entries are allocated once without a counting walk.
std::vector<TaskEntry> collectOwnTasks(const TodoNode& root, theme::AppThemeMode mode, size_t sizeHint = 0);

// The own tasks, then the shared ones in the given order, coloured by their
// list's preset pair (no mode adjustment, no custom colours).
std::vector<TaskEntry> collectTasks(const TodoNode& root, theme::AppThemeMode mode,
                                    const std::vector<models::SharedTaskEntry>& shared);

struct TaskFilter {
  OwnerFilter owner = OwnerFilter::all();
  bool assignedToMeOnly = false;
  bool favoritesOnly = false;
  std::optional<std::string> userId{};

  bool passesEverything() const;
  bool passes(const TodoNode& task) const;
  bool operator==(const TaskFilter& other) const = default;
};

// The entries the filter passes, in their order.
std::vector<TaskEntry> filterTasks(std::vector<TaskEntry> entries, const TaskFilter& filter);

// The unread mail count of a task id (zero when unknown).
using UnreadMailCount = std::function<int64_t(const std::string& taskId)>;

// Sorts entries by mode with ranks read from globalOrder as it stands (the
// caller normalises it first for globalRank). Stable: ties keep their order.
void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode,
               const std::vector<std::string>& globalOrder, const UnreadMailCount& unread);
// The same with the ranks looked up in an index of the order (none: the
// name modes, which read no rank).
void sortTasks(std::vector<TaskEntry>& entries, TasksSortMode mode, const IdIndex* ranks,
               const UnreadMailCount& unread);
// The rank mode with each own task's rank read by its tree index: the ranks
// of a normalised order as it stands, computed once for the tree.
void sortByTreeRanks(std::vector<TaskEntry>& entries, const std::vector<uint32_t>& ranksByTreeIndex);

// Whether a mode reads ranks from the global order.
bool sortModeReadsRanks(TasksSortMode mode);

}  // namespace tamlo
