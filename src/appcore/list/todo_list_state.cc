/*
 * The state behind one list page: it holds the shown node and the root of its tree, the session,
 * the search, filter and add-row flags and the axis reveal factors, and it derives the visible
 * rows and their colour slots from them. Edits to the tree (adding, completing, reopening,
 * deleting, clearing) go through here. Each edit calls changed(), which drops the title indexes
 * and tells the app through onChanged, and stateChanged(), which tells the navigator to redraw.
 * Most edits also offer an undo snack bar. The swipe actions are coroutines: they ask about a
 * running timer and then about children before acting, and check the lifetime token after every
 * await.
 */
#include "list/todo_list_state.h"

#include <glib.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/clock.h"
#include "platform/tamlo_assert.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "theme/color.h"
#include "tree/global_order.h"
#include "tree/owner_filter.h"
#include "tree/recurring_round.h"
#include "tree/todo_tree_ops.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo {

// Null entries are skipped and done children are not counted, so a list with only done children
// counts zero.
int64_t openChildCount(const TodoNode& node) {
  return std::count_if(node.children.begin(), node.children.end(),
                       [](const auto& c) { return c && !c->isDone; });
}

// Only lists ask. A removal asks whenever the children vector is non-empty, even if every child is
// done. A completion asks only while an open child remains. A reopen never asks.
bool needsChildrenConfirm(const TodoNode& node, ConfirmKind kind) {
  if (!node.isList) return false;
  if (kind == ConfirmKind::remove) return !node.children.empty();
  if (kind == ConfirmKind::complete) return openChildCount(node) > 0;
  return false;
}

// The question picks the completion or reopen text, and any other kind falls back to the delete
// text. It is then wrapped in the timer-running title and message.
ConfirmRequest timerConfirmRequest(const l10n::AppLocalizations& texts, const TodoNode& node,
                                   ConfirmKind kind) {
  const std::string question = kind == ConfirmKind::complete ? texts.confirmCompleteTaskTitle()
                               : kind == ConfirmKind::reopen ? texts.confirmReopenTaskTitle()
                                                             : texts.confirmDeleteTaskTitle();
  return {texts.timerRunning(), texts.timerRunningGuardMessage(node.text, question),
          texts.confirmContinueAction(), true};
}

// The count differs by kind: a completion warns about the open children only, a removal about
// every non-null child.
ConfirmRequest childrenConfirmRequest(const l10n::AppLocalizations& texts, const TodoNode& node,
                                      ConfirmKind kind) {
  const bool complete = kind == ConfirmKind::complete;
  const int64_t count = complete ? openChildCount(node)
                                 : std::count_if(node.children.begin(), node.children.end(),
                                                 [](const auto& c) { return c != nullptr; });
  return {complete ? texts.confirmCompleteListTitle() : texts.deleteListTitle(),
          texts.childrenWarningMessage(node.text, count),
          complete ? texts.confirmCompleteAction() : texts.confirmDeleteAction(), true};
}

// Without a navigator the state makes its own; navHold_ keeps it alive, so nav_ stays valid for
// the state's whole life.
TodoListPageState::TodoListPageState(Inputs inputs, ListDependencies deps, ListPorts ports,
                                     std::shared_ptr<ListNavigator> navigator)
    : inputs_(std::move(inputs)),
      deps_(deps),
      ports_(std::move(ports)),
      navHold_(navigator ? std::move(navigator) : std::make_shared<ListNavigator>()),
      nav_(*navHold_),
      undo_(deps.clock) {
  // A pushed page works on the tree's root when it was given one. The root page, or a pushed page
  // without rootNode, treats its own node as the root.
  root_ = (!inputs_.isRoot && inputs_.rootNode) ? inputs_.rootNode : inputs_.node;
  followTimer();
}

// The pending info snack timer is cancelled and the undo offer dropped, so neither runs against a
// destroyed state.
TodoListPageState::~TodoListPageState() {
  if (infoSnackTimer_) deps_.clock.cancel(infoSnackTimer_);
  undo_.dispose(ports_.messenger);
}

// The shared-by-me flag depends on the session's sharedByMeIds, so it is derived again on every
// new session.
void TodoListPageState::setSession(ListSession session) {
  session_ = std::move(session);
  deriveSharedByMe();
}

// A pushed page lies in a list the user shares when that list or one above
// it is among the shared ones.
void TodoListPageState::deriveSharedByMe() {
  // The flag is cleared first, so a session that no longer lists the share turns it off. The root
  // page never counts as shared by me.
  sharedByMe_ = false;
  if (isRoot() || !root_ || !inputs_.node || session_.sharedByMeIds.empty()) return;
  // The path ends at the page's own node (findNodeById takes path.back() as the node), so the
  // page's own list counts too. The root is skipped explicitly.
  for (const TodoNode* n : pathTo(static_cast<const TodoNode&>(*root_), inputs_.node->id)) {
    if (n != root_.get() && session_.sharedByMeIds.count(n->id)) sharedByMe_ = true;
  }
}

// Only stores the flag; it takes effect the next time rows() runs.
void TodoListPageState::setShowDone(bool show) {
  showDone_ = show;
}

double TodoListPageState::revealOf(int page) const {
  switch (page) {
    case PageAxis::kTrash:
      return trashAnim_;
    case PageAxis::kTemplates:
      return vorlagenAnim_;
    case PageAxis::kDue:
      return dueAnim_;
    case PageAxis::kTimes:
      return timesAnim_;
    // The list page itself, and any index outside the four side panes, counts as fully revealed.
    default:
      return 1;
  }
}

// ---- timer and badges ----

std::optional<models::TimeEntry> TodoListPageState::runningEntry() const {
  return ports_.timer.tracker ? ports_.timer.tracker->activeEntry() : std::nullopt;
}

namespace {
// A stopped entry counts as no timer. The face is only the task id and the paused flag, so two
// readings of the same running timer compare equal however much time passed.
std::optional<std::pair<std::string, bool>> faceOf(const std::optional<models::TimeEntry>& entry) {
  if (!entry || entry->stoppedAt) return std::nullopt;
  return std::pair{entry->taskId, entry->pausedAt.has_value()};
}
}  // namespace

// A start, pause, resume or stop made elsewhere (the badge, another device)
// redraws the rows' timer buttons; the running timer's ticks change nothing here.
void TodoListPageState::followTimer() {
  TimeTracker* tracker = ports_.timer.tracker;
  if (!tracker) return;
  timerFace_ = faceOf(tracker->activeEntry());
  // Each tracker notification compares the new face with the stored one and redraws only on a real
  // start, pause, resume or stop, never on a tick.
  timerSub_ = ListenerSubscription(*tracker, [this, tracker] {
    auto face = faceOf(tracker->activeEntry());
    if (face == timerFace_) return;
    timerFace_ = std::move(face);
    stateChanged();
  });
}

TaskBadgeCounts TodoListPageState::badgeCounts(const std::string& taskId) const {
  // Without a badge port every task shows zero badges.
  return ports_.badges.counts ? ports_.badges.counts(taskId) : TaskBadgeCounts{};
}

std::optional<std::string> TodoListPageState::memberLabel(const std::string& teamId,
                                                          const std::string& userId) const {
  return ports_.badges.memberLabel ? ports_.badges.memberLabel(teamId, userId) : std::nullopt;
}

bool TodoListPageState::canEditTeamNode(const TodoNode& node) const {
  // A permission port, when set, overrides the team service's own decision.
  return ports_.permissions.canEditNode ? ports_.permissions.canEditNode(node)
                                        : deps_.teams.canEditNode(node);
}

const l10n::AppLocalizations& TodoListPageState::t() const {
  // The latest non-null texts from the port are held, and a change of language replaces the hold.
  // Without a port, or before it yields any texts, the English texts are used, looked up once and
  // kept in a static.
  if (ports_.texts) {
    if (auto current = ports_.texts(); current != textsHold_ && current) textsHold_ = std::move(current);
    if (textsHold_) return *textsHold_;
  }
  static const auto english = l10n::lookupAppLocalizations("en");
  return *english;
}

void TodoListPageState::changed() {
  // The title indexes behind suggestions() are built from the tree, so any tree change must drop
  // them before the app is told.
  forgetTitles();
  if (inputs_.onChanged) inputs_.onChanged();
}

void TodoListPageState::stateChanged() {
  nav_.stateChanged();
}

void TodoListPageState::setNode(TodoNodePtr node, TodoNodePtr rootNode) {
  // The same pointer again changes nothing, so the page keeps its search, highlight and open add
  // row.
  if (node == inputs_.node) return;
  forgetTitles();
  inputs_.node = std::move(node);
  inputs_.rootNode = std::move(rootNode);
  root_ = (!inputs_.isRoot && inputs_.rootNode) ? inputs_.rootNode : inputs_.node;
  highlightedId_.reset();
  renamingId_.reset();
  searchQuery_.clear();
  searchOpen_ = false;
  addRowOpen_ = false;
  addAtBottom_ = false;
  // All reveal factors at zero put the axis back on the list page (axisPos 2). Highlight, rename,
  // search and add row are reset because they named rows of the old list.
  setRevealFactors(0, 0, 0, 0);
  deriveSharedByMe();
  stateChanged();
}

// ---- rows ----

bool TodoListPageState::canEdit(const TodoNode& node) const {
  // On a list shared with the user the membership decides, team or not: the
  // owner's teams are none of the member's, and the server lets the member
  // edit what the membership allows.
  if (session_.shared.page) return session_.shared.canEdit;
  // Outside a shared page, a node with no owner team is always editable; a team node asks the team
  // permissions.
  if (!node.ownerTeamId) return true;
  // Until a role is known the team's content stays read-only.
  return canEditTeamNode(node);
}

bool TodoListPageState::canDelete() const {
  // A shared list's push never deletes: a deletion there would come back.
  return !session_.shared.page;
}

bool TodoListPageState::matchesSearch(const TodoNode& node) const {
  // A new query is folded on every call; rowSets() folds it once for the whole walk instead.
  return SearchQuery(searchQuery_).matches(node.text);
}

void TodoListPageState::setHighlightedId(std::optional<std::string> id) {
  // A highlight must name the page's own list or one of its direct children, or be empty.
  TAMLO_ASSERT(namesShownRow(id), "TodoListPageState");
  highlightedId_ = std::move(id);
}

bool TodoListPageState::namesShownRow(const std::optional<std::string>& id) const {
  if (!id) return true;
  // With no node shown, only an empty id passes.
  if (!inputs_.node) return false;
  if (inputs_.node->id == *id) return true;
  const auto& rows = inputs_.node->children;
  return std::any_of(rows.begin(), rows.end(), [&](const TodoNodePtr& row) { return row && row->id == *id; });
}

std::vector<TodoNodePtr> TodoListPageState::items() const {
  // Returns a copy of the child pointers, including null entries.
  return inputs_.node ? inputs_.node->children : std::vector<TodoNodePtr>{};
}

std::vector<TodoNodePtr> TodoListPageState::filteredItems() const {
  std::vector<TodoNodePtr> out;
  // The owner filter applies only on the root page. Unlike rowSets(), this neither searches nor
  // applies the favourites filter.
  const OwnerFilter filter = inputs_.isRoot ? deps_.settings.ownerFilter() : OwnerFilter::all();
  for (const auto& child : items()) {
    if (!child) continue;
    if (filter.kind() != OwnerFilterKind::all && !filter.accepts(*child)) continue;
    out.push_back(child);
  }
  return out;
}

RowSets TodoListPageState::rowSets() const {
  RowSets sets;
  const bool listsAtEnd = deps_.settings.listsAtEnd();
  const OwnerFilter filter = inputs_.isRoot ? deps_.settings.ownerFilter() : OwnerFilter::all();
  const bool filtering = filter.kind() != OwnerFilterKind::all;
  // Folded once for the whole walk.
  const SearchQuery query(searchQuery_);
  // Without a node all sets stay empty.
  if (!inputs_.node) return sets;
  for (const auto& c : inputs_.node->children) {
    if (!c) continue;
    if (filtering && !filter.accepts(*c)) continue;
    if (!query.matches(c->text)) continue;
    // The filters run in order: null, owner, search, then done. Done rows of either kind pass the
    // favourites filter only when marked favourite.
    if (c->isDone) {
      if (!favoritesOnly_ || c->isFavorite) sets.done.push_back(c);
      continue;
    }
    // The favourites filter never hides an open list.
    if (favoritesOnly_ && !c->isList && !c->isFavorite) continue;
    (c->isList ? sets.undoneLists : sets.undoneTasks).push_back(c);
    // With listsAtEnd off, undone keeps the tree order. Example: children [T1, L1, T2] give undone
    // [T1, L1, T2]; with it on, undone becomes [T1, T2, L1].
    if (!listsAtEnd) sets.undone.push_back(c);
  }
  // Tasks first, then lists: the same order in which rows() lays them out around the divider.
  if (listsAtEnd) {
    sets.undone.reserve(sets.undoneTasks.size() + sets.undoneLists.size());
    sets.undone = sets.undoneTasks;
    sets.undone.insert(sets.undone.end(), sets.undoneLists.begin(), sets.undoneLists.end());
  }
  return sets;
}

// Each of these accessors walks the children again through rowSets().
std::vector<TodoNodePtr> TodoListPageState::undoneTasks() const {
  return rowSets().undoneTasks;
}

std::vector<TodoNodePtr> TodoListPageState::undoneLists() const {
  return rowSets().undoneLists;
}

std::vector<TodoNodePtr> TodoListPageState::undone() const {
  return rowSets().undone;
}

std::vector<TodoNodePtr> TodoListPageState::done() const {
  return rowSets().done;
}

std::vector<ListRow> TodoListPageState::rows() const {
  return rows(rowSets());
}

// Callers that already hold the sets pass them here, so one rebuild walks the children only once.
std::vector<ListRow> TodoListPageState::rows(const RowSets& sets) const {
  std::vector<ListRow> out;
  out.reserve(sets.undone.size() + sets.done.size() + 5);
  const bool listsAtEnd = deps_.settings.listsAtEnd();
  // Open rows take colour slots from 1, or from 2 while the add row is open. Example: three open
  // rows with the add row at the top give the add row slot 1, the rows 2, 3 and 4, and totalSlots
  // 5.
  const int slotShift = addRowOpen_ ? 2 : 1;
  const int slot = inlineSlotFor(addAsList_, addAtBottom_, sets);
  auto addRow = [&](int colourSlot) {
    out.push_back({ListRowKind::addRow, nullptr, colourSlot, kAddRowHeight, "add_row"});
  };
  auto openRow = [&](const TodoNodePtr& n, int position) {
    out.push_back({n->isList ? ListRowKind::openList : ListRowKind::openTask, n, position + slotShift,
                   appearance_.rowHeight, n->id});
  };
  // Slot 0 puts the add row above every open row.
  if (addRowOpen_ && slot == 0) addRow(1);
  if (listsAtEnd) {
    const auto& tasks = sets.undoneTasks;
    const auto& lists = sets.undoneLists;
    for (size_t i = 0; i < tasks.size(); ++i) openRow(tasks[i], static_cast<int>(i));
    const bool middleOpen = addRowOpen_ && slot == 1;
    // The divider separates tasks from lists only when both exist; an add row opened between them
    // takes its place.
    if (!tasks.empty() && !lists.empty() && !middleOpen) {
      out.push_back({ListRowKind::divider, nullptr, 0, kDividerHeight, "divider"});
    }
    // The middle add row is coloured as if it followed the last task.
    if (middleOpen) addRow(static_cast<int>(tasks.size()) + 1);
    for (size_t j = 0; j < lists.size(); ++j) openRow(lists[j], static_cast<int>(tasks.size() + j));
  } else {
    const auto& open = sets.undone;
    for (size_t i = 0; i < open.size(); ++i) openRow(open[i], static_cast<int>(i));
  }
  // A bottom add row takes the last colour slot, totalSlots - 1.
  if (addRowOpen_ && slot == 2) addRow(totalSlots(sets) - 1);
  const auto& doneRows = sets.done;
  if (!doneRows.empty()) {
    // The show-done toggle appears whenever a done row passes the filters; the done rows follow
    // only while showDone is on. Their keys are prefixed with "done_" so they never collide with
    // an open row's key, which is the bare id.
    out.push_back({ListRowKind::showDone, nullptr, 0, kShowDoneHeight, "show_done"});
    if (showDone_) {
      for (const auto& n : doneRows)
        out.push_back({ListRowKind::doneRow, n, 0, appearance_.rowHeight, "done_" + n->id});
    }
  }
  // The shared section is a row of its own once its measured height is positive, so it scrolls
  // with the rows.
  if (appearance_.sharedSectionHeight > 0) {
    out.push_back(
        {ListRowKind::sharedSection, nullptr, 0, appearance_.sharedSectionHeight, "shared_section"});
  }
  // The clear pill needs the done rows shown and at least one done row the user may delete.
  if (showDone_ && !doneRows.empty() && !clearable(sets).empty()) {
    out.push_back({ListRowKind::clearPill, nullptr, 0, kPillHeight, "clear_pill"});
  }
  return out;
}

// ---- colours ----

theme::NodeColorPair TodoListPageState::resolvedTheme() const {
  // With no node, the default pair is returned.
  if (!inputs_.node) return {};
  const auto& n = *inputs_.node;
  return theme::adjustThemeColors(
      theme::resolveNodeTheme(n.themeIndex, n.customColorTop, n.customColorBottom), appearance_.themeMode);
}

int TodoListPageState::totalSlots() const {
  return totalSlots(rowSets());
}

int TodoListPageState::totalSlots(const RowSets& sets) const {
  // Open rows, plus one for an open add row, plus one: the count slotColorOf() spreads the
  // gradient over.
  return static_cast<int>(sets.undone.size()) + (addRowOpen_ ? 1 : 0) + 1;
}

RowSwipeRights TodoListPageState::swipeRights(const TodoNode& node) const {
  return rowSwipeRights(canEdit(node), session_.shared.page, session_.shared.canEdit);
}

RowControls TodoListPageState::rowControls(const TodoNode& node, bool doneRow) const {
  RowControlsInput in;
  in.node = &node;
  in.doneRow = doneRow;
  in.editable = canEdit(node);
  in.profileLoaded = session_.profileLoaded;
  in.sharedListPage = session_.shared.page;
  in.sharedByMe = node.isList && session_.sharedByMeIds.count(node.id) > 0;
  if (node.ownerTeamId) {
    if (auto team = deps_.teams.teamById(node.ownerTeamId)) in.teamName = team->name;
    if (node.assigneeId) in.assigneeLabel = memberLabel(*node.ownerTeamId, *node.assigneeId);
  }
  in.badges = badgeCounts(node.id);
  const auto running = runningEntry();
  // The pointer refers to the local copy and is valid only during decideRowControls().
  in.running = running ? &*running : nullptr;
  in.nowMs = deps_.clock.nowMs();
  return decideRowControls(t(), in);
}

theme::Argb TodoListPageState::slotColor(int slot) const {
  return slotColorOf(slot, totalSlots());
}

theme::Argb TodoListPageState::slotColorOf(int slot, int n) const {
  const auto pair = resolvedTheme();
  // With one slot or fewer there is nothing to spread, so the top colour is used.
  if (n <= 1) return pair.top;
  // Example: five slots and slot 2 give x = 0.5, halfway between top and bottom. On the root the
  // result is then moved 15 % toward black, at most 30 % at the last slot.
  const double x = std::clamp(static_cast<double>(slot) / (n - 1), 0.0, 1.0);
  auto colour = theme::lerpColor(pair.top, pair.bottom, x);
  if (inputs_.isRoot) colour = theme::lerpColor(colour, 0xFF000000, 0.3 * x);
  return colour;
}

theme::Argb TodoListPageState::doneColor() const {
  // Done rows all share one colour: the bottom colour moved 45 % toward black.
  return theme::lerpColor(resolvedTheme().bottom, 0xFF000000, 0.45);
}

theme::Argb TodoListPageState::colorForNode(const TodoNode& node) const {
  // Walks the rows again to find the node's slot, using the same shift as rows(). A node that is
  // not an open row, a done one included, gets the done colour.
  const auto sets = rowSets();
  const auto& open = sets.undone;
  for (size_t i = 0; i < open.size(); ++i) {
    if (open[i]->id == node.id)
      return slotColorOf(static_cast<int>(i) + (addRowOpen_ ? 2 : 1), totalSlots(sets));
  }
  return doneColor();
}

// ---- axis ----

double TodoListPageState::axisPos() const {
  // 2 is the list page. Revealing templates and then trash moves toward 0, revealing due and then
  // times toward 4. Example: templates 1 and trash 0.5 give 0.5.
  return 2 - vorlagenAnim_ - trashAnim_ + dueAnim_ + timesAnim_;
}

int TodoListPageState::pageIndex() const {
  return PageAxis::pageOf(axisPos());
}

void TodoListPageState::setRevealFactors(double trash, double vorlagen, double due, double times) {
  // Each factor is clamped to 0..1.
  trashAnim_ = std::clamp(trash, 0.0, 1.0);
  vorlagenAnim_ = std::clamp(vorlagen, 0.0, 1.0);
  dueAnim_ = std::clamp(due, 0.0, 1.0);
  timesAnim_ = std::clamp(times, 0.0, 1.0);
  // The far panes never stay revealed once the pane in front of them is gone.
  if (dueAnim_ == 0 && timesAnim_ > 0) timesAnim_ = 0;
  if (vorlagenAnim_ == 0 && trashAnim_ > 0) trashAnim_ = 0;
}

void TodoListPageState::setAxisPos(double position) {
  setRevealFactors(PageAxis::trashAt(position), PageAxis::vorlagenAt(position), PageAxis::dueAt(position),
                   PageAxis::timesAt(position));
}

int TodoListPageState::toggleLeftTarget() const {
  // From pages 2 to 4 the left toggle steps one page left; from trash or templates it returns to
  // the list.
  const int page = pageIndex();
  return page > 1 ? page - 1 : PageAxis::kList;
}

int TodoListPageState::toggleRightTarget() const {
  // From pages 0 to 2 the right toggle steps one page right; from the two right-hand pages it
  // returns to the list.
  const int page = pageIndex();
  return page < 3 ? page + 1 : PageAxis::kList;
}

void TodoListPageState::onSwipeDragUpdate(double dx, double width) {
  // An update without movement (a press that is really a tap) starts no swipe,
  // so the tap's own page change is not settled back onto the start page.
  if (addRowOpen_ || !(width > 0) || dx == 0) return;
  // A pushed page has no side panes: its horizontal swipe drives the back gesture only.
  if (!inputs_.isRoot) {
    backSwipe_.drag(dx, width);
    return;
  }
  // The start page is taken at the first moving update and is kept until the swipe ends.
  if (!swipeStartPage_) swipeStartPage_ = PageAxis::pageOf(axisPos());
  setAxisPos(PageAxis::advance(axisPos(), dx, width));
}

SwipeOutcome TodoListPageState::onSwipeDragEnd(double velocity) {
  if (!inputs_.isRoot) {
    // Only a back swipe that completes while no add row is open returns the outcome with its
    // second field set and no page.
    if (backSwipe_.end(velocity) && !addRowOpen_) return {std::nullopt, true};
    return {};
  }
  const auto start = swipeStartPage_;
  // The start page is always cleared, so the next swipe records its own start even when this one
  // is ignored.
  swipeStartPage_.reset();
  if (addRowOpen_ || !start) return {};
  // The page to settle on is chosen from the start page, where the axis now stands and the release
  // velocity.
  return {PageAxis::settle(*start, axisPos(), velocity), false};
}

SwipeOutcome TodoListPageState::onSwipeDragCancel() {
  backSwipe_.cancel();
  if (!inputs_.isRoot) return {};
  // A cancelled swipe on the root settles as a release at velocity zero.
  return onSwipeDragEnd(0);
}

bool TodoListPageState::listPaneTakesInput() const {
  // The list keeps input only while every side pane is revealed at most halfway.
  return trashAnim_ <= 0.5 && vorlagenAnim_ <= 0.5 && dueAnim_ <= 0.5 && timesAnim_ <= 0.5;
}

// ---- adding ----

int TodoListPageState::inlineSlotFor(bool asList, bool atBottom) const {
  // Slots are 0 (top), 1 (between tasks and lists) and 2 (bottom). Without listsAtEnd only 0 and 2
  // occur.
  if (!deps_.settings.listsAtEnd()) return atBottom ? 2 : 0;
  return inlineSlotFor(asList, atBottom, rowSets());
}

int TodoListPageState::inlineSlotFor(bool asList, bool atBottom, const RowSets& sets) const {
  if (!deps_.settings.listsAtEnd()) return atBottom ? 2 : 0;
  const bool anyTask = !sets.undoneTasks.empty();
  // A task added at the bottom goes after the last task (slot 1) if any task exists, or to the
  // top.
  if (!asList) return atBottom && anyTask ? 1 : 0;
  // A list added at the top goes where the lists begin, after the tasks.
  if (!atBottom) return anyTask ? 1 : 0;
  // A list added at the bottom goes last if lists exist, else where they would begin. Example:
  // tasks [T] and no lists give slot 1.
  if (!sets.undoneLists.empty()) return 2;
  return anyTask ? 1 : 0;
}

bool TodoListPageState::canAddHere() const {
  // The root always accepts additions. A pushed shared page needs the create right, and any other
  // pushed page needs edit rights on its own list.
  if (inputs_.isRoot) return true;
  if (session_.shared.page && !session_.shared.canCreate) return false;
  return inputs_.node && canEdit(*inputs_.node);
}

bool TodoListPageState::openAddRow(bool atBottom) {
  if (!canAddHere()) return false;
  // Opening the add row changes rows() and the colour slots; the title indexes are dropped as
  // well.
  forgetTitles();
  addRowOpen_ = true;
  addAtBottom_ = atBottom;
  highlightedId_.reset();
  stateChanged();
  return true;
}

void TodoListPageState::toggleAddType() {
  addAsList_ = !addAsList_;
  stateChanged();
}

std::string TodoListPageState::addKindTooltip() const {
  return addAsList_ ? t().addKindListTooltip() : t().addKindTaskTooltip();
}

void TodoListPageState::closeAddRow() {
  // The kind chosen with toggleAddType() survives a close; only cancelAddRow() resets it to task.
  addRowOpen_ = false;
  addAtBottom_ = false;
  stateChanged();
}

void TodoListPageState::cancelAddRow() {
  addAsList_ = false;
  closeAddRow();
}

TodoNodePtr TodoListPageState::dismissAddRow(const std::string& text) {
  // With no add row open, nothing happens. Text that is not blank after trimming is committed
  // rather than lost; blank text just closes the row.
  if (!addRowOpen_) return nullptr;
  if (!trimText(text).empty()) return commit(text);
  closeAddRow();
  return nullptr;
}

size_t TodoListPageState::insertIndexFor(bool asList, bool atBottom) const {
  const auto& children = inputs_.node->children;
  const size_t count = children.size();
  // firstDone is the index of the first done child, or the child count when none is done.
  size_t firstDone = count;
  for (size_t i = 0; i < count; ++i) {
    if (children[i]->isDone) {
      firstDone = i;
      break;
    }
  }
  // Without listsAtEnd, the top means index 0 and the bottom means just before the first done
  // child.
  if (!deps_.settings.listsAtEnd()) return atBottom ? firstDone : 0;
  std::optional<size_t> firstOpen, lastOpen;
  for (size_t i = 0; i < count; ++i) {
    const auto& c = children[i];
    if (c->isDone || c->isList != asList) continue;
    if (!firstOpen) firstOpen = i;
    lastOpen = i;
  }
  if (asList) {
    // Lists go after the last open list or before the first done child, or at the first open list
    // when added at the top.
    if (atBottom) return lastOpen ? *lastOpen + 1 : firstDone;
    return firstOpen ? *firstOpen : firstDone;
  }
  // Tasks go after the last open task or at the first open task, and at 0 when there is none.
  // Example: [T1, L1, D1] puts a bottom task at 1 and a bottom list at 2.
  if (atBottom) return lastOpen ? *lastOpen + 1 : 0;
  return firstOpen ? *firstOpen : 0;
}

TodoNodePtr TodoListPageState::withInheritedOwner(TodoNodePtr node) const {
  if (inputs_.isRoot) {
    const auto& team = deps_.settings.lastOwnerTeamId();
    // On the root a new node takes the last used owner team, but only when the permission port
    // says the user may edit that team's nodes; otherwise it keeps no team.
    if (team && ports_.permissions.canEditOwnedBy && ports_.permissions.canEditOwnedBy(*team)) {
      node->ownerTeamId = *team;
      node->ownerIsExplicit = true;
    }
    return node;
  }
  // A pushed page's new node takes the list's team, or none, and is marked as inherited rather
  // than chosen.
  node->ownerTeamId = inputs_.node->ownerTeamId;
  node->ownerIsExplicit = false;
  return node;
}

int64_t TodoListPageState::newListThemeIndex() const {
  // A sub-list copies its parent's gradient; a root list draws a random index from 0 to
  // kNodeGradientCount - 1.
  if (!inputs_.isRoot) return inputs_.node->themeIndex;
  std::minstd_rand rng(std::random_device{}());
  return std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(theme::kNodeGradientCount) - 1)(rng);
}

TodoNodePtr TodoListPageState::newListNode(const std::string& title) const {
  auto node = TodoNode::make(TodoNode::newId(), title, true);
  node->themeIndex = newListThemeIndex();
  if (!inputs_.isRoot) {
    // Custom colours are copied only under a pushed page; on the root the random gradient stands
    // alone.
    node->customColorTop = inputs_.node->customColorTop;
    node->customColorBottom = inputs_.node->customColorBottom;
  }
  return withInheritedOwner(node);
}

TodoNodePtr TodoListPageState::commit(const std::string& text) {
  const std::string title(trimText(text));
  TodoNodePtr created;
  if (!title.empty() && inputs_.node) {
    const bool asList = addAsList_;
    created =
        asList ? newListNode(title) : withInheritedOwner(TodoNode::make(TodoNode::newId(), title, false));
    auto& children = inputs_.node->children;
    // The index is clamped to the child count.
    const size_t index = std::min(insertIndexFor(asList, addAtBottom_), children.size());
    children.insert(children.begin() + static_cast<long>(index), created);
    highlightedId_ = created->id;
    if (!asList) {
      if (deps_.settings.listsAtEnd()) {
        ensureGlobalOrderComplete();
        // Only tasks enter the global order. The id is erased after normalizing, so it is never
        // listed twice, and then put first or last as the add row was placed.
        auto& order = root_->globalOrder;
        order.erase(std::remove(order.begin(), order.end(), created->id), order.end());
        if (addAtBottom_) {
          order.push_back(created->id);
        } else {
          order.insert(order.begin(), created->id);
        }
      } else {
        // With listsAtEnd off, the global order follows the tree, so it is rebuilt from it.
        recomputeGlobalOrderFromTree();
      }
    }
    changed();
  }
  // The add row closes even when the title was blank, but the app is only told of a change when a
  // node was created.
  addRowOpen_ = false;
  addAtBottom_ = false;
  stateChanged();
  return created;
}

void TodoListPageState::recomputeGlobalOrderFromTree() {
  rebuildGlobalOrderFromRoot(*root_);
}

void TodoListPageState::ensureGlobalOrderComplete() {
  normalizeGlobalOrder(*root_);
}

std::vector<std::string> TodoListPageState::suggestions(const std::string& text, bool lists) const {
  // Two characters at least, counted as typed ("ß" is one, though it folds to "ss").
  const auto typed = trimText(text);
  // Fewer than two characters after trimming, or no root, give no suggestions.
  if (!root_ || g_utf8_strlen(typed.data(), static_cast<gssize>(typed.size())) < 2) return {};
  auto& index = titleIndex_[lists ? 1 : 0];
  // One index for task titles (0) and one for list titles (1), built on first use and dropped by
  // forgetTitles() on any change. At most six titles come back.
  if (!index) index = TitleIndex::of(*root_, lists);
  return index->suggest(SearchQuery(typed), 6);
}

// ---- per-task changes ----

bool TodoListPageState::toggleFavorite(const TodoNodePtr& node) {
  // A null node or one the user may not edit is left unchanged and returns false.
  if (!node || !canEdit(*node)) return false;
  node->isFavorite = !node->isFavorite;
  changed();
  stateChanged();
  return true;
}

// ---- completing and deleting ----

TodoNode* TodoListPageState::findNodeById(const std::string& id) const {
  if (!root_) return nullptr;
  // The root itself is matched first; otherwise the last node on its path is the node, and an
  // empty path means the id is unknown.
  if (root_->id == id) return root_.get();
  auto path = pathTo(*root_, id);
  return path.empty() ? nullptr : path.back();
}

bool TodoListPageState::completesAsRound(const TodoNode& node) const {
  return tamlo::completesAsRound(node, session_.profileLoaded);
}

int TodoListPageState::undoDurationSeconds() const {
  return tamlo::undoDurationSeconds(session_.profileLoaded, deps_.settings.undoDurationSeconds());
}

double TodoListPageState::snackBottomMargin() const {
  // Every instance shows the badge: a pushed page reads the tracker itself.
  const TimeTracker* tracker = ports_.timer.tracker;
  // The tracker's own reading is preferred; the session's flag is used only without a tracker.
  const bool running = tracker ? tracker->activeEntry().has_value() : session_.timerRunning;
  // Example: signed in with a running timer gives 18 + 68 = 86; signed out with none gives 82.
  return (session_.signedIn ? 18.0 : 82.0) + (running ? 68.0 : 0.0);
}

void TodoListPageState::showUndoSnack(const std::string& message, std::function<void()> undo,
                                      std::optional<std::string> highlightId) {
  auto wrapped = [this, alive = lifetime_.token(), undo = std::move(undo), highlightId] {
    // The undo runs before the token is checked, so it still restores the tree after the page has
    // gone; the highlight and the redraw are skipped then.
    undo();
    if (!alive) return;
    // The undone row may stand in another list now (moved by the pane).
    if (highlightId && namesShownRow(highlightId)) setHighlightedId(highlightId);
    stateChanged();
  };
  undo_.showSnack(t().undo(), std::chrono::seconds(undoDurationSeconds()), message, ports_.messenger,
                  std::move(wrapped), snackBottomMargin());
}

// A row of the root page has the root as its parent: at a large tree a
// search for it would read every list before it.
TodoNode* TodoListPageState::parentOfRow(const TodoNodePtr& node) const {
  // On the root page a direct child is found among the root's children without searching the tree.
  if (inputs_.node && inputs_.node == root_) {
    const auto& rows = inputs_.node->children;
    if (std::find(rows.begin(), rows.end(), node) != rows.end()) return inputs_.node.get();
  }
  return findParentOf(*root_, node->id);
}

bool TodoListPageState::toggle(TodoNodePtr node) {
  if (!node || !root_) return false;
  // A recurring task completes one round instead of being marked done.
  if (completesAsRound(*node)) return completeRound(node);
  const std::string title = node->text;
  TodoNode* parent = parentOfRow(node);
  const std::string parentId = parent ? parent->id : std::string();
  const auto result = parent ? std::optional(toggleDoneAmong(*parent, node)) : std::nullopt;
  // The redraw happens even when no parent was found, so the view shows the tree as it is.
  stateChanged();
  if (!result) return false;
  changed();
  // The message follows the new state: completed when the node is now done, reopened otherwise.
  const std::string message = node->isDone ? t().itemCompletedSnack(title) : t().itemReopenedSnack(title);
  const int formerIndex = result->formerIndex;
  std::weak_ptr<TodoNode> weakRoot = root_;
  showUndoSnack(
      message,
      [this, node, parentId, formerIndex, weakRoot] {
        // If the tree is gone, the undo only flips the flag back and does not reinsert anything.
        auto rootNow = weakRoot.lock();
        node->isDone = !node->isDone;
        // The parent is looked up again: it may have moved since.
        TodoNode* owner = rootNow ? findNodeById(parentId) : nullptr;
        if (owner) {
          auto& siblings = owner->children;
          siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                        [&](const auto& c) { return c && c->id == node->id; }),
                         siblings.end());
          // The node is removed by id and put back at its former index, clamped to the siblings
          // left.
          const size_t at = std::clamp<int64_t>(formerIndex, 0, static_cast<int64_t>(siblings.size()));
          siblings.insert(siblings.begin() + static_cast<long>(at), node);
        }
        changed();
      },
      node->id);
  return true;
}

bool TodoListPageState::completeRound(TodoNodePtr node) {
  const std::string title = node->text;
  const auto& texts = t();
  auto undo = tamlo::completeRound(
      node, [&texts](const LocalDateTime& due) { return formatRoundLabel(texts, due); },
      LocalDateTime::fromEpochMs(deps_.clock.nowMs()), deps_.settings.recurResetAssignee(), session_.userId,
      session_.userId ? session_.userEmail : std::nullopt);
  stateChanged();
  // When no round could be completed there is nothing to undo and false is returned, but the
  // redraw has already happened.
  if (!undo) return false;
  changed();
  // The due label is read after the round, so it shows the due time the round left on the node, or
  // nothing when there is none.
  const std::string due = node->dueAt ? formatDueBrief(texts, *node->dueAt, deps_.clock.nowMs()) : "";
  showUndoSnack(
      texts.recurRoundDoneSnack(title, due),
      [this, undo = *undo] {
        undo.restore();
        changed();
      },
      node->id);
  return true;
}

bool TodoListPageState::remove(TodoNodePtr node) {
  // A shared page never deletes, and a node the user may not edit is kept.
  if (!node || !root_ || !canDelete() || !canEdit(*node)) return false;
  const std::string title = node->text;
  const TodoNode* parent = findParentOf(*root_, node->id);
  // No parent means the node is the root or not in the tree; the view is redrawn and nothing is
  // removed.
  if (!parent) {
    stateChanged();
    return false;
  }
  const std::string parentId = parent->id;
  const auto item = moveToTrash(*root_, node, deps_.clock.nowMs());
  stateChanged();
  if (!item) return false;
  changed();
  const int64_t position = item->position;
  showUndoSnack(
      t().itemDeletedSnack(title),
      [this, node, parentId, position] {
        auto& bin = root_->trashBin;
        auto entry = std::find_if(bin.begin(), bin.end(),
                                  [&](const auto& e) { return e.node && e.node->id == node->id; });
        // Taking the node out of the trash is done by id.
        if (entry != bin.end()) bin.erase(entry);
        // The new update stamp marks the node as changed again.
        node->stampUpdatedAt(deps_.clock.nowMs());
        // A parent deleted meanwhile would strand the node: it goes to the root then.
        TodoNode* owner = findNodeById(parentId);
        // If the former parent is gone, the node lands under the root at the same index, clamped.
        if (!owner) owner = root_.get();
        auto& children = owner->children;
        const size_t at = std::clamp<int64_t>(position, 0, static_cast<int64_t>(children.size()));
        children.insert(children.begin() + static_cast<long>(at), node);
        changed();
      },
      node->id);
  return true;
}

std::vector<TodoNodePtr> TodoListPageState::clearable(const RowSets& sets) const {
  std::vector<TodoNodePtr> out;
  // On a shared page nothing is clearable, so the pill never shows there.
  if (!canDelete()) return out;
  for (const auto& n : sets.done) {
    if (canEdit(*n)) out.push_back(n);
  }
  return out;
}

bool TodoListPageState::clearCompleted() {
  // Only what the pill counts: the visible done children the user may edit.
  const auto visibleDone = clearable(rowSets());
  if (visibleDone.empty() || !inputs_.node) return false;
  const int64_t count = static_cast<int64_t>(visibleDone.size());
  std::set<const TodoNode*> chosen;
  for (const auto& n : visibleDone) chosen.insert(n.get());
  struct Collected {
    TodoNodePtr node;
    int64_t index;
  };
  std::vector<Collected> collected;
  auto& children = inputs_.node->children;
  // Nodes are collected in child order with their indices, so the undo can put each back where it
  // was.
  for (size_t i = 0; i < children.size(); ++i) {
    if (chosen.count(children[i].get())) collected.push_back({children[i], static_cast<int64_t>(i)});
  }
  const int64_t now = deps_.clock.nowMs();
  const std::string listId = inputs_.node->id;
  for (const auto& c : collected) {
    // Each one goes to the front of the trash bin, so the last collected ends up first.
    root_->trashBin.insert(root_->trashBin.begin(), TrashedItem{c.node, listId, c.index, now});
  }
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const auto& c) { return chosen.count(c.get()) > 0; }),
                 children.end());
  stateChanged();
  changed();
  TodoNodePtr list = inputs_.node;
  // The undo uses the captured list, not the page's current node, and reinserts in ascending index
  // order. Example: done B and D in [A, B, C, D] leave [A, C]; B goes back at 1, then D at 3.
  showUndoSnack(t().tasksMovedToTrash(count), [this, collected, list] {
    const int64_t stamp = deps_.clock.nowMs();
    for (const auto& c : collected) {
      auto& bin = root_->trashBin;
      auto entry = std::find_if(bin.begin(), bin.end(),
                                [&](const auto& e) { return e.node && e.node->id == c.node->id; });
      if (entry != bin.end()) bin.erase(entry);
      c.node->stampUpdatedAt(stamp);
      auto& kids = list->children;
      const size_t at = std::clamp<int64_t>(c.index, 0, static_cast<int64_t>(kids.size()));
      kids.insert(kids.begin() + static_cast<long>(at), c.node);
    }
    changed();
  });
  return true;
}

bool TodoListPageState::tryEscUndo() {
  return undo_.tryEscUndo(ports_.messenger);
}

platform::Task<bool> TodoListPageState::confirmIfTimerRunning(TodoNodePtr node, ConfirmKind kind) {
  const auto running = runningEntry();
  // Returns true at once unless a timer runs on this very node.
  if (!node || !timerRunsOn(node->id, running ? &*running : nullptr)) co_return true;
  const platform::AliveToken alive = lifetime_.token();
  auto ask = ports_.confirm;
  TimeTracker* tracker = ports_.timer.tracker;
  // Without a confirm port the action goes ahead as if confirmed.
  const bool ok = ask ? co_await ask(timerConfirmRequest(t(), *node, kind)) : true;
  if (!ok) co_return false;
  // The action that follows must see no running timer on the node.
  if (tracker) co_await tracker->stopTimer();
  // Even after a confirmed stop, the result is false when the page died during the awaits, so
  // callers do not act on a dead state.
  co_return alive.alive();
}

platform::Task<bool> TodoListPageState::confirmIfHasChildren(TodoNodePtr node, ConfirmKind kind) {
  if (!node || !needsChildrenConfirm(*node, kind)) co_return true;
  auto ask = ports_.confirm;
  // Without a confirm port there is no question and the action goes ahead.
  if (!ask) co_return true;
  co_return co_await ask(childrenConfirmRequest(t(), *node, kind));
}

platform::Task<void> TodoListPageState::swipeRight(TodoNodePtr node, bool doneRow) {
  if (!node) co_return;
  // Reopening a done row needs no confirmation.
  if (doneRow) {
    toggle(node);
    co_return;
  }
  const platform::AliveToken alive = lifetime_.token();
  // The timer is asked about first and the children second; the page's life is checked after each
  // await, since a dialog may outlive it.
  if (!co_await confirmIfTimerRunning(node, ConfirmKind::complete) || !alive) co_return;
  if (!co_await confirmIfHasChildren(node, ConfirmKind::complete) || !alive) co_return;
  toggle(node);
}

platform::Task<void> TodoListPageState::swipeLeft(TodoNodePtr node) {
  if (!node) co_return;
  const platform::AliveToken alive = lifetime_.token();
  // Deleting asks the same two questions in the same order as completing.
  if (!co_await confirmIfTimerRunning(node, ConfirmKind::remove) || !alive) co_return;
  if (!co_await confirmIfHasChildren(node, ConfirmKind::remove) || !alive) co_return;
  remove(node);
}

void TodoListPageState::tapTimer(TodoNodePtr node) {
  if (!node) return;
  const auto running = runningEntry();
  // The button's state decides: a paused timer resumes, the running one stops, and any other task
  // starts its timer.
  switch (timerButtonState(node->id, running ? &*running : nullptr)) {
    case TimerButtonState::paused:
      if (ports_.timer.tracker) ports_.timer.tracker->resumeTimer().detach("list-timer");
      break;
    case TimerButtonState::running:
      stopTimer().detach("list-timer");
      break;
    case TimerButtonState::start:
      startTimer(node).detach("list-timer");
      break;
  }
  // The redraw comes before the detached timer calls finish; followTimer() redraws again once the
  // tracker's face changes.
  stateChanged();
}

platform::Task<void> TodoListPageState::quickDelete(TodoNodePtr node) {
  if (!node) co_return;
  const platform::AliveToken alive = lifetime_.token();
  // Unlike swipeLeft(), only the timer is asked about: a list with children is deleted without the
  // children question.
  if (!co_await confirmIfTimerRunning(node, ConfirmKind::remove) || !alive) co_return;
  remove(node);
}

}  // namespace tamlo
