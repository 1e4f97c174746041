// The task list screen's state and decisions, without widgets: which children
// become rows and in which order, their colours, the five-pane axis, adding,
// completing, deleting and clearing with one pending undo. Every change
// mutates the shared tree in place and ends with onChanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "l10n/app_localizations.h"
#include "list/insert_gestures.h"
#include "list/list_ports.h"
#include "list/list_session.h"
#include "list/title_index.h"
#include "models/time_entry.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "theme/node_colors.h"
#include "tree/todo_node.h"
#include "widgets/list_dependencies.h"
#include "widgets/rules/context_menu.h"
#include "widgets/rules/list_keys.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/search_fold.h"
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

  // navigator: the page's roads (none: the defaults, which do nothing).
  TodoListPageState(Inputs inputs, ListDependencies deps, ListPorts ports = {},
                    std::shared_ptr<ListNavigator> navigator = nullptr);
  ~TodoListPageState();
  TodoListPageState(const TodoListPageState&) = delete;
  TodoListPageState& operator=(const TodoListPageState&) = delete;

  // ---- session and appearance ----
  const ListSession& session() const { return session_; }
  // The whole session at once; the page's own sharing is derived again.
  void setSession(ListSession session);
  const ListAppearance& appearance() const { return appearance_; }
  void setAppearance(ListAppearance appearance) { appearance_ = appearance; }
  bool signedIn() const { return session_.signedIn; }
  bool profileLoaded() const { return session_.profileLoaded; }
  bool sharedListPage() const { return session_.shared.page; }
  // This page's list is, or lies in, one of the user's lists shared with others.
  bool sharedByMe() const { return sharedByMe_; }
  // Shared either way: with the user, or by the user.
  bool isCurrentListShared() const { return sharedListPage() || sharedByMe_; }
  // A pushed list's own mail address is offered only on a list no one else sees.
  bool canShowListMailAddress() const { return !isRoot() && mailOffered(); }
  // Mail addresses are offered with a profile, on a list no one else sees.
  bool mailOffered() const { return signedIn() && profileLoaded() && !isCurrentListShared(); }
  // The mail entries of rows and the detail page: offered, and the app has mail.
  bool mailAvailable() const { return ports_.mail.copyAddress && mailOffered(); }
  const ListPorts& ports() const { return ports_; }
  const std::shared_ptr<SnackMessenger>& messenger() const { return ports_.messenger; }
  const l10n::AppLocalizations& texts() const { return t(); }

  // ---- timer and badges ----
  // Time tracking is there: a timer service and a signed-in profile.
  bool canTrackTime() const { return hasTimer() && signedIn() && profileLoaded(); }
  bool hasTimer() const { return ports_.timer.tracker != nullptr; }
  // The running time entry (paused or not), if any.
  std::optional<models::TimeEntry> runningEntry() const;
  // After the start question; none asked without time tracking or a user.
  // A started timer highlights its task (to the top when the setting says
  // so) and says so; a failed start says that instead.
  platform::Task<void> startTimer(TodoNodePtr node);
  // Drops the highlight and the tasks pane's pending focus, then stops; a
  // stored stop is reported with its duration.
  platform::Task<void> stopTimer();
  // The task the tasks pane focuses when it shows next; the request count
  // grows with every new ask (and with every drop).
  const std::optional<std::string>& dueFocusTaskId() const { return dueFocusTaskId_; }
  int dueFocusRequest() const { return dueFocusRequest_; }
  // Asks the tasks pane to focus the task (none: to drop its highlight).
  void requestDueFocus(std::optional<std::string> id);
  TaskBadgeCounts badgeCounts(const std::string& taskId) const;
  std::optional<std::string> memberLabel(const std::string& teamId, const std::string& userId) const;

  // A new list to show: resets the per-list state (search, add row, highlight,
  // the axis back to the list pane).
  void setNode(TodoNodePtr node, TodoNodePtr rootNode = nullptr);

  const TodoNodePtr& node() const { return inputs_.node; }
  const TodoNodePtr& root() const { return root_; }
  bool isRoot() const { return inputs_.isRoot; }

  // ---- what the page shows ----
  bool addRowOpen() const { return addRowOpen_; }
  bool addAsList() const { return addAsList_; }
  // What the next entry becomes: a list or a task.
  void setAddAsList(bool asList) { addAsList_ = asList; }
  bool addAtBottom() const { return addAtBottom_; }
  bool favoritesOnly() const { return favoritesOnly_; }
  bool showDone() const { return showDone_; }
  void setShowDone(bool show);
  const std::string& searchQuery() const { return searchQuery_; }
  const std::optional<std::string>& highlightedId() const { return highlightedId_; }
  // id names the list itself or one of its rows (none: no highlight).
  void setHighlightedId(std::optional<std::string> id);
  const std::optional<std::string>& renamingId() const { return renamingId_; }
  // Reveal factors of the side panes by axis page (0, 1, 3, 4), each 0..1;
  // the list's own page is always 1.
  double revealOf(int page) const;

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
  // Owner and assignee: the push of a list shared with the user carries
  // neither, so its page offers no change of them that would never land.
  bool offersOwnerChange(const TodoNode& node) const;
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
  int inlineSlot() const { return inlineSlotFor(addAsList_, addAtBottom_); }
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
  // Titles change with every edit, and by others while the row is closed:
  // the index is read again for each add.
  void forgetTitles() { titleIndex_ = {}; }
  void recomputeGlobalOrderFromTree();
  void ensureGlobalOrderComplete();

  // ---- keyboard, highlight and rename ----
  // A node inserted empty that is being named (removed when the naming ends blank).
  const std::optional<std::string>& pendingInlineId() const { return pendingInlineId_; }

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
  PullTracker& pull() { return pull_; }
  const PullTracker& pull() const { return pull_; }
  const std::optional<int>& hoverGap() const { return hoverGap_; }
  void setHoverGap(std::optional<int> gap) { hoverGap_ = gap; }
  bool reorderDragActive() const { return reorderDragActive_; }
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
  bool searchOpen() const { return searchOpen_; }
  bool online() const { return session_.online; }
  bool syncing() const { return session_.syncing; }
  bool pendingInvitations() const { return session_.pendingInvitations; }
  // Closing the search always empties the query.
  void toggleSearch();
  void setSearchQuery(const std::string& query);
  void toggleFavoritesOnly();

  // ---- list colour ----
  struct PickedColor {
    int64_t themeIndex = 0;
    std::optional<uint32_t> top, bottom;  // both set for a custom gradient
  };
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
  // Offers undo in the page's snack bar (and to Esc) for the user's time.
  void showUndoSnack(const std::string& message, std::function<void()> undo,
                     std::optional<std::string> highlightId = std::nullopt);
  // After an edit made beside the state: the page shows it.
  void stateChanged();

 private:
  const l10n::AppLocalizations& t() const;
  void changed();
  TodoNode* findNodeById(const std::string& id) const;
  TodoNode* parentOfRow(const TodoNodePtr& node) const;
  bool keyOnHighlight(const ListKeyEvent& event, const TodoNodePtr& item, int index, int count);
  void moveHighlightTo(const std::vector<TodoNodePtr>& items, int index);
  void timerKey(const TodoNodePtr& item);
  void followTimer();
  void afterTimerStarted(const TodoNodePtr& node, const std::string& userId);
  // Moves node first among its siblings and in the root's order; false when
  // it has no parent in the tree.
  bool moveToTopForTimer(const TodoNode& node);
  // A message without an action, gone after two seconds.
  void showInfoSnack(const std::string& message);
  void writeBackOrder(const RowSets& order);
  void rebuildGlobalOrderFor(const TodoNode& list);

  bool canEditTeamNode(const TodoNode& node) const;
  void deriveSharedByMe();

  Inputs inputs_;
  ListDependencies deps_;
  ListPorts ports_;
  std::shared_ptr<ListNavigator> navHold_;
  ListNavigator& nav_;
  ListSession session_;
  ListAppearance appearance_;
  bool sharedByMe_ = false;
  mutable std::shared_ptr<const l10n::AppLocalizations> textsHold_;
  bool addRowOpen_ = false;
  mutable std::array<std::optional<TitleIndex>, 2> titleIndex_;  // tasks, lists
  bool addAsList_ = false;
  bool addAtBottom_ = false;
  bool favoritesOnly_ = false;
  bool showDone_ = false;
  std::string searchQuery_;
  bool searchOpen_ = false;
  // The highlight and the rename name the list or one of its rows.
  bool namesShownRow(const std::optional<std::string>& id) const;
  std::optional<std::string> highlightedId_;
  std::optional<std::string> dueFocusTaskId_;
  int dueFocusRequest_ = 0;
  platform::TimerId infoSnackTimer_ = 0;
  std::optional<std::string> renamingId_;
  std::optional<std::string> pendingInlineId_;
  double trashAnim_ = 0, vorlagenAnim_ = 0, dueAnim_ = 0, timesAnim_ = 0;
  std::optional<int> swipeStartPage_;
  BackSwipe backSwipe_;
  PullTracker pull_;
  std::optional<int> hoverGap_;
  bool reorderDragActive_ = false;
  TodoNodePtr root_;
  UndoController undo_;
  // The task the timer runs on and whether it is paused, as the rows show it.
  std::optional<std::pair<std::string, bool>> timerFace_;
  ListenerSubscription timerSub_;
  // Last, so that it ends first: undo offers and awaited guards see it gone.
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
