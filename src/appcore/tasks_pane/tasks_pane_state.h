// The tasks pane's state and decisions without widgets: what it collects and
// shows, in which order and colours, its keys, inline rename, focus requests
// and reorders. Changes of the own tree end with onChanged; completing,
// deleting and starring go to the screen's callbacks.
//
// Tasks of lists shared with the user reach the owner's rows only through the
// sharing road the host gives (done flag, title, favourite, and what their
// page changes); every other action on them would change the object here and
// nothing on the owner's side, so it is refused. Without the road they are
// shown read-only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/shared_list_models.h"
#include "tasks_pane/tasks_collection.h"
#include "theme/color.h"
#include "tree/todo_node.h"
#include "widgets/list_dependencies.h"
#include "widgets/rules/context_menu.h"
#include "widgets/rules/list_keys.h"

namespace tamlo {

struct TasksPaneView {
  std::vector<TaskEntry> open;
  std::vector<TaskEntry> done;
};

// Open rows blend from their list's top to bottom colour over the rows of the
// same (path, colours) group; a single row takes the top colour.
std::vector<theme::Argb> openRowColors(const std::vector<TaskEntry>& open);

// A done row's paint: its bottom colour 45 % of the way to black.
theme::Argb doneRowPaint(const TaskEntry& entry);

// The due label of a row: the list's short due text, red only when the due
// calendar day lies before today (a task due earlier today is not).
struct DueLabel {
  std::string text;
  bool overdue = false;
};
DueLabel tasksPaneDueLabel(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs);

std::string sortModeText(const l10n::AppLocalizations& texts, TasksSortMode mode);

class TasksPaneState {
 public:
  static constexpr double kCompletedBarHeight = 44;

  struct Inputs {
    TodoNodePtr root{};
    std::function<void()> onChanged{};
    std::function<void()> onClose{};
    std::function<void()> onNavRight{};
    std::function<bool()> onEscUndo{};  // true when an undo ran
    std::function<void(TodoNodePtr)> onToggleDone{};
    std::function<void(TodoNodePtr)> onDelete{};
    std::function<void(TodoNodePtr)> onToggleFavorite{};
    std::function<void(TodoNodePtr)> onStartTimer{};
    std::function<void()> onStopTimer{};
    std::function<void(TodoNodePtr, theme::Argb)> openDetail{};
  };

  TasksPaneState(Inputs inputs, ListDependencies deps);
  ~TasksPaneState();

  // Surroundings the host fills in.
  theme::AppThemeMode themeMode = theme::AppThemeMode::dark;
  std::optional<std::string> userId;
  double rowHeight = 76;
  std::function<int64_t(const std::string& taskId)> unreadMail;
  std::function<std::optional<std::string>()> runningTaskId;
  // A timer service is there to start timers on tasks.
  bool timerAvailable = false;
  // The app has mail and the user's profile: own tasks offer their mail entries.
  std::function<bool()> mailAvailable;
  // Called after every change of what the pane shows.
  std::function<void()> onStateChanged;
  // Called instead when only the highlight moved: the rows stay, only their
  // highlight is drawn anew. Unset: onStateChanged.
  std::function<void()> onHighlightChanged;
  // Brings a task's row into view (a far one by the estimate first).
  std::function<void(const std::string& id)> scrollTo;
  // Keeps a shared task's change, already made on its node, for the owner's
  // row (the outbox sends it); false when it could not be kept, and the
  // user has been told.
  struct SharedRoads {
    std::function<bool(const models::SharedTaskEntry&)> keep;
  };
  SharedRoads sharedRoads;

  // Each is a change notice: the arrow keys sort afresh until the next view.
  void setRoot(TodoNodePtr root);
  const TodoNodePtr& root() const { return inputs_.root; }
  void setSharedTasks(std::vector<models::SharedTaskEntry> shared);

  // ---- state ----
  TasksSortMode sortMode = TasksSortMode::globalRank;
  bool favoritesOnly = false;
  bool showDone = false;
  bool searchOpen = false;
  std::string searchQuery;
  std::optional<std::string> highlightedId;
  std::optional<std::string> renamingId;

  // ---- what is shown ----
  std::vector<TaskEntry> collected() const;
  // Collected and sorted; in the rank mode the global order is normalised first.
  std::vector<TaskEntry> sortedTasks();
  TasksPaneView view();
  TasksPaneView viewOf(const std::vector<TaskEntry>& sorted) const;
  bool reorderEnabled() const;
  // Editable: own, and the user's team rights allow it.
  bool canEdit(const TaskEntry& entry) const;
  // As the list's pages: no owner or assignee change on a shared task, even
  // where its sharing roads carry other edits.
  bool offersOwnerChange(const TaskEntry& entry) const;
  // A shared task whose changes can reach its owner's row.
  bool canUseSharedRoads(const TaskEntry& entry) const;
  // The shared task behind a row, none for an own task.
  std::optional<models::SharedTaskEntry> sharedEntry(const TaskEntry& entry) const;
  std::optional<TaskEntry> entryById(const std::string& id) const;
  std::string sortTooltip(const l10n::AppLocalizations& texts) const;
  // What the context sheet of a row offers (signed in: a user id is known).
  ContextMenuInputs contextMenuInputs(const TaskEntry& entry) const;

  // ---- actions ----
  void cycleSortMode();
  void toggleFavoritesOnly();
  void toggleShowDone();
  void setSearchOpen(bool open);
  void setSearchQuery(std::string query);
  // A dragged open row dropped: old index a, drop gap b, over the open rows shown.
  bool dropOpenRow(int a, int b);
  bool reorderByKeyboard(const TaskEntry& entry, int delta);
  bool handleKey(const ListKeyEvent& event);
  void focusTask(const std::optional<std::string>& id);
  double estimatedScrollOffset(const std::string& id);
  // Editable own tasks only.
  bool startRename(const std::string& id);
  // The new title, trimmed; blank or unchanged cancels. True when it changed.
  bool commitRename(const std::string& text);
  void cancelRename();
  // Every action that needs an editable task; false when refused.
  bool toggleDone(const TaskEntry& entry);
  bool remove(const TaskEntry& entry);
  bool toggleFavorite(const TaskEntry& entry);
  // The timer button, F4 and the sheet: stops the timer on its own task,
  // else starts it on this one (highlighted and brought into view).
  bool tapTimer(const TaskEntry& entry);

 private:
  std::vector<TaskEntry> navigationList();
  // Normalises the order unless the tree's tasks and the order are what the
  // last normalisation left; then indexes the order unless it is indexed.
  void normalizeOrder();
  const IdIndex& ranks();
  void changed();
  void stateChanged();
  void highlightChanged();
  bool moveHighlight(int delta);
  // What a view's order depends on besides the tree's content.
  struct OrderInputs {
    const TodoNode* root = nullptr;
    TasksSortMode sortMode = TasksSortMode::globalRank;
    TaskFilter filter;
    size_t sharedCount = 0;
    bool operator==(const OrderInputs& other) const = default;
  };
  OrderInputs orderInputs() const;
  TaskFilter filter() const;
  void keepShownOrder(const TasksPaneView& v);
  bool keyOnTask(const ListKeyEvent& event, const TaskEntry& entry);
  const models::SharedTaskEntry* sharedEntryOf(const TaskEntry& entry) const;
  // Applies a change to a shared task and keeps it; undone when not kept.
  bool changeShared(const TaskEntry& entry, const std::function<void(TodoNode&)>& apply,
                    const std::function<void(TodoNode&)>& undo);

  Inputs inputs_;
  ListDependencies deps_;
  std::vector<models::SharedTaskEntry> shared_;
  // The order as last indexed (the index points into it), whether it was
  // normalised against normalTasks_, and the tree's task ids then. Builds
  // that change neither (a sort switch, a search letter) hash nothing.
  std::vector<std::string> rankedOrder_;
  std::optional<IdIndex> ranks_;
  bool orderNormal_ = false;
  std::vector<std::string> normalTasks_;
  // The rank of each own task by its tree index, valid with normalTasks_.
  std::vector<uint32_t> treeRanks_;
  // The tasks of the last view built without a search, open then done, kept
  // until the next change notice: an arrow key walks what is on screen
  // instead of collecting and sorting the whole tree again.
  std::vector<TodoNodePtr> shownOrder_;
  std::optional<OrderInputs> shownInputs_;
  size_t shownAt_ = 0;  // where the highlight was last found in it
};

}  // namespace tamlo
