#include "widgets/rules/task_row_model.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace tamlo {
namespace {

// Runs a test body in a time zone with daylight-saving changes.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

const l10n::AppLocalizations& english() {
  static const auto t = l10n::lookupAppLocalizations("en");
  return *t;
}

int64_t at(int y, int mo, int d, int h, int mi) {
  return LocalDateTime::of(y, mo, d, h, mi).epochMs();
}

TEST(TaskRowModel, RowHeightNeverShrinks) {
  EXPECT_EQ(taskRowHeight(1), 76);
  EXPECT_EQ(taskRowHeight(0.8), 76);
  EXPECT_EQ(taskRowHeight(1.5), 114);
}

TEST(TaskRowModel, DueTextsByCalendarDay) {
  ZoneGuard zone("Europe/Berlin");
  struct Case {
    int64_t due, now;
    std::string expected;
    bool overdue;
  };
  const int64_t nine = at(2026, 6, 10, 9, 0);
  const Case cases[] = {
      {at(2026, 6, 9, 23, 30), nine,
       "⚠ " + formatDayMonth(english(), LocalDateTime::fromEpochMs(at(2026, 6, 9, 0, 0))) + " · 23:30", true},
      {at(2026, 6, 10, 8, 0), nine, "Today · 08:00", true},
      {at(2026, 6, 11, 7, 5), nine, "Tomorrow · 07:05", false},
      {at(2026, 6, 17, 7, 5), nine,
       formatDayMonth(english(), LocalDateTime::fromEpochMs(at(2026, 6, 17, 0, 0))) + " · 07:05", false},
      // The night the clocks go forward: the day has 23 hours, late evening
      // before it still reaches into the following calendar day properly.
      {at(2026, 3, 30, 0, 30), at(2026, 3, 29, 0, 10), "Tomorrow · 00:30", false},
      // The night the clocks go back: 25 hours; 23:30 on the next day is still tomorrow.
      {at(2026, 10, 26, 23, 30), at(2026, 10, 25, 0, 5), "Tomorrow · 23:30", false},
      {at(2026, 10, 25, 23, 30), at(2026, 10, 25, 0, 5), "Today · 23:30", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDueBrief(english(), c.due, c.now), c.expected);
    EXPECT_EQ(isDueOverdue(c.due, c.now), c.overdue);
  }
  EXPECT_EQ(formatDayMonth(english(), LocalDateTime::fromEpochMs(at(2026, 6, 9, 12, 0))), "Jun 9");
}

TEST(TaskRowModel, BadgeTooltips) {
  EXPECT_EQ(badgeTooltip(english(), {}), "Details");
  EXPECT_EQ(badgeTooltip(english(), {3, 0, 0}), "Details · 3 emails");
  EXPECT_EQ(badgeTooltip(english(), {3, 1, 2}), "Details · 1 unread email · 2 attachments");
  EXPECT_EQ(unreadBadgeText(9), "9");
  EXPECT_EQ(unreadBadgeText(12), "9+");
}

TEST(TaskRowModel, PathFitsFromItsEndAndCaches) {
  clearPathFitCache();
  int measured = 0;
  // Ten pixels per code point, twelve high.
  TextMeasure measure = [&](std::string_view text) {
    ++measured;
    int64_t points = 0;
    for (unsigned char c : text) points += (c & 0xC0) != 0x80;
    return std::pair<double, double>{10.0 * static_cast<double>(points), 12.0};
  };
  EXPECT_EQ(fitPathFromEnd("abc", 100, 11, 1, measure).text, "abc");
  EXPECT_EQ(fitPathFromEnd("Home / Work / Tax", 80, 11, 1, measure).text, "… / Tax");  // budget 79
  EXPECT_EQ(fitPathFromEnd("Home / Work / Tax", 120, 11, 1, measure).text, "… ork / Tax");
  EXPECT_EQ(fitPathFromEnd("abcdef", 25, 11, 1, measure).text, "…");
  // A combining accent stays with its letter.
  EXPECT_EQ(fitPathFromEnd("xxxxxe\xCC\x81", 41, 11, 1, measure).text, "… e\xCC\x81");
  const int before = measured;
  fitPathFromEnd("Home / Work / Tax", 120, 11, 1, measure);
  EXPECT_EQ(measured, before);
  EXPECT_EQ(fitPathFromEnd("", 50, 11, 1, measure).text, "");
}

const l10n::AppLocalizations& german() {
  static const auto t = l10n::lookupAppLocalizations("de");
  return *t;
}

// Dates follow the app's language, not the process locale: the process here
// says French, and the two catalogues still get their own month names.
TEST(TaskRowModel, DatesFollowTheAppLanguage) {
  ZoneGuard zone("Europe/Berlin");
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("fr_FR"), status);
  const int64_t now = at(2026, 6, 10, 9, 0);
  const int64_t inAWeek = at(2026, 6, 17, 7, 5);
  // Each language orders day and month itself.
  EXPECT_EQ(formatDueBrief(english(), inAWeek, now), "Jun 17 · 07:05");
  EXPECT_EQ(formatDueBrief(*l10n::lookupAppLocalizations("hu"), inAWeek, now), "jún. 17. · 07:05");
  EXPECT_EQ(formatDueBrief(german(), inAWeek, now), "17. Juni · 07:05");
  EXPECT_EQ(formatDueBrief(german(), at(2026, 6, 11, 7, 5), now), german().dueDateTomorrow("07:05"));
  const auto due = LocalDateTime::of(2026, 6, 17, 7, 5);
  EXPECT_EQ(formatRoundLabel(english(), due), english().recurDoneNote("Wed, 6/17/2026 07:05"));
  EXPECT_EQ(formatRoundLabel(german(), due), german().recurDoneNote("Mi., 17.6.2026 07:05"));
  icu::Locale::setDefault(before, status);
}

TEST(TaskRowModel, SwipeRightsAndOutcomes) {
  const RowSwipeRights both{true, true}, rightOnly{true, false}, none{};
  struct RightsCase {
    bool editable, shared, sharedCanEdit;
    bool right, left;
  };
  for (const auto& c : std::vector<RightsCase>{{true, false, false, true, true},
                                               {false, false, false, false, false},
                                               {true, true, true, true, false},
                                               {true, true, false, false, false},
                                               {false, true, true, false, false}}) {
    const auto r = rowSwipeRights(c.editable, c.shared, c.sharedCanEdit);
    EXPECT_EQ(r.right, c.right);
    EXPECT_EQ(r.left, c.left);
  }
  struct OutcomeCase {
    double dx, velocity;
    RowSwipeRights rights;
    int expected;
  };
  // Row 500 wide: the dismiss point is 200; a fling counts from 75.
  for (const auto& c : std::vector<OutcomeCase>{{199, 0, both, 0},
                                                {200, 0, both, 1},
                                                {-200, 0, both, -1},
                                                {-450, 0, rightOnly, 0},
                                                {300, 0, none, 0},
                                                {80, 1200, both, 1},
                                                {80, -1200, both, 0},
                                                {-80, -1200, both, -1},
                                                {70, 5000, both, 0},
                                                {80, 900, both, 0}}) {
    EXPECT_EQ(rowSwipeOutcome(c.dx, c.velocity, 500, c.rights), c.expected) << c.dx << " " << c.velocity;
  }
  EXPECT_EQ(clampRowSwipe(-40, rightOnly), 0);
  EXPECT_EQ(clampRowSwipe(40, rightOnly), 40);
  // Two fingers mostly up or down scroll the list; sideways they swipe the row.
  EXPECT_FALSE(rowClaimsScroll(0.2, 1.0, false));
  EXPECT_TRUE(rowClaimsScroll(-1.0, 0.3, false));
  EXPECT_FALSE(rowClaimsScroll(0, 0, false));
  EXPECT_TRUE(rowClaimsScroll(0.1, 1.0, true));
}

TEST(TaskRowModel, SwipeBackgrounds) {
  const auto complete = rowSwipeBackground(english(), false, 1);
  EXPECT_EQ(complete.color, 0xFF1B5E20u);
  EXPECT_EQ(complete.label, "Complete");
  EXPECT_TRUE(complete.atLeft);
  EXPECT_EQ(complete.textAlpha, 1);
  const auto remove = rowSwipeBackground(english(), false, -1);
  EXPECT_EQ(remove.color, 0xFFB71C1Cu);
  EXPECT_EQ(remove.label, "Delete");
  EXPECT_FALSE(remove.atLeft);
  const auto reopen = rowSwipeBackground(english(), true, 1);
  EXPECT_EQ(reopen.color, 0x801B5E20u);
  EXPECT_EQ(reopen.label, "Reopen");
  EXPECT_EQ(reopen.textAlpha, 0.54);
  EXPECT_EQ(rowSwipeBackground(english(), true, -1).color, 0x80B71C1Cu);
}

TEST(TaskRowModel, TimerButtonFollowsTheRunningEntry) {
  models::TimeEntry entry;
  entry.taskId = "a";
  EXPECT_EQ(timerButtonState("a", nullptr), TimerButtonState::start);
  EXPECT_EQ(timerButtonState("a", &entry), TimerButtonState::running);
  EXPECT_EQ(timerButtonState("b", &entry), TimerButtonState::start);  // some other task's timer
  entry.pausedAt = 5;
  EXPECT_EQ(timerButtonState("a", &entry), TimerButtonState::paused);
  EXPECT_TRUE(timerRunsOn("a", &entry));
  entry.stoppedAt = 6;
  EXPECT_EQ(timerButtonState("a", &entry), TimerButtonState::start);
  EXPECT_EQ(timerButtonTooltip(english(), TimerButtonState::paused), "Resume");
  EXPECT_EQ(timerButtonTooltip(english(), TimerButtonState::running), "Stop timer");
  EXPECT_EQ(timerButtonTooltip(english(), TimerButtonState::start), "Start timer");
}

TEST(TaskRowModel, RowControls) {
  ZoneGuard zone("Europe/Berlin");
  const int64_t now = at(2026, 6, 10, 9, 0);
  auto node = TodoNode::make("a", "Report", false);
  RowControlsInput in;
  in.node = node.get();
  in.nowMs = now;

  // A plain open task: star, badge, delete and handle; no timer without a profile.
  auto c = decideRowControls(english(), in);
  EXPECT_TRUE(c.starEnabled && c.showDelete && c.deleteEnabled && c.showDragHandle && c.dragEnabled);
  EXPECT_EQ(c.dragTooltip, "Reorder");
  EXPECT_FALSE(c.showTimer || c.showLock);
  EXPECT_TRUE(c.tapOpens && c.doubleTapRenames);
  EXPECT_EQ(c.teamLabel, "");
  EXPECT_EQ(c.dueText, "");
  in.profileLoaded = true;
  EXPECT_TRUE(decideRowControls(english(), in).showTimer);

  // Due, recurring, owned by a team the user only observes, with an assignee.
  node->dueAt = at(2026, 6, 10, 8, 0);
  node->recurrence = "FREQ=DAILY";
  node->ownerTeamId = "t1";
  node->assigneeId = "u2";
  in.editable = false;
  in.teamName = "";
  in.assigneeLabel = "Ana";
  c = decideRowControls(english(), in);
  EXPECT_EQ(c.dueText, "Today · 08:00");
  EXPECT_TRUE(c.dueOverdue && c.recurring && c.separator);
  EXPECT_EQ(c.teamLabel, "Unnamed team");
  EXPECT_TRUE(c.showLock);
  EXPECT_EQ(c.lockTooltip, "You may only view this team's items.");
  EXPECT_EQ(c.assigneeTooltip, "Assigned to Ana");
  EXPECT_FALSE(c.starEnabled || c.deleteEnabled || c.dragEnabled || c.timerEnabled || c.doubleTapRenames);
  EXPECT_TRUE(c.showDelete && c.showDragHandle && c.showTimer && c.tapOpens);
  EXPECT_EQ(c.dragTooltip, "You may only view this team's items.");
  // A team that is not loaded shows no badge; an assignee outside the cache no avatar.
  in.teamName.reset();
  in.assigneeLabel.reset();
  c = decideRowControls(english(), in);
  EXPECT_EQ(c.teamLabel, "");
  EXPECT_EQ(c.assigneeTooltip, "");

  // Badges: unread mails win over the read dot.
  in.badges = {14, 12, 1};
  c = decideRowControls(english(), in);
  EXPECT_EQ(c.unreadText, "9+");
  EXPECT_FALSE(c.readDot);
  EXPECT_TRUE(c.attachmentBadge);
  in.badges = {3, 0, 0};
  c = decideRowControls(english(), in);
  EXPECT_TRUE(c.readDot);
  EXPECT_EQ(c.badgeTooltip, "Details · 3 emails");

  // A done list shows as a task tile: no drag handle, no timer, the title opens nothing.
  auto doneList = TodoNode::make("l", "Old list", true);
  doneList->isDone = true;
  RowControlsInput done;
  done.node = doneList.get();
  done.doneRow = true;
  done.profileLoaded = true;
  c = decideRowControls(english(), done);
  EXPECT_FALSE(c.showDragHandle || c.showTimer || c.tapOpens);
  EXPECT_TRUE(c.showDelete && c.starEnabled);
  // An open list: handle and opening, no task controls.
  auto openList = TodoNode::make("m", "Groceries", true);
  RowControlsInput listIn;
  listIn.node = openList.get();
  c = decideRowControls(english(), listIn);
  EXPECT_TRUE(c.showDragHandle && c.tapOpens && !c.showDelete && !c.showTimer);
  // An open list the user shares leads to its share settings, which need
  // the profile; a done one and a task never do.
  listIn.sharedByMe = true;
  c = decideRowControls(english(), listIn);
  EXPECT_TRUE(c.showManageAccess && !c.manageAccessEnabled);
  EXPECT_EQ(c.manageAccessTooltip, "Manage access");
  listIn.profileLoaded = true;
  EXPECT_TRUE(decideRowControls(english(), listIn).manageAccessEnabled);
  done.sharedByMe = true;
  EXPECT_FALSE(decideRowControls(english(), done).showManageAccess);
  in.sharedByMe = true;
  EXPECT_FALSE(decideRowControls(english(), in).showManageAccess);
  in.sharedByMe = false;
  // A page of a list shared with the user has no delete button.
  in.sharedListPage = true;
  EXPECT_FALSE(decideRowControls(english(), in).showDelete);
}

}  // namespace
}  // namespace tamlo

namespace tamlo {
namespace {

TEST(TextShadows, FollowTheLuminanceOfTheRowColour) {
  struct Case {
    uint32_t color;
    int shadows;
  };
  for (const Case c : {Case{0xFF000000, 0}, Case{0xFF1E1E1E, 0}, Case{0xFF4D4D4D, 0}, Case{0xFF808080, 1},
                       Case{0xFF3F51B5, 1}, Case{0xFFFFEB3B, 2}, Case{0xFFFFFFFF, 2}, Case{0xFFA5D6A7, 2}}) {
    EXPECT_EQ(textShadowCount(c.color), c.shadows) << std::hex << c.color;
  }
}

// The folder keeps the sub-list's colour where it shows; a colour lost in the
// row (a dark list on a dark row, yellow on yellow) turns white or black.
TEST(FolderIconColor, KeepsOwnColourOnlyWhereItStandsOut) {
  struct Case {
    uint32_t own, row, expected;
  };
  for (const Case c : {Case{0xFFFFEB3B, 0xFF1E1E1E, 0xFFFFEB3B}, Case{0xFF1A237E, 0xFFFFF59D, 0xFF1A237E},
                       Case{0xFF2A2A2A, 0xFF333333, 0xFFFFFFFF}, Case{0xFF3F51B5, 0xFF303F9F, 0xFFFFFFFF},
                       Case{0xFFFFEB3B, 0xFFFFF176, 0xFF000000}, Case{0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000}}) {
    EXPECT_EQ(folderIconColor(c.own, c.row), c.expected) << std::hex << c.own << " on " << c.row;
  }
}

}  // namespace
}  // namespace tamlo
