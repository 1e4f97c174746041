// Decisions behind the controls of a task or list row: row height, the short
// due text, the badge tooltip and fitting a path into a width. Plain values;
// the widgets only show them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "l10n/app_localizations.h"
#include "models/time_entry.h"
#include "tree/recurrence.h"
#include "tree/todo_node.h"

namespace tamlo {

inline constexpr double kTaskRowBaseHeight = 76;

// 76 logical pixels, times the text scale when that is above 1.
double taskRowHeight(double textScale);

// How many shadows white text gets over argb: none on dark colours, one soft
// one in between, two strong ones on light colours, by relative luminance.
int textShadowCount(uint32_t argb);

// A list row's folder icon over a row of colour row: the sub-list's own colour
// where it stands out (3:1), else white or black, whichever stands out more,
// so the icon reads on any theme's rows.
uint32_t folderIconColor(uint32_t own, uint32_t row);

// Day and short month of a local date as the catalogue's language writes
// them ("Mar 5", "5. März"), whatever the process locale says.
std::string formatDayMonth(const l10n::AppLocalizations& texts, const LocalDateTime& date);

// The short due text: overdue days get a warning sign, today and tomorrow
// their words, any other day its date; always followed by the 24-hour time.
// Days are calendar days, so a daylight-saving change does not shift them.
std::string formatDueBrief(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs);

// The due instant lies before now (a task due earlier today is overdue too).
bool isDueOverdue(int64_t dueAtMs, int64_t nowMs);

// The line that seals a completed recurring round: its due date (the
// language's "yMEd" form) and the 24-hour time.
std::string formatRoundLabel(const l10n::AppLocalizations& texts, const LocalDateTime& due);

struct TaskBadgeCounts {
  int64_t mails = 0;
  int64_t unread = 0;
  int64_t attachments = 0;
};

// "Details", then the mail count (unread ones first) and the attachments.
std::string badgeTooltip(const l10n::AppLocalizations& texts, const TaskBadgeCounts& counts);
// The text of the unread-mail pill: the count, or "9+" from 10 on.
std::string unreadBadgeText(int64_t unread);

// Measures a text on one line: its width and height in logical pixels.
using TextMeasure = std::function<std::pair<double, double>(std::string_view)>;

struct FittedPath {
  double height = 0;
  std::string text;
};

// The longest tail of path, after "… ", that fits width; "…" when not even
// one character fits. Results are cached per (budget, font size, scale, text)
// for the process, at most 512 entries.
FittedPath fitPathFromEnd(std::string_view path, double width, double fontSize, double textScale,
                          const TextMeasure& measure);
void clearPathFitCache();

// ---- swipes on open and done rows ----

struct RowSwipeRights {
  bool right = false;  // complete (open row) or reopen (done row)
  bool left = false;   // delete
};

// A node the user may not edit cannot be swiped; a page of a list shared with
// the user offers only the swipe to the right, and only with the edit right.
RowSwipeRights rowSwipeRights(bool editable, bool sharedListPage, bool sharedCanEdit);

// A swipe's offset as the row shows it: nothing in a direction not allowed.
double clampRowSwipe(double dx, RowSwipeRights rights);

// Where a released swipe ends: +1 the right action, -1 the left action, 0
// back in place. It counts past 40 % of the row's width, or from 15 % on
// when flung faster than 1000 pixels a second the same way.
int rowSwipeOutcome(double dx, double velocity, double width, RowSwipeRights rights);

// A two-finger touchpad scroll belongs to the row (not the list) once it is
// more sideways than up or down, and for the rest of that swipe.
bool rowClaimsScroll(double deltaX, double deltaY, bool swipeUnderway);

struct RowSwipeBackground {
  uint32_t color = 0;  // ARGB
  std::string label;
  std::string icon;      // icon name
  bool atLeft = true;    // icon and label start at the left edge
  double textAlpha = 1;  // of the white icon and label
};
// What shows behind a row swiped that way (direction +1 right, -1 left).
RowSwipeBackground rowSwipeBackground(const l10n::AppLocalizations& texts, bool doneRow, int direction);

// ---- timer button ----

enum class TimerButtonState { start, running, paused };
// The running entry belongs to the task and is not stopped (paused counts).
bool timerRunsOn(const std::string& taskId, const models::TimeEntry* running);
TimerButtonState timerButtonState(const std::string& taskId, const models::TimeEntry* running);
std::string timerButtonTooltip(const l10n::AppLocalizations& texts, TimerButtonState state);

// ---- the controls of one row ----

struct RowControlsInput {
  const TodoNode* node = nullptr;
  bool doneRow = false;
  bool editable = true;
  bool profileLoaded = false;  // timers need a signed-in user's profile
  bool sharedListPage = false;
  // The row's list is one the user shares with others.
  bool sharedByMe = false;
  bool reorderable = true;  // open rows have a drag index
  // The owning team when it is among the loaded teams: its name.
  std::optional<std::string> teamName{};
  // The assignee's display label when the member is cached.
  std::optional<std::string> assigneeLabel{};
  TaskBadgeCounts badges{};
  const models::TimeEntry* running = nullptr;
  int64_t nowMs = 0;
};

struct RowControls {
  // Second line of a task tile (due text, team); a list shows the team under its title.
  std::string dueText;
  bool dueOverdue = false;
  bool recurring = false;
  std::string teamLabel;   // empty: no team badge
  bool separator = false;  // "  ·  " between due text and team
  bool showLock = false;
  std::string lockTooltip;
  std::string assigneeTooltip;  // empty: no avatar
  // Badge icon; off where a task has no detail page (templates).
  bool showBadge = true;
  bool noteContent = false;
  std::string badgeTooltip;
  std::string unreadText;  // empty: no unread pill
  bool readDot = false;
  bool attachmentBadge = false;
  // Buttons.
  bool starEnabled = false;
  std::string starTooltip;
  // No star button; a favourite shows an amber star that does nothing
  // (templates, whose favourites change by swipe and sheet).
  bool starMark = false;
  bool showTimer = false;
  bool timerEnabled = false;
  TimerButtonState timer = TimerButtonState::start;
  std::string timerTooltip;
  bool showDelete = false;
  bool deleteEnabled = false;
  bool showDragHandle = false;
  bool dragEnabled = false;
  std::string dragTooltip;
  // An open list the user shares: the button to its share settings, which
  // need the signed-in profile.
  bool showManageAccess = false;
  bool manageAccessEnabled = false;
  std::string manageAccessTooltip;
  // Title area: a tap opens (the detail page, or the sub-list); a double tap renames.
  bool tapOpens = false;
  bool doubleTapRenames = false;
};

RowControls decideRowControls(const l10n::AppLocalizations& texts, const RowControlsInput& in);

}  // namespace tamlo
