// The task list screen's state and decisions, without widgets: which children
// become rows and in which order, their colours, the five-pane axis, adding,
// completing, deleting and clearing with one pending undo. Every change
// mutates the shared tree in place and ends with onChanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "list/context_menu.h"
#include "list/insert_gestures.h"
#include "list/list_dependencies.h"
#include "list/search_fold.h"
#include "models/time_entry.h"
#include "platform/task.h"
#include "settings/app_theme_mode.h"
#include "theme/node_colors.h"
#include "tree/todo_node.h"
#include "widgets/rules/task_row_model.h"
#include "widgets/rules/undo_controller.h"

namespace tamlo {

// sharedSection: the lists shared with the user, one section the rows carry
// after the done rows (the root page's only).
enum class ListRowKind { addRow, openTask, openList, divider, showDone, doneRow, clearPill, sharedSection };

struct ListRow {
  ListRowKind kind = ListRowKind::openTask;
  TodoNodePtr node{};  // open and done rows
  int slot = 0;        // colour slot of an open row or of the add row
  double height = 0;
  std::string key{};  // stays the same across rebuilds
};

enum class ConfirmKind { complete, reopen, remove };

// The direct children not done yet (tasks and lists alike): the count on a
// list's row and the children a completion asks about.
int64_t openChildCount(const TodoNode& node);

// The children confirmation: only lists ask, when completing with open direct
// children or deleting with any.
bool needsChildrenConfirm(const TodoNode& node, ConfirmKind kind);

// A yes-or-no question as the confirm dialog shows it.
struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string confirmLabel;
  bool destructive = true;
};
// The question asked before acting on a node whose timer runs.
ConfirmRequest timerConfirmRequest(const l10n::AppLocalizations& texts, const TodoNode& node,
                                   ConfirmKind kind);
// The question asked before completing or deleting a list with children.
ConfirmRequest childrenConfirmRequest(const l10n::AppLocalizations& texts, const TodoNode& node,
                                      ConfirmKind kind);

// The open and done children as the row getters see them, from one walk over
// the list's children.
struct RowSets {
  std::vector<TodoNodePtr> undoneTasks;
  std::vector<TodoNodePtr> undoneLists;
  std::vector<TodoNodePtr> undone;
  std::vector<TodoNodePtr> done;
};

// A key as the list reads it; everything else is ListKey::other.
enum class ListKey {
  escape,
  plus,
  up,
  down,
  left,
  right,
  tab,
  del,
  enter,
  f2,
  f3,
  f4,
  f5,
  space,
  hash,
  other
};

struct ListKeyEvent {
  ListKey key = ListKey::other;
  bool shift = false;
  bool control = false;
  bool repeat = false;  // auto-repeat of a held key: ignored
};

// The scroll offset that shows a highlighted row spanning top..bottom with
// 8 pixels to spare, or none when it is in view already.
std::optional<double> highlightScrollTarget(double top, double bottom, double offset, double viewport);

// Where a pane's swipe settles: a page, or back (pushed instances).
struct SwipeOutcome {
  std::optional<int> page{};
  bool goBack = false;
};

class TodoListPageState {
 public:
  static constexpr double kAddRowHeight = 62;
  static constexpr double kDividerHeight = 1;
  static constexpr double kShowDoneHeight = 44;
  static constexpr double kPillHeight = 60;

  struct Inputs {
    TodoNodePtr node;
    TodoNodePtr rootNode;  // pushed instances: the tree's root
    bool isRoot = false;
    std::function<void()> onChanged;
  };

  TodoListPageState(Inputs inputs, ListDependencies deps);
  ~TodoListPageState();
  TodoListPageState(const TodoListPageState&) = delete;
  TodoListPageState& operator=(const TodoListPageState&) = delete;

  // Surroundings the widgets fill in.
  std::shared_ptr<SnackMessenger> messenger;
  const l10n::AppLocalizations* texts = nullptr;  // English when unset
  bool profileLoaded = false;
  bool signedIn = false;
  bool timerRunning = false;
  // A page of a list shared with the user, and what its membership allows.
  bool sharedListPage = false;
  bool sharedCanEdit = true;
  bool sharedCanCreate = true;
  // The user's own lists that are shared with others (their rows offer the
  // share settings), and whether this page's list is, or lies in, one.
  std::set<std::string> sharedByMeIds;
  bool sharedByMe = false;
  // Shared either way: with the user, or by the user.
  bool isCurrentListShared() const { return sharedListPage || sharedByMe; }
  // A pushed list's own mail address is offered only on a list no one else sees.
  bool canShowListMailAddress() const {
    return !isRoot() && signedIn && profileLoaded && !isCurrentListShared();
  }
  theme::AppThemeMode effectiveThemeMode = theme::AppThemeMode::dark;
  double rowHeight = 76;
  // The height of the section of lists shared with the user; 0 leaves it out.
  double sharedSectionHeight = 0;
  // Permission of a node; no owning team is always editable.
  std::function<bool(const TodoNode&)> canEditNode;
  std::function<bool(const std::string& teamId)> canEditOwnedBy;
  // Called after every change of the state the rows show.
  std::function<void()> onStateChanged;
  // The yes-or-no dialog; unset answers yes.
  std::function<platform::Task<bool>(ConfirmRequest)> confirm;
  // The running time entry (paused or not), if any, and stopping it.
  std::function<std::optional<models::TimeEntry>()> runningEntry;
  std::function<platform::Task<void>()> stopTimer;
  std::function<void(TodoNodePtr)> startTimer;
  std::function<void()> resumeTimer;
  // Time tracking is there: a timer service and a signed-in profile.
  bool canTrackTime() const { return startTimer && signedIn && profileLoaded; }
  // Mails and attachments of a task; none known reads as zero.
  std::function<TaskBadgeCounts(const std::string& taskId)> badgeCounts;
  // The display label of a cached member of a team, if any.
  std::function<std::optional<std::string>(const std::string& teamId, const std::string& userId)> memberLabel;

  // A new list to show: resets the per-list state (search, add row, highlight,
  // the axis back to the list pane).
  void setNode(TodoNodePtr node, TodoNodePtr rootNode = nullptr);

  const TodoNodePtr& node() const { return inputs_.node; }
  const TodoNodePtr& root() const { return root_; }
  bool isRoot() const { return inputs_.isRoot; }

  // ---- state fields ----
  bool addRowOpen = false;
  bool addAsList = false;
  bool addAtBottom = false;
  bool favoritesOnly = false;
  bool showDone = false;
  std::string searchQuery;
  std::optional<std::string> highlightedId;
  std::optional<std::string> renamingId;
  // Reveal factors of the side panes, each 0..1.
  double trashAnim = 0, vorlagenAnim = 0, dueAnim = 0, timesAnim = 0;
  std::optional<int> swipeStartPage;
  double swipeFraction = 0;

  // ---- rows ----
  std::vector<TodoNodePtr> items() const;
  std::vector<TodoNodePtr> filteredItems() const;
  std::vector<TodoNodePtr> undoneTasks() const;
  std::vector<TodoNodePtr> undoneLists() const;
  std::vector<TodoNodePtr> undone() const;
  std::vector<TodoNodePtr> done() const;
  RowSets rowSets() const;
  // The list pane's rows top to bottom, with colour slots and heights.
  std::vector<ListRow> rows() const;
  std::vector<ListRow> rows(const RowSets& sets) const;
  // What the controls of a node's row show; doneRow for the done section.
  RowControls rowControls(const TodoNode& node, bool doneRow) const;
  RowSwipeRights swipeRights(const TodoNode& node) const;
  // The node's title holds the search query, compared case-folded.
  bool matchesSearch(const TodoNode& node) const;
  bool canEdit(const TodoNode& node) const;
  // No delete road exists on a page of a list shared with the user.
  bool canDelete() const;

  // ---- colours ----
  theme::NodeColorPair resolvedTheme() const;
  int totalSlots() const;
  int totalSlots(const RowSets& sets) const;
  theme::Argb slotColor(int slot) const;
  // The same with the slot count given, for callers that colour many rows.
  theme::Argb slotColorOf(int slot, int totalSlots) const;
  theme::Argb doneColor() const;
  theme::Argb colorForNode(const TodoNode& node) const;

  // ---- axis ----
  double axisPos() const;
  int pageIndex() const;
  // The reveal factors at a position, with the rule that the far panes close
  // with the pane in front of them.
  void setAxisPos(double position);
  void setRevealFactors(double trash, double vorlagen, double due, double times);
  int toggleLeftTarget() const;
  int toggleRightTarget() const;
  void onSwipeDragUpdate(double dx, double width);
  SwipeOutcome onSwipeDragEnd(double velocity);
  SwipeOutcome onSwipeDragCancel();
  // False while any side pane is revealed more than half: it covers the list.
  bool listPaneTakesInput() const;

  // ---- adding ----
  int inlineSlotFor(bool asList, bool atBottom) const;
  int inlineSlotFor(bool asList, bool atBottom, const RowSets& sets) const;
  int inlineSlot() const { return inlineSlotFor(addAsList, addAtBottom); }
  bool canAddHere() const;
  bool openAddRow(bool atBottom);
  void toggleAddType();
  // What the kind button says: adding a task or a list.
  std::string addKindTooltip() const;
  // The close button: closes and drops what was typed.
  void closeAddRow();
  // Esc: as the close button, and the next entry is a task again.
  void cancelAddRow();
  // A tap beside the open row: typed text is kept as a new entry, a blank
  // row just closes. The new node, if any.
  TodoNodePtr dismissAddRow(const std::string& text);
  // Adds a task or list (by addAsList) titled title, trimmed; closes the add
  // row either way. The new node, or none for a blank title.
  TodoNodePtr commit(const std::string& title);
  size_t insertIndexFor(bool asList, bool atBottom) const;
  TodoNodePtr withInheritedOwner(TodoNodePtr node) const;
  TodoNodePtr newListNode(const std::string& title) const;
  int64_t newListThemeIndex() const;
  std::vector<std::string> suggestions(const std::string& text, bool lists) const;
  void recomputeGlobalOrderFromTree();
  void ensureGlobalOrderComplete();

  // ---- keyboard, highlight and rename ----
  // What the keys reach beyond the state; unset ones do nothing.
  std::function<void(TodoNodePtr)> openList;
  std::function<void(TodoNodePtr, theme::Argb)> openDetail;
  std::function<bool()> goBack;  // true when the page went back
  std::function<void(int page)> showPane;
  std::function<void()> openAddRowAtTop;
  std::function<void(TodoNodePtr)> pickTheme;
  std::function<void()> scrollToHighlight;
  // A node inserted empty that is being named (removed when the naming ends blank).
  std::optional<std::string> pendingInlineId;

  // Runs a key of the key table; true when the key was used.
  bool handleKey(const ListKeyEvent& event);
  // The open rows in display order, then the done rows while they show.
  std::vector<TodoNodePtr> navigableItems() const;
  int highlightIndex() const;
  // The node whose title is being edited: a child of the page or the page's list.
  TodoNodePtr renamingNode() const;
  void startRename(const TodoNodePtr& node);
  // Applies text (trimmed) to the node being renamed; blank cancels.
  void commitRename(const std::string& text);
  void cancelRename();
  // Tab in the rename field: ends the rename (text commits) and moves the
  // highlight on (back with shift).
  void renameTab(const std::string& text, bool shift);

  // ---- context menu ----
  // The recurrence picker, where there is one; offered only signed in.
  std::function<void(TodoNodePtr)> pickRecurrence;
  ContextMenuInputs contextMenuInputs(const TodoNode& node) const;
  // The menu's complete or reopen: the timer guard, for completing the
  // children guard too, then the toggle.
  platform::Task<void> guardedToggle(TodoNodePtr node);

  // ---- ordering and moves ----
  // Drops in the tasks, lists and mixed sections: old and new are indexes in
  // that section, new in the drop convention (the slot before which it lands).
  void reorderTasks(int oldIndex, int newIndex);
  void reorderLists(int oldIndex, int newIndex);
  void reorderItems(int oldIndex, int newIndex);
  // Shift with an arrow: the highlighted row from index to target of navigableItems.
  bool reorderHighlighted(int index, int target);
  // Moves node into destination (the move picker); false when node's parent
  // is not in this tree, which then stays as it is.
  bool moveItem(const TodoNodePtr& node, const TodoNodePtr& destination);

  // ---- insert gestures ----
  PullTracker pull;
  std::optional<int> hoverGap;
  bool reorderDragActive = false;
  // A row drag starts or ends; its start ends any pull.
  void setReorderDragActive(bool active);
  // A pull came to rest: opens the add row at the end it names.
  bool applyPull(PullOpen open);
  GapGeometry gapGeometry(double preItemsHeight) const;
  // Index in the list's children where an empty row at gap goes.
  size_t gapToChildIndex(int gap) const;
  // Puts an empty task or list at gap and starts naming it. It is saved only
  // once named, so an abandoned naming leaves nothing behind on other devices.
  TodoNodePtr insertInlineAt(int gap);

  // ---- header ----
  bool searchOpen = false;
  // What the header's logo and account button show.
  bool online = true;
  bool syncing = false;
  bool pendingInvitations = false;
  // Closing the search always empties the query.
  void toggleSearch();
  void setSearchQuery(const std::string& query);
  void toggleFavoritesOnly();

  // ---- list colour ----
  struct PickedColor {
    int64_t themeIndex = 0;
    std::optional<uint32_t> top, bottom;  // both set for a custom gradient
  };
  // The root's theme change: it pushes the settings and saves by itself.
  std::function<void(int64_t themeIndex)> onThemeChanged;
  void applyPickedColor(const PickedColor& picked);

  // ---- per-task changes ----
  // Flips the favourite flag of an editable node; false when nothing changed.
  bool toggleFavorite(const TodoNodePtr& node);

  // ---- completing and deleting ----
  bool completesAsRound(const TodoNode& node) const;
  // By value: the caller may pass a slot of the sibling list that moves.
  bool toggle(TodoNodePtr node);
  bool completeRound(TodoNodePtr node);
  bool remove(TodoNodePtr node);
  // The done rows the pill trashes: visible, and editable by the user.
  std::vector<TodoNodePtr> clearable(const RowSets& sets) const;
  bool clearCompleted();
  bool tryEscUndo();
  // The guards, awaited timer first: true to go on. The timer guard stops the
  // timer when the user confirms.
  platform::Task<bool> confirmIfTimerRunning(TodoNodePtr node, ConfirmKind kind);
  platform::Task<bool> confirmIfHasChildren(TodoNodePtr node, ConfirmKind kind);
  // A row swiped to the right: an open row completes after both guards, a
  // done row reopens at once. To the left: both delete guards, then the bin.
  platform::Task<void> swipeRight(TodoNodePtr node, bool doneRow);
  platform::Task<void> swipeLeft(TodoNodePtr node);
  // The timer button: start, stop or resume, by its state.
  void tapTimer(TodoNodePtr node);
  // The row's delete button: only the timer guard.
  platform::Task<void> quickDelete(TodoNodePtr node);
  int undoDurationSeconds() const;
  double snackBottomMargin() const;
  UndoController& undoController() { return undo_; }

 private:
  const l10n::AppLocalizations& t() const;
  void changed();
  void stateChanged();
  void showUndoSnack(const std::string& message, std::function<void()> undo,
                     std::optional<std::string> highlightId = std::nullopt);
  TodoNode* findNodeById(const std::string& id) const;
  bool keyOnHighlight(const ListKeyEvent& event, const TodoNodePtr& item, int index, int count);
  void moveHighlightTo(const std::vector<TodoNodePtr>& items, int index);
  void timerKey(const TodoNodePtr& item);
  void writeBackOrder(const RowSets& order);
  void rebuildGlobalOrderFor(const TodoNode& list);

  Inputs inputs_;
  ListDependencies deps_;
  TodoNodePtr root_;
  UndoController undo_;
  // Last, so that it ends first: undo offers and awaited guards see it gone.
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
