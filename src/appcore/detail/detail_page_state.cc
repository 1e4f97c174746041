/*
 * Keeps the state behind a task's detail page: which controls it shows, the notes in its editors,
 * which of them may be edited, and how edits reach the task. start() must run once after
 * construction: it builds notes_ and readOnly_ from the task and calls remember(). Every later
 * write into the task ends with remember(), so changedUnderneath() only reports changes that other
 * code made. takeIn() folds such a change into the page's notes and flushToTask() writes the
 * editors back. rebind(), restoreDeleted() and lockIfAccessLost() follow the task when its tree is
 * replaced, when it is deleted, or when the user loses the right to edit it.
 */
#include "detail/detail_page_state.h"

#include <algorithm>

#include "detail/detail_format.h"
#include "richtext/delta.h"
#include "tree/recurrence.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::detail {

// Makes the options describe a task shared by someone else, keeping only the callbacks the shared
// roads can carry.
void openAsShared(DetailOptions& o, bool canEdit, SharedTaskRoads roads) {
  o.isSharedContext = true;
  o.isForeignShared = true;
  // Never a delete: the shared push does not carry one, so it would not last.
  o.onDelete = {};
  // The push carries no recurrence: a rule set here would never reach the
  // owner's row, so none is offered.
  o.canUseRecurrence = false;
  // Without an onChanged road an edit could not be reported, so the page is read-only even when
  // the user may edit.
  o.readOnly = !canEdit || !roads.onChanged;
  if (o.readOnly) {
    o.onChanged = {};
    o.onToggleDone = {};
    o.onToggleFavorite = {};
    o.onMove = {};
    return;
  }
  o.onChanged = std::move(roads.onChanged);
  o.onToggleDone = std::move(roads.onToggleDone);
  o.onToggleFavorite = std::move(roads.onToggleFavorite);
  o.onMove = std::move(roads.onMove);
}

// Maps options and current access to visible controls. For example, editable false with readOnly
// false shows the observer notice and not the read-only notice; editable true with readOnly true
// shows neither notice.
DetailControls detailControls(const DetailOptions& o, bool editable, bool pictures, bool files) {
  DetailControls c;
  c.favorite = editable && static_cast<bool>(o.onToggleFavorite);
  c.privacy = editable && o.isSharedContext;
  c.move = editable && static_cast<bool>(o.onMove);
  c.addNote = editable && o.multiNotes;
  // Shown read-only as well: they tell how the task repeats and bills.
  c.recurrence = o.canUseRecurrence;
  c.billable = o.inheritedBillableValue.has_value();
  c.toolbar = editable;
  c.pictures = editable && pictures;
  c.attachments = editable && files;
  c.readOnlyNotice = !editable && o.readOnly;
  c.observerNotice = !editable && !o.readOnly;
  return c;
}

bool hasNonEmptyContent(std::string_view content) {
  return richtext::contentHasText(content);
}

// A draft with a fresh id; every other field keeps its default.
NoteEntry newDraft(std::string content) {
  NoteEntry note;
  note.id = TodoNode::newId();
  note.content = std::move(content);
  return note;
}

// Keeps at most one draft and leaves sealed notes in their order. The first draft with text wins,
// else the first draft. For example, [empty draft A, sealed S, draft "hi" B] becomes [S, B].
std::vector<NoteEntry> dedupeStrayDrafts(std::vector<NoteEntry> notes) {
  const auto drafts =
      std::count_if(notes.begin(), notes.end(), [](const NoteEntry& n) { return n.isDraft(); });
  if (drafts < 2) return notes;
  auto keep = std::find_if(notes.begin(), notes.end(),
                           [](const NoteEntry& n) { return n.isDraft() && hasNonEmptyContent(n.content); });
  if (keep == notes.end())
    keep = std::find_if(notes.begin(), notes.end(), [](const NoteEntry& n) { return n.isDraft(); });
  // The id is copied because the loop below moves elements out of the vector that keep points
  // into.
  const std::string keptId = keep->id;
  std::vector<NoteEntry> out;
  for (auto& n : notes) {
    if (!n.isDraft() || n.id == keptId) out.push_back(std::move(n));
  }
  return out;
}

// Makes the task's details count as the draft text when they hold text.
std::vector<NoteEntry> adoptBasicDraft(std::vector<NoteEntry> notes,
                                       const std::optional<std::string>& details) {
  if (notes.empty() || !details || !hasNonEmptyContent(*details)) return notes;
  // Every save writes the draft into the details too; details that differ
  // were written where notes do not travel (a shared list's push, the
  // single-note page), so they are the newer text.
  if (notes.front().isDraft()) {
    if (!sameNoteContent(notes.front().content, *details)) notes.front().content = *details;
    return notes;
  }
  // A draft somewhere below the top is left as it is; only a list with no draft gets the details
  // as a new draft on top.
  if (std::any_of(notes.begin(), notes.end(), [](const NoteEntry& n) { return n.isDraft(); })) return notes;
  notes.insert(notes.begin(), newDraft(*details));
  return notes;
}

// Two empty contents count as the same even when their bytes differ; otherwise the parsed
// documents are compared, not the raw strings.
bool sameNoteContent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool aEmpty = !hasNonEmptyContent(a), bEmpty = !hasNonEmptyContent(b);
  if (aEmpty || bEmpty) return aEmpty && bEmpty;
  return richtext::readContent(a) == richtext::readContent(b);
}

namespace {

// The stored text first, the page's own below it: nothing is dropped.
std::string joinContents(const std::string& stored, const std::string& own) {
  if (!hasNonEmptyContent(stored)) return own;
  if (!hasNonEmptyContent(own) || sameNoteContent(stored, own)) return stored;
  auto doc = richtext::readContent(stored);
  // Ends the stored text's last line, so the page's first line starts on a line of its own instead
  // of running on.
  if (!doc.lines.empty()) doc.lines.back().terminated = true;
  auto below = richtext::readContent(own);
  doc.lines.insert(doc.lines.end(), below.lines.begin(), below.lines.end());
  return richtext::writeDocument(doc);
}

}  // namespace

// True when the top note is sealed. In a shared context with a known user, it is also true when
// the top draft holds text written by someone else, so the user writes below it in a new draft.
// Empty notes give false.
bool needsFreshDraft(const std::vector<NoteEntry>& notes, const std::optional<std::string>& userId,
                     bool sharedContext) {
  if (notes.empty()) return false;
  const auto& top = notes.front();
  if (!top.isDraft()) return true;
  if (!sharedContext || !userId) return false;
  return hasNonEmptyContent(top.content) && top.authorId && !top.authorId->empty() &&
         *top.authorId != *userId;
}

LeaveOutcome leaveOutcome(std::optional<bool> answer) {
  if (!answer) return LeaveOutcome::stay;
  return *answer ? LeaveOutcome::saveAndClose : LeaveOutcome::close;
}

// Only a key press of Escape with none of the counted modifiers leaves; a release or Shift+Escape
// gives none.
DetailKey detailKeyFor(uint32_t keyval, uint32_t modifiers, bool keyDown) {
  constexpr uint32_t kEscape = 0xff1b;
  // Shift, Control, Alt (Mod1) and Super; Num Lock and the like do not count.
  constexpr uint32_t kModifiers = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 26);
  if (keyDown && keyval == kEscape && (modifiers & kModifiers) == 0) return DetailKey::leave;
  return DetailKey::none;
}

// Only the title is read here; the notes wait for start().
DetailPageState::DetailPageState(DetailOptions options, const TeamService& teams, platform::Clock& clock,
                                 UserSource user)
    : options_(std::move(options)), teams_(teams), clock_(clock), user_(std::move(user)) {
  titleText_ = options_.node->text;
  seenTitle_ = titleText_;
}

void DetailPageState::start() {
  // Recorded so lockIfAccessLost can tell access that was lost from access that was never there.
  startedEditable_ = editable();
  if (options_.multiNotes) {
    initMultiNotes();
  } else {
    initSingleNote();
  }
  // Taken after the init, so the notes it wrote into the task count as already seen.
  remember();
}

void DetailPageState::remember() {
  seenNotes_ = options_.node->notes;
  seenDetails_ = options_.node->details;
}

// The title is not compared here; takeInTitle follows it through seenTitle_.
bool DetailPageState::changedUnderneath() const {
  return options_.node->notes != seenNotes_ || options_.node->details != seenDetails_;
}

std::optional<std::string> DetailPageState::seenContent(const std::string& id) const {
  for (const auto& n : seenNotes_) {
    if (n.id == id) return n.content;
  }
  return std::nullopt;
}

// A note is editable only while the page is editable and the note is the draft or a sealed note
// opened for editing.
void DetailPageState::markReadOnly() {
  readOnly_.clear();
  for (size_t i = 0; i < notes_.size(); ++i)
    readOnly_.push_back(!editable() || (!notes_[i].isDraft() && editingArchived_.count(i) == 0));
}

void DetailPageState::initSingleNote() {
  notes_ = {newDraft(options_.node->details.value_or(""))};
  // The single editor holds the details, as a draft that is never stored in notes.
  readOnly_ = {!editable()};
}

void DetailPageState::initMultiNotes() {
  auto& node = *options_.node;
  std::vector<NoteEntry> notes = node.notes;
  if (notes.empty()) notes.push_back(newDraft(node.details.value_or("")));
  notes = adoptBasicDraft(dedupeStrayDrafts(std::move(notes)), node.details);
  const auto user = user_();
  const bool fresh =
      needsFreshDraft(notes, user ? std::optional(user->id) : std::nullopt, options_.isSharedContext);
  // A task the user may not edit is only looked at: its notes stay exactly
  // as stored, so nothing is pushed that the server would refuse.
  if (!editable()) {
    notes_ = std::move(notes);
    readOnly_.assign(notes_.size(), true);
    return;
  }
  // The cleaned list goes back into the task, so the task and the page start from the same notes.
  node.notes = notes;
  if (fresh) {
    // A top draft with another author's text is sealed with the current time and reported. Its
    // text then sits under the user's new draft instead of being edited.
    if (node.notes.front().isDraft()) {
      node.notes.front().sealedAt = clock_.nowMs();
      changed();
    }
    notes_ = node.notes;
    // The fresh draft lives only in notes_ until a flush writes it into the task.
    notes_.insert(notes_.begin(), newDraft());
  } else {
    notes_ = node.notes;
  }
  readOnly_.clear();
  // Only drafts are editable at first, and normally that is just the top note.
  for (const auto& n : notes_) readOnly_.push_back(!n.isDraft());
}

bool DetailPageState::noteReadOnly(size_t index) const {
  // An index past the list counts as read-only, so an editor with no note cannot write.
  return index >= readOnly_.size() || readOnly_[index];
}

void DetailPageState::setActiveIndex(size_t index) {
  if (index < notes_.size()) activeIndex_ = index;
}

std::vector<NoteEntry> DetailPageState::sealedNotes() const {
  std::vector<NoteEntry> out;
  for (const auto& n : options_.node->notes) {
    if (!n.isDraft()) out.push_back(n);
  }
  return out;
}

NoteEntry* DetailPageState::nodeNote(const std::string& id) {
  for (auto& n : options_.node->notes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

void DetailPageState::changed() {
  if (options_.onChanged) options_.onChanged();
}

// Seals the top draft with the editor's text, the time and the current user, then opens a new
// empty draft above it. Returns false for a single-note page, a read-only page or no notes.
bool DetailPageState::addNote(const std::string& topContent) {
  if (!options_.multiNotes || !editable() || notes_.empty()) return false;
  auto& top = notes_.front();
  top.content = topContent;
  top.sealedAt = clock_.nowMs();
  const auto user = user_();
  top.authorName = user ? std::optional(user->email) : std::nullopt;
  top.authorId = user ? std::optional(user->id) : std::nullopt;
  // The sealed note belongs to the task at once, as its own object does.
  if (auto* inNode = nodeNote(top.id)) *inNode = top;
  // The sealed note is now in the task, so it counts as seen and is not taken for a change from
  // elsewhere.
  remember();
  readOnly_.front() = true;
  notes_.insert(notes_.begin(), newDraft());
  readOnly_.insert(readOnly_.begin(), false);
  // Every note moved down one place, so the indices of sealed notes being edited shift with them.
  std::set<size_t> shifted;
  for (size_t i : editingArchived_) shifted.insert(i + 1);
  editingArchived_ = std::move(shifted);
  activeIndex_ = 0;
  dirty_ = true;
  return true;
}

// Index 0 is the draft and cannot be opened this way. The first call opens a sealed note for
// editing and returns true. The second call stores the given text in the page and the task, closes
// it, and returns false.
bool DetailPageState::toggleEditArchived(size_t index, const std::string& content) {
  if (index == 0 || index >= notes_.size() || !editable()) return false;
  if (editingArchived_.count(index) == 0) {
    editingArchived_.insert(index);
    readOnly_[index] = false;
    activeIndex_ = index;
    return true;
  }
  notes_[index].content = content;
  if (auto* inNode = nodeNote(notes_[index].id)) inNode->content = content;
  remember();
  editingArchived_.erase(index);
  readOnly_[index] = true;
  activeIndex_ = 0;
  return false;
}

bool DetailPageState::activeNoteIsPrivate() const {
  if (!options_.multiNotes) return options_.node->detailsIsPrivate;
  return !notes_.empty() && notes_.front().isPrivate;
}

void DetailPageState::toggleActiveNotePrivacy() {
  if (!editable()) return;
  // A single-note page keeps privacy on the task's details rather than on a note.
  if (!options_.multiNotes) {
    options_.node->detailsIsPrivate = !options_.node->detailsIsPrivate;
    dirty_ = true;
    changed();
    return;
  }
  toggleNotePrivacy(0);
}

void DetailPageState::toggleNotePrivacy(size_t index) {
  // The flag lives in the task's own note: a task the user may not edit keeps it.
  if (index >= notes_.size() || !editable()) return;
  notes_[index].isPrivate = !notes_[index].isPrivate;
  if (auto* inNode = nodeNote(notes_[index].id)) inNode->isPrivate = notes_[index].isPrivate;
  remember();
  dirty_ = true;
}

void DetailPageState::flushToTask(const std::vector<std::string>& contents) {
  if (!editable()) return;
  auto& node = *options_.node;
  // Never write back over a version the page has not seen.
  std::vector<std::string> editorContents = contents;
  // When the task changed since the last read, the editors' text is first merged with it, and the
  // merged notes are written instead of the raw editor text.
  if (changedUnderneath() && takeIn(contents) != TakeIn::none) {
    editorContents.clear();
    for (const auto& n : notes_) editorContents.push_back(n.content);
  }
  if (!options_.multiNotes) {
    const std::string content = editorContents.empty() ? std::string() : editorContents.front();
    // Empty text clears the details rather than storing an empty string.
    node.details = content.empty() ? std::nullopt : std::optional(content);
    remember();
    return;
  }
  for (size_t i = 0; i < notes_.size() && i < editorContents.size(); ++i)
    notes_[i].content = editorContents[i];
  const auto user = user_();
  // A draft gets the user as author once it holds text; an author name already set is kept.
  if (!notes_.empty() && notes_.front().isDraft() && user && !notes_.front().content.empty()) {
    notes_.front().authorId = user->id;
    if (!notes_.front().authorName) notes_.front().authorName = user->email;
  }
  std::vector<NoteEntry> copy = notes_;
  // An empty top draft is not written, so the task does not gather empty drafts.
  if (!copy.empty() && copy.front().isDraft() && copy.front().content.empty()) {
    copy.erase(copy.begin());
  }
  node.notes = mergeArrivedNotes(copy, node.notes);
  const bool draftOnTop = !node.notes.empty() && node.notes.front().isDraft();
  // The details mirror the top draft's text, or are cleared when the top note is sealed or empty.
  node.details = draftOnTop && !node.notes.front().content.empty() ? std::optional(node.notes.front().content)
                                                                   : std::nullopt;
  remember();
}

bool DetailPageState::commitTitle(const std::string& text) {
  // Blank, unchanged or read-only titles do nothing and return false.
  std::string trimmed = trimBlanks(text);
  if (trimmed.empty() || !editable() || trimmed == titleText_) return false;
  options_.node->text = trimmed;
  titleText_ = std::move(trimmed);
  seenTitle_ = titleText_;
  // Only a restore keeps a deleted task's new title: leaving must ask.
  if (deletedElsewhere_) dirty_ = true;
  changed();
  return true;
}

void DetailPageState::clearDue() {
  if (!editable()) return;
  options_.node->dueAt.reset();
  dirty_ = true;
  changed();
}

void DetailPageState::setDue(int64_t dueAtMs) {
  if (!editable()) return;
  options_.node->dueAt = dueAtMs;
  dirty_ = true;
  changed();
}

bool DetailPageState::setBillable(std::optional<bool> value) {
  if (!editable() || value == options_.node->billable) return false;
  options_.node->billable = value;
  dirty_ = true;
  changed();
  return true;
}

void DetailPageState::recurrenceChanged() {
  dirty_ = true;
  changed();
}

bool DetailPageState::doneClosesPage() const {
  // True for an open task whose recurrence is offered and whose rule parses.
  return options_.canUseRecurrence && !options_.node->isDone &&
         Recurrence::tryParse(options_.node->recurrence).has_value();
}

TreeRebind DetailPageState::rebind(const TodoNodePtr& root) {
  const TreeRebind outcome = findInTree(root);
  // A task of a team the user lost went with the team: nothing to restore,
  // the backend would refuse it.
  deletedElsewhere_ = outcome == TreeRebind::gone && !locked_;
  if (!deletedElsewhere_) notePlace(*root);
  return outcome;
}

// same: the page's node object is still in the tree. rebound: the id is found under a new object,
// which the page takes over. gone: the id is not found.
TreeRebind DetailPageState::findInTree(const TodoNodePtr& root) {
  if (!root) return TreeRebind::gone;
  const auto& id = options_.node->id;
  // The root having the task's id is the same task only when it is the very same object.
  if (root->id == id) return root == options_.node ? TreeRebind::same : TreeRebind::gone;
  const auto path = pathTo(*root, id);
  if (path.empty()) return TreeRebind::gone;
  if (path.back() == options_.node.get()) return TreeRebind::same;
  // A path of one node is taken to hang directly under root.
  TodoNode* parent = path.size() > 1 ? path[path.size() - 2] : root.get();
  for (const auto& child : parent->children) {
    if (child.get() == path.back()) {
      // The pointer is taken from the parent's children, so the page shares ownership of the new
      // object.
      options_.node = child;
      return TreeRebind::rebound;
    }
  }
  return TreeRebind::gone;
}

// Records the parent id and index of the task, which restoreDeleted uses when no trash entry gives
// a place.
void DetailPageState::notePlace(const TodoNode& root) {
  const auto& id = options_.node->id;
  const TodoNode* parent = findParentOf(root, id);
  if (!parent) {
    const auto path = pathTo(root, id);
    if (path.size() < 2) return;
    parent = path[path.size() - 2];
  }
  const auto& kids = parent->children;
  const auto at = std::find_if(kids.begin(), kids.end(), [&](const TodoNodePtr& c) { return c->id == id; });
  if (at != kids.end()) place_ = Place{parent->id, at - kids.begin()};
}

// Puts the page's task back into the tree with the editors' text. By default it goes at the end of
// the root.
bool DetailPageState::restoreDeleted(const TodoNodePtr& root,
                                     const std::vector<std::string>& editorContents) {
  if (!deletedElsewhere_ || !root) return false;
  flushToTask(editorContents);
  const TodoNodePtr node = options_.node;
  Place place = place_.value_or(Place{root->id, static_cast<int64_t>(root->children.size())});
  // A delete that went through the trash bin knows the newest place; the
  // bin entry goes, or the task would show twice.
  for (const auto& entry : root->trashBin) {
    if (entry.node && entry.node->id == node->id) place = Place{entry.parentId, entry.position};
  }
  // The trash entry is removed, or the task would show both restored and in the bin.
  std::erase_if(root->trashBin, [&](const TrashedItem& e) { return e.node && e.node->id == node->id; });
  TodoNode* parent = root.get();
  if (place.parentId != root->id) {
    const auto path = pathTo(*root, place.parentId);
    // A place under something that is not a list, or no longer exists, falls back to the root.
    if (!path.empty() && path.back()->isList) parent = path.back();
  }
  // The position is clamped to the parent's size: position 7 under a parent with 3 children
  // inserts at index 3.
  const auto at = std::clamp<int64_t>(place.position, 0, static_cast<int64_t>(parent->children.size()));
  node->stampUpdatedAt(clock_.nowMs());
  parent->children.insert(parent->children.begin() + at, node);
  if (std::find(root->globalOrder.begin(), root->globalOrder.end(), node->id) == root->globalOrder.end())
    root->globalOrder.push_back(node->id);
  deletedElsewhere_ = false;
  notePlace(*root);
  changed();
  return true;
}

// Runs once, and only when the page started editable and no longer is. Editor text that differs
// from what was last read is kept in unsavedText_ for copying, with blocks joined by a blank line:
// two edited notes "a" and "b" give "a\n\nb".
bool DetailPageState::lockIfAccessLost(const std::vector<std::string>& editorContents) {
  if (locked_ || !startedEditable_ || editable()) return false;
  locked_ = true;
  for (size_t i = 0; i < notes_.size() && i < editorContents.size(); ++i) {
    // Each note is compared with the stored version the page read, and single-note pages use the
    // details.
    const auto seen = options_.multiNotes ? seenContent(notes_[i].id) : seenDetails_;
    if (sameNoteContent(editorContents[i], seen.value_or(""))) continue;
    const std::string text(trimBlanks(notePlainText(editorContents[i])));
    if (text.empty()) continue;
    unsavedText_ += (unsavedText_.empty() ? "" : "\n\n") + text;
  }
  // Nothing left to save: leaving must not offer a write that cannot land.
  dirty_ = false;
  editingArchived_.clear();
  markReadOnly();
  return true;
}

bool DetailPageState::takeInTitle() {
  if (options_.node->text == seenTitle_) return false;
  seenTitle_ = options_.node->text;
  titleText_ = seenTitle_;
  return true;
}

// Folds a change made elsewhere into the page. It returns refreshed when the stored text simply
// replaces the page's, and merged when the page's own edits had to be appended.
TakeIn DetailPageState::takeIn(const std::vector<std::string>& editorContents) {
  if (!changedUnderneath()) return TakeIn::none;
  auto own = [&](size_t i) { return i < editorContents.size() ? editorContents[i] : notes_[i].content; };
  auto& node = *options_.node;
  if (!options_.multiNotes) {
    const std::string mine = own(0);
    const std::string stored = node.details.value_or("");
    const bool edited = !sameNoteContent(mine, seenDetails_.value_or(""));
    // An edit the stored text already equals needs no merge; otherwise the stored text goes first
    // and the page's text goes below it.
    const bool merged = edited && !sameNoteContent(mine, stored);
    notes_.front().content = merged ? joinContents(stored, mine) : stored;
    if (merged) dirty_ = true;
    remember();
    return merged ? TakeIn::merged : TakeIn::refreshed;
  }
  // A read-only page holds no edits, so it simply rebuilds its notes from the task.
  if (!editable()) {
    initMultiNotes();
    remember();
    return TakeIn::refreshed;
  }
  // The page's edits: notes whose editor text differs from the stored one it read.
  struct Edit {
    std::string id;
    std::string text;
    std::optional<std::string> seen;
    bool draft;
  };
  std::vector<Edit> edits;
  for (size_t i = 0; i < notes_.size(); ++i) {
    const auto seen = seenContent(notes_[i].id);
    if (!sameNoteContent(own(i), seen.value_or("")))
      edits.push_back({notes_[i].id, own(i), seen, notes_[i].isDraft()});
  }
  std::set<std::string> editing;
  for (size_t i : editingArchived_) {
    if (i < notes_.size()) editing.insert(notes_[i].id);
  }
  std::vector<NoteEntry> notes = node.notes;
  if (notes.empty()) notes.push_back(newDraft(node.details.value_or("")));
  notes = adoptBasicDraft(dedupeStrayDrafts(std::move(notes)), node.details);
  // The page always works on a draft at the top, adding an empty one when the stored list starts
  // with a sealed note.
  if (!notes.front().isDraft()) notes.insert(notes.begin(), newDraft());
  bool merged = false;
  for (const auto& e : edits) {
    auto it = std::find_if(notes.begin(), notes.end(), [&e](const NoteEntry& n) { return n.id == e.id; });
    const bool untouched =
        it != notes.end() && it->isDraft() == e.draft && sameNoteContent(it->content, e.seen.value_or(""));
    // An empty draft the stored task does not hold (yet) was the page's own.
    const bool ownDraft = e.draft && it == notes.end() && !hasNonEmptyContent(e.seen.value_or("")) &&
                          !hasNonEmptyContent(notes.front().content);
    // untouched: the stored note still holds what the page read, so the page's text replaces it.
    // ownDraft: the page's new draft, which lands in the empty top draft. Anything else is
    // appended below the top draft's text, and the page becomes dirty.
    if (untouched) {
      it->content = e.text;
    } else if (ownDraft) {
      notes.front().content = e.text;
    } else {
      notes.front().content = joinContents(notes.front().content, e.text);
      merged = true;
    }
  }
  std::set<size_t> stillEditing;
  // Sealed notes being edited are found again by id, since their indices may have moved; a note
  // that is now a draft drops out.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (editing.count(notes[i].id) && !notes[i].isDraft()) stillEditing.insert(i);
  }
  editingArchived_ = std::move(stillEditing);
  notes_ = std::move(notes);
  markReadOnly();
  activeIndex_ = 0;
  if (merged) dirty_ = true;
  remember();
  return merged ? TakeIn::merged : TakeIn::refreshed;
}

}  // namespace tamlo::detail
