// The decisions of the task detail page, without widgets: which notes it
// shows and which of them may be edited, when leaving must ask, what goes
// back into the task, and what happens when the tree under the page is
// replaced. The page keeps one editor per note and hands their texts in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "teams/team_access.h"
#include "tree/todo_node.h"

namespace tamlo::detail {

// The signed-in user as far as notes need it.
struct NoteUser {
  std::string id;
  std::string email;
};

struct DetailOptions {
  TodoNodePtr node;
  uint32_t listColor = 0xFF3A6EA5;
  std::function<void()> onChanged;
  bool multiNotes = false;
  bool isSharedContext = false;
  bool isForeignShared = false;
  bool canTrackTime = false;
  std::optional<bool> inheritedBillableValue;  // none hides the billable toggle
  bool canUseRecurrence = false;
  std::function<void()> onToggleFavorite;
  std::function<void()> onStartTimer;
  std::function<void()> onStopTimer;
  std::function<void()> onShowMailAddress;  // empty hides the action
  std::function<void()> onToggleDone;
  std::function<void()> onMove;
  std::function<void()> onDelete;
  // Shown, never changed: a list shared with the user to read only.
  bool readOnly = false;
};

// What the page offers, from its options and whether the user may edit the
// task: a control that would change nothing is not shown, and a page the
// user may only read says so. pictures: the app can place pictures; files:
// the task's attachments can be listed and added here.
struct DetailControls {
  bool favorite = false;
  bool privacy = false;  // the active note's eye in the header
  bool move = false;
  bool addNote = false;
  bool recurrence = false;
  bool billable = false;
  bool toolbar = false;
  bool pictures = false;
  bool attachments = false;
  bool readOnlyNotice = false;  // the notes shown, unchangeable
  bool observerNotice = false;  // the notes hidden (a team observer)
};
DetailControls detailControls(const DetailOptions& options, bool editable, bool pictures, bool files);

// Where the changes to a task of a list shared with the user go: its
// owner's rows, through the member's kept road.
struct SharedTaskRoads {
  std::function<void()> onChanged;
  std::function<void()> onToggleDone;
  std::function<void()> onToggleFavorite;
  std::function<void()> onMove;  // none: the task stays where it is
};
// Such a task opens in its shared context, from the list's page or the tasks
// pane alike: editable only with the edit right and a road for its changes,
// else read-only with no callback at all.
void openAsShared(DetailOptions& options, bool canEdit, SharedTaskRoads roads);

// A stored note text has content: blank plain text or a Delta of blanks has none.
bool hasNonEmptyContent(std::string_view content);
// A new empty draft with a fresh id.
NoteEntry newDraft(std::string content = {});
// Fewer than two drafts: unchanged. Else only the first draft with content
// (or the first draft) stays; the rest keep their order.
std::vector<NoteEntry> dedupeStrayDrafts(std::vector<NoteEntry> notes);
// Puts a draft holding details in front when the list has notes but no draft.
std::vector<NoteEntry> adoptBasicDraft(std::vector<NoteEntry> notes,
                                       const std::optional<std::string>& details);
// The page opens with a fresh draft: the top note is sealed, or in a shared
// context the top draft has text by another author.
bool needsFreshDraft(const std::vector<NoteEntry>& notes, const std::optional<std::string>& userId,
                     bool sharedContext);

enum class LeaveStep { close, ask };
enum class LeaveOutcome { saveAndClose, close, stay };
// What the Save changes? dialog's answer (none: dismissed) leads to.
LeaveOutcome leaveOutcome(std::optional<bool> answer);

// The page's own keys; everything else goes to the focused widget.
enum class DetailKey { none, leave };
DetailKey detailKeyFor(uint32_t keyval, uint32_t modifiers, bool keyDown);

enum class TreeRebind { same, rebound, gone };

// What taking in a task changed underneath the page did: nothing to show,
// the editors show the stored texts again (the page's own edits kept), or an
// edit of the page met a newer stored one and went into the draft on top.
enum class TakeIn { none, refreshed, merged };

// Two note texts say the same: both empty, or the same document.
bool sameNoteContent(std::string_view a, std::string_view b);

class DetailPageState {
 public:
  using UserSource = std::function<std::optional<NoteUser>()>;
  DetailPageState(DetailOptions options, const TeamService& teams, platform::Clock& clock, UserSource user);

  const DetailOptions& options() const { return options_; }
  const TodoNodePtr& node() const { return options_.node; }
  bool editable() const { return !options_.readOnly && teams_.canEditNode(*options_.node); }

  // Builds the notes once; may seal a draft and report it (fresh-draft rule).
  void start();
  const std::vector<NoteEntry>& notes() const { return notes_; }
  bool noteReadOnly(size_t index) const;
  size_t activeIndex() const { return activeIndex_; }
  void setActiveIndex(size_t index);
  bool editingArchived(size_t index) const { return editingArchived_.count(index) > 0; }
  // Sealed notes of the task (single-note mode shows them as round history).
  std::vector<NoteEntry> sealedNotes() const;

  bool dirty() const { return dirty_; }
  void markDirty() { dirty_ = true; }
  // An editor's event; one that cannot change its note changes nothing.
  void markNoteEdited(size_t index) {
    if (!noteReadOnly(index)) dirty_ = true;
  }
  LeaveStep leaveStep() const { return dirty_ ? LeaveStep::ask : LeaveStep::close; }

  // Seals the top note with topContent (the top editor's text) and opens a
  // new draft at index 0. False when the page offers no new note.
  bool addNote(const std::string& topContent);
  // Starts or ends the edit of sealed note i; content is its editor's text.
  // Answers whether the note is open for editing now.
  bool toggleEditArchived(size_t index, const std::string& content);
  // The active note's private flag, or the task's in single-note mode.
  bool activeNoteIsPrivate() const;
  void toggleActiveNotePrivacy();
  void toggleNotePrivacy(size_t index);

  // Writes the editors' texts (one per note, in order; "" for a note
  // without content, as the editor gives it) into the task.
  void flushToTask(const std::vector<std::string>& editorContents);

  // Title, due and billable edits go straight into the task and are reported.
  bool commitTitle(const std::string& text);
  const std::string& titleText() const { return titleText_; }
  void clearDue();
  void setDue(int64_t dueAtMs);
  bool setBillable(std::optional<bool> value);
  // After a recurrence picker changed the rule.
  void recurrenceChanged();
  // Checking off a recurring task closes the page first (its notes written).
  bool doneClosesPage() const;

  // After the tree changed: the page's node is still in root, was replaced by
  // a node of the same id (the page now edits that one), or is gone. Gone,
  // the page keeps its node and the typed texts: deletedElsewhere() holds
  // until the task comes back or the user restores it.
  TreeRebind rebind(const TodoNodePtr& root);
  // Where the task lies in root now (its list and place), for a restore.
  void notePlace(const TodoNode& root);
  bool deletedElsewhere() const { return deletedElsewhere_; }
  // Puts the deleted task back with the editors' texts (and the title and
  // fields edited on the page): into its list when that still exists, else
  // at the top level, out of the trash bin if a delete put it there; then
  // reports the change. False when the task is not deleted.
  bool restoreDeleted(const TodoNodePtr& root, const std::vector<std::string>& editorContents);
  // The user lost the right to edit the task while the page was open (made
  // an observer, removed from its team): the page locks, and what was typed
  // and not written stays in unsavedText() for the user to copy, since the
  // backend would refuse it. True when it locked now.
  bool lockIfAccessLost(const std::vector<std::string>& editorContents);
  bool lockedByAccessLoss() const { return locked_; }
  const std::string& unsavedText() const { return unsavedText_; }
  // A title changed underneath (another device, another screen) becomes the
  // page's title; false when it did not change. A rename being typed stays
  // the page's own: it is in the field, not here.
  bool takeInTitle();
  // The task's notes or details differ from what the page last saw (a pull,
  // realtime): the notes are read again; an edit of the page (the editors'
  // texts, in order) stays where the stored note did not change, else it
  // goes into the draft on top and the page is dirty. The editors then show
  // notes() again.
  TakeIn takeIn(const std::vector<std::string>& editorContents);

 private:
  TreeRebind findInTree(const TodoNodePtr& root);
  void initSingleNote();
  void initMultiNotes();
  NoteEntry* nodeNote(const std::string& id);
  void changed();
  void remember();
  bool changedUnderneath() const;
  std::optional<std::string> seenContent(const std::string& id) const;
  void markReadOnly();

  DetailOptions options_;
  const TeamService& teams_;
  platform::Clock& clock_;
  UserSource user_;
  std::vector<NoteEntry> notes_;
  std::vector<bool> readOnly_;
  std::set<size_t> editingArchived_;
  size_t activeIndex_ = 0;
  bool dirty_ = false;
  std::string titleText_;
  // The task's notes and details as the page last read or wrote them.
  std::vector<NoteEntry> seenNotes_;
  std::optional<std::string> seenDetails_;
  std::string seenTitle_;
  struct Place {
    std::string parentId;
    int64_t position = 0;
  };
  std::optional<Place> place_;
  bool deletedElsewhere_ = false;
  bool startedEditable_ = false;
  bool locked_ = false;
  std::string unsavedText_;
};

}  // namespace tamlo::detail
