// The trash pane's rules: restore with undo, final deletion, emptying.
#include "templates/trash_pane_state.h"

#include <algorithm>

#include "l10n/app_localizations.h"
#include "platform/clock.h"
#include "templates/pending_purges.h"
#include "templates/task_purge.h"
#include "templates/template_service.h"

namespace tamlo::templates {
namespace {

// Durations are in milliseconds, the unit of deletedAt and of the clock.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Depth first, the root itself first.
TodoNodePtr findNode(const TodoNodePtr& root, const std::string& id) {
  // Children are pushed in reverse so that the first child is popped first, which gives preorder;
  // the first match wins.
  std::vector<TodoNodePtr> stack{root};
  while (!stack.empty()) {
    TodoNodePtr n = stack.back();
    stack.pop_back();
    if (n->id == id) return n;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

void eraseFromBin(TodoNode& root, const std::string& nodeId) {
  // Removes every bin entry for the node id, not just the first; entries without a node are left
  // alone.
  std::erase_if(root.trashBin, [&](const TrashedItem& e) { return e.node && e.node->id == nodeId; });
}

void eraseChild(TodoNode& parent, const std::string& nodeId) {
  std::erase_if(parent.children, [&](const TodoNodePtr& c) { return c->id == nodeId; });
}

void insertClamped(TodoNode& parent, const TodoNodePtr& node, int64_t position) {
  // A stale position is clamped: position 7 under 3 children inserts at 3, the end, and a negative
  // position inserts at 0.
  const auto at = std::clamp<int64_t>(position, 0, static_cast<int64_t>(parent.children.size()));
  parent.children.insert(parent.children.begin() + at, node);
}

}  // namespace

// Each unit is whole and cut towards zero: an age of 90,000 ms reads one minute, 36 hours reads
// one day and so Yesterday, and 49 hours reads two days. A deletedAt in the future gives a
// negative age and reads Just now.
std::string trashDateText(const l10n::AppLocalizations& texts, int64_t deletedAtMs, int64_t nowMs) {
  const int64_t age = nowMs - deletedAtMs;
  if (age < kMinute) return texts.dateJustNow();
  if (age < kHour) return texts.dateMinutesAgo(age / kMinute);
  if (age < kDay) return texts.dateHoursAgo(age / kHour);
  const int64_t days = age / kDay;
  return days == 1 ? texts.dateYesterday() : texts.dateDaysAgo(days);
}

// The state is shared through a shared_ptr by the pane, its undo closures and the commit timer, so
// these can still act after the pane is gone.
struct TrashPaneState::Core {
  TodoNodePtr root;
  TemplateService& templates;
  TrashPaneHooks hooks;
  FinalDeletion deletion;
  platform::Clock& clock;
  std::shared_ptr<const l10n::AppLocalizations> texts;
  std::function<void()> rebuild;

  // The pane rebuild, the tree save and the list refresh each run only when set, in that order.
  void changedTasks() {
    if (rebuild) rebuild();
    if (hooks.onSaveTree) hooks.onSaveTree();
    if (hooks.onRefreshList) hooks.onRefreshList();
  }
  void changedTemplates() {
    if (rebuild) rebuild();
    templates.save();
  }
  bool mayChange(const TrashedItem& e) const {
    // An entry without a node is never changeable; without canChange, every entry with a node is.
    return e.node && (!hooks.canChange || hooks.canChange(*e.node));
  }
  // Takes out of bin the entries the user may change; the others stay.
  std::vector<TrashedItem> takeChangeable(std::vector<TrashedItem>& bin) const {
    std::vector<TrashedItem> taken, kept;
    // Both resulting lists keep the bin's order.
    for (auto& e : bin) (mayChange(e) ? taken : kept).push_back(std::move(e));
    bin = std::move(kept);
    return taken;
  }
  void offerUndo(const std::string& title, std::function<void()> undo) {
    if (hooks.onShowUndo) hooks.onShowUndo(texts->trashRestoredSnack(title), std::move(undo));
  }
};

namespace {

using Core = TrashPaneState::Core;

void restoreTask(const std::shared_ptr<Core>& core, const TrashedItem& entry) {
  TodoNode& root = *core->root;
  // The parent is looked up in the live tree, not in the trash, so a parent that is itself trashed
  // counts as gone.
  TodoNodePtr parent = findNode(core->root, entry.parentId);
  eraseFromBin(root, entry.node->id);
  // The restored node is stamped with the current time before it is put back.
  entry.node->stampUpdatedAt(core->clock.nowMs());
  if (parent) {
    insertClamped(*parent, entry.node, entry.position);
    // The id goes to the end of globalOrder only when absent, so no duplicate is added; a node
    // returned to the root's end leaves globalOrder as it is.
    if (std::find(root.globalOrder.begin(), root.globalOrder.end(), entry.node->id) ==
        root.globalOrder.end()) {
      root.globalOrder.push_back(entry.node->id);
    }
  } else {
    root.children.push_back(entry.node);
  }
  core->changedTasks();
  TodoNodePtr home = parent ? parent : core->root;
  // The undo holds the entry by value with its node pointer, takes that node out of the parent it
  // went into and puts the entry back at the front of the bin.
  core->offerUndo(entry.node->text, [c = core, home, entry]() {
    eraseChild(*home, entry.node->id);
    c->root->trashBin.insert(c->root->trashBin.begin(), entry);
    c->changedTasks();
  });
}

// Back to the top level: a template's former folder is not consulted.
void restoreTemplate(const std::shared_ptr<Core>& core, const TrashedItem& entry) {
  // The template root is read anew here, and the undo reads it again when it runs.
  TodoNode& tree = *core->templates.root();
  eraseFromBin(tree, entry.node->id);
  insertClamped(tree, entry.node, entry.position);
  core->changedTemplates();
  core->offerUndo(entry.node->text, [c = core, entry]() {
    TodoNode& now = *c->templates.root();
    eraseChild(now, entry.node->id);
    now.trashBin.insert(now.trashBin.begin(), entry);
    c->changedTemplates();
  });
}

// Keeps the deletions (their own nodes) and the purge of every task of their
// subtrees; none without a user or entries.
std::optional<std::string> keepDeletions(Core& core, const std::vector<TrashedItem>& entries, bool held) {
  // A missing userId getter counts as signed out. Pending deletions are keyed by node id, so two
  // entries of one node make one; the task ids of every subtree are concatenated. The result is
  // the key purges->keep returns, later released or dropped.
  auto userId = core.deletion.userId ? core.deletion.userId() : std::nullopt;
  if (!userId || entries.empty() || !core.deletion.purges) return std::nullopt;
  std::map<std::string, PendingDeletion> pending;
  std::vector<std::string> ids;
  for (const auto& e : entries) {
    pending[e.node->id] = PendingDeletion::fromNode(*e.node);
    auto more = TaskPurgeService::collectTaskIds(*e.node);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return core.deletion.purges->keep(*userId, std::move(pending), std::move(ids), held);
}

platform::Task<void> deleteEntry(std::shared_ptr<Core> core, TrashPaneEntry entry) {
  // An entry the user may not change is left as it is.
  if (!core->mayChange(entry.item)) co_return;
  if (entry.isTemplate) {
    // Nothing to purge: the template sync retires its rows.
    eraseFromBin(*core->templates.root(), entry.item.node->id);
    core->changedTemplates();
    co_return;
  }
  // Keeping comes before the entry leaves the bin, so a keep that throws leaves the trash
  // unchanged; the release follows only after the tree without the entry went to onSaveTree.
  auto kept = keepDeletions(*core, {entry.item}, false);
  eraseFromBin(*core->root, entry.item.node->id);
  core->changedTasks();
  // There is nothing to release when nothing was kept, for example when signed out; the entry is
  // then gone only locally.
  if (kept) core->deletion.purges->release(*kept);
}

void saveBoth(Core& core) {
  // Used by emptying and by its undo, where both trees change at once.
  if (core.rebuild) core.rebuild();
  if (core.hooks.onSaveTree) core.hooks.onSaveTree();
  core.templates.save();
}

// What one emptying took from the trashes, until it is undone or committed.
struct Emptied {
  // settled is set by whichever of the commit timer and the undo runs first; the other then does
  // nothing.
  std::vector<TrashedItem> tasks, templates;
  std::optional<std::string> kept;
  platform::TimerId commit = 0;
  bool settled = false;
};

// Behind the entries trashed since: those are newer.
void putBack(std::vector<TrashedItem>& bin, const std::vector<TrashedItem>& entries) {
  bin.insert(bin.end(), entries.begin(), entries.end());
}

size_t changeableCount(const Core& core) {
  size_t n = 0;
  // Counts over both bins with the same rule that emptying uses.
  for (const auto* bin : {&core.root->trashBin, &core.templates.root()->trashBin})
    n += static_cast<size_t>(
        std::count_if(bin->begin(), bin->end(), [&](const auto& e) { return core.mayChange(e); }));
  return n;
}

void emptyBoth(const std::shared_ptr<Core>& core) {
  auto emptied = std::make_shared<Emptied>();
  // Nothing is kept, taken or scheduled when no entry may be changed.
  const size_t count = changeableCount(*core);
  if (count == 0) return;
  // The task bin is split on a copy: if keeping throws, the live bin is still whole and nothing
  // has changed.
  std::vector<TrashedItem> tasks = core->root->trashBin;
  emptied->tasks = core->takeChangeable(tasks);
  // Kept before anything leaves the trash: a quit in the undo window finishes it.
  emptied->kept = keepDeletions(*core, emptied->tasks, true);
  core->root->trashBin = std::move(tasks);
  // Template entries leave their bin directly; they are not kept for a purge.
  emptied->templates = core->takeChangeable(core->templates.root()->trashBin);
  saveBoth(*core);
  // Once the window passes without an undo, the kept deletion is released to run.
  emptied->commit = core->clock.schedule(TrashPaneState::kEmptyUndoWindowMs, [core, emptied]() {
    if (std::exchange(emptied->settled, true)) return;
    if (emptied->kept) core->deletion.purges->release(*emptied->kept);
  });
  // Without an undo hook, the timer still commits.
  if (!core->hooks.onShowUndo) return;
  // The undo works on the trees whether or not the pane is still there.
  core->hooks.onShowUndo(core->texts->trashEmptiedSnack(static_cast<int64_t>(count)), [c = core, emptied]() {
    if (std::exchange(emptied->settled, true)) return;
    c->clock.cancel(emptied->commit);
    // The undo cancels the timer, drops the kept deletion and appends the entries behind any
    // trashed meanwhile, then saves both trees.
    if (emptied->kept) c->deletion.purges->drop(*emptied->kept);
    putBack(c->root->trashBin, emptied->tasks);
    putBack(c->templates.root()->trashBin, emptied->templates);
    saveBoth(*c);
  });
}

}  // namespace

// The rebuild starts empty until setRebuild gives one.
TrashPaneState::TrashPaneState(TodoNodePtr root, TemplateService& templates, TrashPaneHooks hooks,
                               FinalDeletion deletion, platform::Clock& clock,
                               std::shared_ptr<const l10n::AppLocalizations> texts)
    : core_(std::make_shared<Core>(Core{
          std::move(root), templates, std::move(hooks), std::move(deletion), clock, std::move(texts), {}})) {}

// A deletion still running keeps the core; it just stops rebuilding the pane.
TrashPaneState::~TrashPaneState() {
  // Only the rebuild is cleared; undo closures, the timer and running deletions hold their own
  // reference to the core.
  core_->rebuild = nullptr;
}

void TrashPaneState::setRebuild(std::function<void()> rebuild) {
  core_->rebuild = std::move(rebuild);
}

std::vector<TrashPaneEntry> TrashPaneState::entries(const OwnerFilter& filter) const {
  std::vector<TrashPaneEntry> out;
  for (const auto& e : core_->root->trashBin) out.push_back({e, false});
  for (const auto& e : core_->templates.root()->trashBin) out.push_back({e, true});
  // Sorted newest first; the sort is stable, so on equal deletedAt task entries stay ahead of
  // template entries and each bin keeps its order.
  std::stable_sort(out.begin(), out.end(), [](const TrashPaneEntry& a, const TrashPaneEntry& b) {
    return a.item.deletedAt > b.item.deletedAt;
  });
  // The all filter skips the test, so entries without a node stay in the list; any other filter
  // drops them.
  if (filter.kind() != OwnerFilterKind::all) {
    std::erase_if(out,
                  [&](const TrashPaneEntry& e) { return !e.item.node || !filter.accepts(*e.item.node); });
  }
  return out;
}

size_t TrashPaneState::totalCount() const {
  return core_->root->trashBin.size() + core_->templates.root()->trashBin.size();
}

std::optional<std::string> TrashPaneState::parentName(const TrashPaneEntry& entry) const {
  const TodoNodePtr& tree = entry.isTemplate ? core_->templates.root() : core_->root;
  // An entry whose parent was the tree's root has no parent name.
  if (entry.item.parentId == tree->id) return std::nullopt;
  auto parent = findNode(tree, entry.item.parentId);
  if (!parent) return std::nullopt;
  return parent->text;
}

std::string TrashPaneState::dateText(const TrashPaneEntry& entry) const {
  return trashDateText(*core_->texts, entry.item.deletedAt, core_->clock.nowMs());
}

RowSwipeBackground trashSwipeBackground(const l10n::AppLocalizations& texts, int direction) {
  RowSwipeBackground out;
  // Any direction that is not positive, zero included, gets the delete background.
  if (direction > 0) {
    out.color = 0xFF1B5E20;
    out.label = texts.trashRestore();
    out.icon = "edit-undo-symbolic";
    out.atLeft = true;
  } else {
    out.color = 0xFFB71C1C;
    out.label = texts.trashDeletePermanent();
    out.icon = "edit-delete-symbolic";
    out.atLeft = false;
  }
  return out;
}

bool TrashPaneState::mayChange(const TrashPaneEntry& entry) const {
  return core_->mayChange(entry.item);
}

size_t TrashPaneState::removableCount() const {
  return changeableCount(*core_);
}

void TrashPaneState::restore(const TrashPaneEntry& entry) {
  // An entry the user may not change is ignored, and no undo is offered.
  if (!core_->mayChange(entry.item)) return;
  if (entry.isTemplate) {
    restoreTemplate(core_, entry.item);
  } else {
    restoreTask(core_, entry.item);
  }
}

// The core goes in by shared_ptr, so the coroutine keeps it alive past the pane.
platform::Task<void> TrashPaneState::deleteForGood(TrashPaneEntry entry) {
  return deleteEntry(core_, std::move(entry));
}

void TrashPaneState::emptyTrash() {
  emptyBoth(core_);
}

// ---- keys ----------------------------------------------------------------------------

std::optional<size_t> TrashSelection::selectedIndex(const std::vector<TrashPaneEntry>& entries) const {
  // The selection is matched by node id, so it follows its entry when the list reorders.
  if (!selected_) return std::nullopt;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].item.node && entries[i].item.node->id == *selected_) return i;
  }
  return std::nullopt;
}

TrashKeyAction TrashSelection::handleKey(const TrashKeyPress& press,
                                         const std::vector<TrashPaneEntry>& entries,
                                         const std::function<bool()>& escUndo) {
  using Kind = TrashKeyAction::Kind;
  const auto index = selectedIndex(entries);
  const bool plain = !press.shift && !press.ctrl;
  const TrashKey key = press.key;
  auto select = [&](size_t i) { selected_ = entries[i].item.node->id; };
  // Escape first lets a pending undo run; otherwise it clears a selection, and with nothing
  // selected it closes the pane.
  if (key == TrashKey::escape) {
    if (escUndo && escUndo()) return {};
    if (!selected_) return {Kind::close};
    selected_.reset();
    return {};
  }
  if (press.shift && key == TrashKey::right) return {Kind::navRight};
  // Shift+Left is swallowed.
  if (press.shift && key == TrashKey::left) return {};
  if (plain && (key == TrashKey::down || key == TrashKey::right)) {
    // Down or Right selects the first row when nothing is selected, else the next row, stopping at
    // the last: index 2 of 5 moves to 3, and index 4 stays.
    if (!entries.empty()) select(index ? std::min(*index + 1, entries.size() - 1) : 0);
    return {};
  }
  if (plain && (key == TrashKey::up || key == TrashKey::left)) {
    // Up or Left closes the pane when nothing is selected or the list is empty, and stays on the
    // first row.
    if (entries.empty() || !index) return {Kind::close};
    select(*index == 0 ? 0 : *index - 1);
    return {};
  }
  // F3 and Delete act whatever modifiers are held; a selection that names no shown row does
  // nothing.
  if ((press.ctrl && key == TrashKey::right) || key == TrashKey::f3) {
    if (!index) return {};
    selected_.reset();
    return {Kind::restore, entries[*index]};
  }
  // The selection stays until the caller clears it after the confirmation.
  if ((press.ctrl && key == TrashKey::left) || key == TrashKey::del) {
    if (!index) return {};
    return {Kind::confirmDelete, entries[*index]};
  }
  return {};
}

}  // namespace tamlo::templates
