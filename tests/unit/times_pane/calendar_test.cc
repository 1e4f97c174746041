/*
 * Checks the calendar view's month grid, laid out in Monday-first weeks with zero cells before day
 * one, and its per-day and overall totals of worked seconds.
 */
#include "times_pane/calendar.h"

#include <gtest/gtest.h>

namespace tamlo::times_pane {
namespace {

TEST(TimesCalendar, RowsAndLeadingCellsFromMonday) {
  struct Case {
    int year, month, rows, leading;
  } cases[] = {{2024, 1, 5, 0}, {2021, 2, 4, 0}, {2024, 12, 6, 6}, {2024, 2, 5, 3}};
  for (const auto& c : cases) {
    const CalendarGrid g = calendarGrid(c.year, c.month);
    EXPECT_EQ(g.rows, c.rows) << c.year << "-" << c.month;
    int leading = 0;
    while (g.cells[static_cast<size_t>(leading)] == 0) ++leading;
    EXPECT_EQ(leading, c.leading);
    EXPECT_EQ(g.cells[static_cast<size_t>(leading)], 1);
  }
}

// The month's range ends at the next month's first instant: an entry there
// belongs to no day of this month, a running one adds nothing either.
TEST(TimesCalendar, DayTotalsCountStoppedEntriesOfTheMonthOnly) {
  const LocalZone zone("Europe/Berlin");
  auto make = [&zone](Day d, int h, std::optional<int64_t> secs, bool running = false) {
    models::TimeEntry e;
    e.startedAt = zone.toEpochMs({d, h, 0, 0});
    if (!running) e.stoppedAt = e.startedAt + 1000;
    e.durationSeconds = secs;
    return e;
  };
  const std::vector<models::TimeEntry> entries{make({2024, 3, 31}, 23, 600), make({2024, 3, 31}, 1, 60),
                                               make({2024, 4, 1}, 0, 999), make({2024, 3, 5}, 9, 500, true),
                                               make({2024, 3, 6}, 9, std::nullopt)};
  const auto totals = dayTotalsForMonth(entries, 2024, 3, zone);
  EXPECT_EQ(totals[31], 660);
  EXPECT_EQ(totals[5], 0);
  EXPECT_EQ(totals[6], 0);
  EXPECT_EQ(totals[1], 0);
  // The overall total still counts the 1 April entry, but not the running one or the one with no
  // stored duration.
  EXPECT_EQ(stoppedTotal(entries), 600 + 60 + 999);
}

}  // namespace
}  // namespace tamlo::times_pane
