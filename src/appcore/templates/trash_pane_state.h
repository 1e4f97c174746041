// The trash pane's rules, without widgets: the task trash (the trash bin of
// the task tree's root) and the template trash merged newest first, restore
// with its undo, final deletion (pending deletions for the sync, then the
// purge of mails and files) and emptying both trashes, and the texts of a row.
//
// A final deletion changes the trash whether or not the pane is still shown
// when its recording finishes: entries whose deletions were recorded and
// purged never stay restorable. The pane only skips its own rebuild then.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "sync/pending_deletion.h"
#include "tree/owner_filter.h"
#include "tree/todo_node.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo::l10n {
class AppLocalizations;
}
namespace tamlo::platform {
class Clock;
}

namespace tamlo::templates {

class TemplateService;

struct TrashPaneEntry {
  TrashedItem item;
  bool isTemplate = false;
};

// The age of a deletion: "Just now", "<n> min. ago", "<n> h ago",
// "Yesterday", "<n> days ago" (whole units, rounded towards zero).
std::string trashDateText(const l10n::AppLocalizations& texts, int64_t deletedAtMs, int64_t nowMs);

// A trash row swipes both ways: right restores at once, left asks and then
// deletes for good. The row springs back either way; the entry leaves the
// list when it leaves the trash.
inline constexpr RowSwipeRights kTrashSwipeRights{.right = true, .left = true};
// Behind a row swiped right (+1): dark green, the restore icon and "Restore"
// from the left; left (-1): dark red, "Delete permanently" and the
// delete-forever icon ending at the right.
RowSwipeBackground trashSwipeBackground(const l10n::AppLocalizations& texts, int direction);

// What the list screen gives the pane. Each must stay callable as long as
// the task tree lives: a final deletion may finish after the pane is gone.
struct TrashPaneHooks {
  std::function<void()> onSaveTree;     // stores and pushes the task tree
  std::function<void()> onRefreshList;  // rebuilds the list screen
  std::function<void(std::string message, std::function<void()> undo)> onShowUndo;
  // Whether the user may change the node (an observer may not touch a
  // team's entries); none: every entry.
  std::function<bool(const TodoNode&)> canChange;
};

class PendingPurges;

// How tasks are deleted for good: the signed-in user (none: locally only) and
// where the deletions are kept until they are recorded and purged.
struct FinalDeletion {
  std::function<std::optional<std::string>()> userId;
  PendingPurges* purges = nullptr;
};

class TrashPaneState {
 public:
  TrashPaneState(TodoNodePtr root, TemplateService& templates, TrashPaneHooks hooks, FinalDeletion deletion,
                 platform::Clock& clock, std::shared_ptr<const l10n::AppLocalizations> texts);
  ~TrashPaneState();
  TrashPaneState(const TrashPaneState&) = delete;
  TrashPaneState& operator=(const TrashPaneState&) = delete;

  // Task entries then template entries, newest deletion first (stable), of
  // the owners the filter accepts.
  std::vector<TrashPaneEntry> entries(const OwnerFilter& filter) const;
  // Entries of both trashes, unfiltered: the empty-trash button shows while
  // there are any.
  size_t totalCount() const;
  // Whether the user may restore or delete the entry: an entry of a team the
  // user only observes stays as it is, since the backend would refuse it.
  bool mayChange(const TrashPaneEntry& entry) const;
  // The entries emptying would delete: those the user may change.
  size_t removableCount() const;
  // The title of the entry's former parent; none for the tree's root or a
  // parent that is gone.
  std::optional<std::string> parentName(const TrashPaneEntry& entry) const;
  std::string dateText(const TrashPaneEntry& entry) const;

  // Puts the entry back and offers the undo (nothing for an entry the user
  // may not change). A task returns to its former
  // parent at its former place (clamped), or at the end of the root when the
  // parent is gone; a template always returns to the top level.
  void restore(const TrashPaneEntry& entry);
  // Deletes the entry for good: kept as a pending purge before it leaves the
  // trash, then recorded and purged in the background. A failure to keep it
  // leaves the entry in the trash and reaches the caller.
  platform::Task<void> deleteForGood(TrashPaneEntry entry);
  // After the user confirmed: the deletion of every task entry the user may
  // change (whatever the filter showed) is kept at once, those entries leave
  // both trashes (the others stay) and the undo
  // offered. Once the offer has surely lapsed (kEmptyUndoWindowMs) the kept
  // deletion runs; a quit before then leaves it for the next start. An undo
  // before then drops it and puts every entry back behind those trashed
  // meanwhile. Throws (nothing changed) when the deletion could not be kept.
  void emptyTrash();
  // The longest undo offer (10 s) and a second for the snack bar to close.
  static constexpr int64_t kEmptyUndoWindowMs = 11'000;

  // Called by the pane's rebuild while it is shown; never after the pane went.
  void setRebuild(std::function<void()> rebuild);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The keys of the pane, on key presses only (the view drops releases and
// repeats).
enum class TrashKey { escape, left, right, up, down, f3, del, other };
struct TrashKeyPress {
  TrashKey key = TrashKey::other;
  bool shift = false;
  bool ctrl = false;
};

// What the view does after a key: the selection already moved.
struct TrashKeyAction {
  enum class Kind { none, close, navRight, restore, confirmDelete };
  Kind kind = Kind::none;
  std::optional<TrashPaneEntry> entry{};  // restore and confirmDelete
};

// The entry selected by keyboard, by node id. A selection whose entry left
// the list stays set but selects no row.
class TrashSelection {
 public:
  const std::optional<std::string>& selectedId() const { return selected_; }
  void clear() { selected_.reset(); }
  // entries: the list as shown at this key press; escUndo runs the list
  // screen's pending undo and tells whether one ran. A restore clears the
  // selection; a deletion clears it once the user confirmed.
  TrashKeyAction handleKey(const TrashKeyPress& press, const std::vector<TrashPaneEntry>& entries,
                           const std::function<bool()>& escUndo);

 private:
  std::optional<size_t> selectedIndex(const std::vector<TrashPaneEntry>& entries) const;
  std::optional<std::string> selected_;
};

}  // namespace tamlo::templates
