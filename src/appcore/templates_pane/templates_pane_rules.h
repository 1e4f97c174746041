// The templates pane without widgets: where new items go, when a pull opens
// the add row, which gap the hover line marks, and the pane's state with its
// keys, moves, renames and removals with undo. The widgets only show it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tree/owner_filter.h"
#include "tree/todo_node.h"
#include "widgets/rules/list_keys.h"
#include "widgets/rules/undo_controller.h"

namespace tamlo::templates_pane {

inline constexpr double kRowPitch = 60;
inline constexpr double kPullOpensAt = 55;
inline constexpr double kPullMax = 100;
inline constexpr int64_t kUndoWindowMs = 4000;
inline constexpr int64_t kRenameDelayMs = 600;
// A sideways fling on the add row faster than this (px/s) switches its kind.
inline constexpr double kKindFlingVelocity = 150;

// A pull's distance as recorded: 0..100.
double clampPull(double pull);
// A pull opens the add row from 55 on.
bool pullOpens(double pull);
// The indicator band: pull × 0.45, at most 42.
double pullIndicatorHeight(double pull);
// Whether a sideways release at velocity (px/s, either way) switches the add
// row between task and list.
bool flingSwitchesKind(double velocity);

// Where a new item goes among children. At the root, or with lists at the
// end off, only top or bottom counts; else tasks stay before lists.
size_t insertPosition(const std::vector<TodoNodePtr>& children, bool isList, bool atBottom, bool atRoot,
                      bool listsAtEnd);

// The gap under the pointer: y within the row box (of boxHeight), the box
// scrolled by offset, over count rows. None outside the box or further than
// 16 px below the last row.
std::optional<int> hoverInsertIndex(double y, double boxHeight, double offset, size_t count);

// The kind a hover insertion at index makes: a list at the root, else a list
// where lists stand (lists at the end on and index past the tasks).
bool hoverInsertsList(const std::vector<TodoNodePtr>& children, int index, bool atRoot, bool listsAtEnd);

// What the pane reads around it; every function may be left empty.
struct TemplatesPaneInputs {
  TodoNodePtr templatesRoot;  // its trash bin is the template trash
  TodoNodePtr shown;          // the list shown; the root on the pane
  bool isPanel = true;
  std::function<bool(const TodoNode&)> canEdit;
  std::function<bool(const std::optional<std::string>&)> canEditOwnedBy;
  std::function<bool()> listsAtEnd;
  std::function<std::optional<std::string>()> lastOwnerTeamId;
  std::function<OwnerFilter()> ownerFilter;
  std::function<std::string(const std::string&)> removedText;  // "{title}" deleted
  std::string undoLabel;
};

// The add row as typed so far: where it opens, its kind and its colour.
struct TemplatesAddRow {
  bool open = false;
  bool atBottom = false;
  bool asList = false;
  int64_t themeIndex = 0;
  std::optional<uint32_t> colorTop, colorBottom;
  std::string text;
};

// The screen's roads out: saving and what the widgets do for the state.
struct TemplatesPaneHooks {
  std::function<void()> onChanged;
  std::function<bool()> onEscUndo;  // the list screen's undo; true when it ran
  std::function<void()> onClose;    // the pane: to the list; a sub-list page: back
  std::function<void()> onNavLeft;
  std::function<void()> onNavRight;
  std::function<void(TodoNodePtr)> openSubList;
  std::function<void(TodoNodePtr)> askRemove;  // a list with children: asks, then removeConfirmed
  std::function<void(TodoNodePtr)> pickColor;
  std::function<void()> scrollToHighlighted;
  std::function<void()> stateChanged;  // rebuild the rows
};

class TemplatesPaneState {
 public:
  TemplatesPaneState(TemplatesPaneInputs in, TemplatesPaneHooks hooks, platform::Clock& clock,
                     std::shared_ptr<SnackMessenger> messenger);
  ~TemplatesPaneState();
  TemplatesPaneState(const TemplatesPaneState&) = delete;
  TemplatesPaneState& operator=(const TemplatesPaneState&) = delete;

  const TodoNodePtr& shown() const { return in_.shown; }
  bool atRoot() const { return in_.shown == in_.templatesRoot; }
  const std::vector<TodoNodePtr>& items() const { return in_.shown->children; }
  // The rows: at the root those the owner filter accepts, else all children.
  std::vector<TodoNodePtr> visibleItems() const;
  bool editable(const TodoNode& n) const;
  // New items may go into the shown list: always at the root (they take a
  // team only where the user may edit), inside a list only where the user
  // may edit that list.
  bool canAddHere() const;

  // ---- the add row ----
  const TemplatesAddRow& addRow() const { return add_; }
  bool adding() const { return add_.open; }
  // The field's text as typed; it stays for the next opening.
  void setAddText(std::string text);
  // A preset (no custom colours) or a custom pair; the widgets redraw.
  void setAddColor(int64_t themeIndex, std::optional<uint32_t> top, std::optional<uint32_t> bottom);
  // Nothing opens where the user may not add.
  void openAddRow(bool atBottom);
  // The close icon: kind and colour back to their defaults.
  void closeAddRow();
  void toggleAddType();
  // Creates the typed item; blank text only closes the row. The new node.
  TodoNodePtr commitAdd(const std::string& text);
  size_t addRowDisplayIndex() const;
  // The hover line's click: an empty item at index, opened for renaming,
  // inside a list owned as the list is. None where the user may not add.
  TodoNodePtr insertAt(int index);

  // ---- pulls ----
  double topPull() const { return topPull_; }
  double bottomPull() const { return bottomPull_; }
  bool reorderDragActive() const { return reorderDragActive_; }
  // A mouse pull's distances as dragged so far, each clamped to 0..100.
  void setPulls(double top, double bottom);
  // A scroll past an end (negative above the top) pulls; a row drag or the
  // open add row drops any pull instead.
  void overscroll(double v);
  // The end of a pull (scroll end, mouse release): opens the add row when far enough.
  void finishPull();
  void setReorderDragActive(bool active);

  // ---- renaming ----
  const std::optional<std::string>& renamingId() const { return renamingId_; }
  bool startRename(const TodoNodePtr& n);
  // The sub-list title's tap: the rename starts 600 ms after the last tap.
  void scheduleRename(const TodoNodePtr& n);
  void commitRename(const TodoNodePtr& n, const std::string& text);
  void cancelRename();

  // ---- operations ----
  // By value: n may be a reference into the children it leaves.
  void remove(TodoNodePtr n);
  void removeConfirmed(TodoNodePtr n);  // after the keyboard's question
  bool toggleFavorite(const TodoNodePtr& n);
  bool tryEscUndo();
  bool undoPending() const { return undo_.hasPending(); }
  // A drop from old to new display positions among the visible rows.
  void dropVisible(int oldPos, int newPos);

  // ---- keys and highlight ----
  const std::optional<std::string>& highlightedId() const { return highlightedId_; }
  // The row the keys act on; none clears it. No redraw: the caller shows it.
  void highlight(std::optional<std::string> id);
  int highlightedIndex() const;
  // True when the key was the pane's (every key while it is in view).
  bool handleKey(const ListKeyEvent& key);
  // The pane left view: no highlight, the add row closes.
  void deactivate();
  // Pane or page went: the timers stop and the undo offer ends; its snack
  // bar goes too unless the widgets around it are already being torn down.
  void dispose(bool removeSnack = true);

 private:
  void changed();
  void redraw();
  void resetAddRow();
  void confirmAndRemove(const TodoNodePtr& n);
  void moveHighlighted(int step);
  void stepHighlight(int step);
  TodoNodePtr withInheritedOwner(TodoNodePtr node) const;

  TemplatesPaneInputs in_;
  TemplatesPaneHooks hooks_;
  platform::Clock& clock_;
  std::shared_ptr<SnackMessenger> messenger_;
  UndoController undo_;
  TemplatesAddRow add_;
  double topPull_ = 0, bottomPull_ = 0;
  bool reorderDragActive_ = false;
  std::optional<std::string> renamingId_;
  std::optional<std::string> highlightedId_;
  std::vector<std::pair<std::string, platform::TimerId>> renameTimers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::templates_pane
