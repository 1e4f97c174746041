#include "task_row_model.h"

#include <gtest/gtest.h>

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
       "⚠ " + formatDayMonth(LocalDateTime::fromEpochMs(at(2026, 6, 9, 0, 0))) + " · 23:30", true},
      {at(2026, 6, 10, 8, 0), nine, "Today · 08:00", true},
      {at(2026, 6, 11, 7, 5), nine, "Tomorrow · 07:05", false},
      {at(2026, 6, 17, 7, 5), nine,
       formatDayMonth(LocalDateTime::fromEpochMs(at(2026, 6, 17, 0, 0))) + " · 07:05", false},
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
  EXPECT_EQ(formatDayMonth(LocalDateTime::fromEpochMs(at(2026, 6, 9, 12, 0))).substr(0, 3), "9. ");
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

}  // namespace
}  // namespace tamlo
