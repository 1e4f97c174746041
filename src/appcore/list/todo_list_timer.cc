// The list's side of a timer start and stop: the service keeps the entries,
// the list moves, highlights and reports.
#include <algorithm>

#include "l10n/duration_text.h"
#include "list/todo_list_state.h"
#include "settings/settings_service.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {

namespace {

constexpr int64_t kInfoSnackMs = 2000;
constexpr double kTopScrollMs = 220;

void moveFirst(std::vector<std::string>& ids, const std::string& id) {
  std::erase(ids, id);
  ids.insert(ids.begin(), id);
}

}  // namespace

platform::Task<void> TodoListPageState::startTimer(TodoNodePtr node) {
  TimeTracker* tracker = ports_.timer.tracker;
  if (!node || !tracker || !session_.userId) co_return;
  const platform::AliveToken alive = lifetime_.token();
  const std::string userId = *session_.userId;
  std::optional<TimerStartChoice> choice = TimerStartChoice{};
  if (auto ask = ports_.timer.askStart) choice = co_await ask(node);
  if (!choice || !alive) co_return;
  // An empty comment is none; spaces are the user's and stay.
  if (choice->comment && choice->comment->empty()) choice->comment.reset();
  const auto entry = co_await tracker->startTimer(node, root_, userId, choice->billable, choice->comment);
  if (!alive) co_return;
  // The service kept the previous timer; the user must know this one did not start.
  if (entry) {
    afterTimerStarted(node, userId);
  } else {
    showInfoSnack(t().timerStartFailed());
  }
}

void TodoListPageState::afterTimerStarted(const TodoNodePtr& node, const std::string& userId) {
  // Timing a team task makes it the user's.
  const bool takeOver = node->ownerTeamId && node->assigneeId.value_or("") != userId;
  if (takeOver) node->assigneeId = userId;
  // A task started from the tasks pane, the badge or a task page may lie in
  // another list: this page highlights, unfilters and scrolls only for its own rows.
  const bool shown = namesShownRow(node->id) && inputs_.node && inputs_.node->id != node->id;
  if (shown) {
    setHighlightedId(node->id);
    if (searchOpen_ || !searchQuery_.empty()) {
      searchQuery_.clear();
      searchOpen_ = false;
    }
  }
  const bool movedToTop = deps_.settings.timerReorderToTop();
  if (movedToTop) {
    moveToTopForTimer(*node);
    changed();
  } else if (takeOver) {
    changed();
  }
  requestDueFocus(node->id);
  // The moved row stands first: the list goes to its top, not to the row.
  if (shown && movedToTop) {
    nav_.scrollToTop(kTopScrollMs);
  } else if (shown) {
    nav_.scrollToHighlight();
  }
  showInfoSnack(t().timerStartedSnack(node->text));
}

bool TodoListPageState::moveToTopForTimer(const TodoNode& node) {
  if (!root_) return false;
  const std::string id = node.id;
  moveFirst(root_->globalOrder, id);
  TodoNode* parent = findParentOf(*root_, id);
  if (!parent) return false;
  auto& siblings = parent->children;
  const auto at =
      std::find_if(siblings.begin(), siblings.end(), [&](const TodoNodePtr& c) { return c->id == id; });
  TodoNodePtr moved = *at;
  std::erase_if(siblings, [&](const TodoNodePtr& c) { return c->id == id; });
  siblings.insert(siblings.begin(), std::move(moved));
  return true;
}

platform::Task<void> TodoListPageState::stopTimer() {
  TimeTracker* tracker = ports_.timer.tracker;
  if (!tracker) co_return;
  const platform::AliveToken alive = lifetime_.token();
  highlightedId_.reset();
  requestDueFocus(std::nullopt);
  const auto entry = co_await tracker->stopTimer();
  if (!alive || !entry) co_return;
  showInfoSnack(t().timerStoppedSnack(l10n::formatDuration(t(), entry->workedAt(deps_.clock.nowMs()))));
}

void TodoListPageState::requestDueFocus(std::optional<std::string> id) {
  dueFocusTaskId_ = std::move(id);
  ++dueFocusRequest_;
  stateChanged();
}

void TodoListPageState::showInfoSnack(const std::string& message) {
  const auto& messenger = ports_.messenger;
  if (!messenger) return;
  UndoSnackBar bar;
  bar.message = message;
  bar.bottomMargin = snackBottomMargin();
  messenger->show(std::move(bar));
  if (infoSnackTimer_) deps_.clock.cancel(infoSnackTimer_);
  infoSnackTimer_ = deps_.clock.schedule(kInfoSnackMs, [this, alive = lifetime_.token(), messenger] {
    if (!alive) return;
    infoSnackTimer_ = 0;
    // A newer undo offer owns the host now and ends its own bar.
    if (!undo_.hasPending()) messenger->removeAll();
  });
}

}  // namespace tamlo
