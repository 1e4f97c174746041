// The due picker's month grid: weeks from either first weekday, months of
// every length, year ends, the offered range, and names from the language.

#include "pickers/month_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::pickers {
namespace {

// Each month fills a grid of 6 x 7 = 42 cells, with 0 in cells that hold no day. The first weekday
// uses 1 for Sunday, 2 for Monday and 7 for Saturday.
TEST(MonthGridTest, WeeksHoldEachDayOnceFromTheFirstWeekday) {
  struct Case {
    int year, month, firstWeekday;
    int firstCell;  // where day 1 sits
    int days;
  };
  constexpr int kSunday = 1, kMonday = 2, kSaturday = 7;
  // December 2026 begins on a Tuesday: cell 1 when weeks start Monday, cell 2 when they start
  // Sunday. February 2026 begins on a Sunday: cell 6 Monday-first, cell 0 Sunday-first. February
  // 2024 has 29 days.
  for (const Case& c :
       {Case{2026, 12, kMonday, 1, 31}, Case{2026, 12, kSunday, 2, 31}, Case{2026, 2, kMonday, 6, 28},
        Case{2026, 2, kSunday, 0, 28}, Case{2024, 2, kMonday, 3, 29}, Case{2030, 9, kSaturday, 1, 30},
        Case{2027, 1, kMonday, 4, 31}}) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + " first " +
                 std::to_string(c.firstWeekday));
    EXPECT_EQ(daysInMonth(c.year, c.month), c.days);
    const auto weeks = monthWeeks(c.year, c.month, c.firstWeekday);
    for (int cell = 0; cell < 42; ++cell) {
      // The checked .at calls make a grid with fewer than six rows or seven columns fail loudly
      // instead of reading past its end.
      const int day = weeks.at(static_cast<size_t>(cell / 7)).at(static_cast<size_t>(cell % 7));
      const int expected = cell >= c.firstCell && cell < c.firstCell + c.days ? cell - c.firstCell + 1 : 0;
      EXPECT_EQ(day, expected) << "cell " << cell;
    }
  }
}

TEST(MonthGridTest, KeysMoveTheDayAcrossMonthsAndYearsButNotOutOfRange) {
  const DayRange range{{2020, 1, 1}, {2035, 1, 1}};
  struct Case {
    CalendarDay from;
    GridMove move;
    CalendarDay to;
  };
  for (const Case& c : {
           // Left and right move one day and up and down move seven, each crossing month and year
           // ends. Month moves keep the day but cut it to the month's length: 31 January gives 28
           // February, and in 2024 31 March gives 29 February.
           Case{{2026, 12, 31}, GridMove::right, {2027, 1, 1}},
           Case{{2027, 1, 1}, GridMove::left, {2026, 12, 31}},
           Case{{2026, 12, 28}, GridMove::down, {2027, 1, 4}},
           Case{{2027, 1, 3}, GridMove::up, {2026, 12, 27}},
           Case{{2026, 1, 31}, GridMove::nextMonth, {2026, 2, 28}},
           Case{{2024, 3, 31}, GridMove::previousMonth, {2024, 2, 29}},
           Case{{2026, 12, 15}, GridMove::previousMonth, {2026, 11, 15}},
           Case{{2026, 2, 15}, GridMove::monthStart, {2026, 2, 1}},
           Case{{2024, 2, 15}, GridMove::monthEnd, {2024, 2, 29}},
           Case{{2020, 1, 3}, GridMove::up, {2020, 1, 1}},
           Case{{2020, 1, 15}, GridMove::previousMonth, {2020, 1, 1}},
           Case{{2034, 12, 31}, GridMove::down, {2035, 1, 1}},
           Case{{2034, 12, 15}, GridMove::nextMonth, {2035, 1, 1}},
           Case{{2035, 1, 1}, GridMove::monthEnd, {2035, 1, 1}},
       }) {
    const auto to = moveDay(c.from, c.move, range);
    EXPECT_EQ(to, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " move "
                        << static_cast<int>(c.move) << " gave " << to.year << "-" << to.month << "-"
                        << to.day;
  }
}

TEST(MonthGridTest, NamesAndFirstWeekdayFollowTheLanguage) {
  struct Case {
    const char* language;
    const char* december;
    const char* monday;
    int firstWeekday;
  };
  for (const Case& c : {Case{"de", "Dezember", "Mo", 2}, Case{"en", "December", "Mon", 1}}) {
    // Month names start at index 0 for January, and weekday names start at index 0 for Sunday, so
    // index 1 is Monday. German weeks start on Monday (2), English ones on Sunday (1).
    const auto names = calendarNames(*l10n::lookupAppLocalizations(c.language));
    EXPECT_EQ(names.months.at(11), c.december) << c.language;
    EXPECT_EQ(names.weekdays.at(1), c.monday) << c.language;
    EXPECT_EQ(names.firstWeekday, c.firstWeekday) << c.language;
    // The title is the month name followed by the year.
    EXPECT_EQ(monthTitle(names, 2026, 12), std::string(c.december) + " 2026");
  }
}

}  // namespace
}  // namespace tamlo::pickers
