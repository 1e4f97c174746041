/*
 * Lays out a month as Monday-first week rows of day numbers, and sums counted seconds per local
 * day of that month and over a whole list; all three are pure functions of their arguments.
 */
#include "times_pane/calendar.h"

#include "times_pane/groups.h"

namespace tamlo::times_pane {

CalendarGrid calendarGrid(int year, int month) {
  const int offset = isoWeekday(Day{year, month, 1}) - 1;
  const int days = daysInMonth(year, month);
  CalendarGrid grid;
  // Rows round up to whole weeks: a month starting on Friday (offset 4) with 31 days needs (4 + 31
  // + 6) / 7 = 5 rows, one starting on Sunday (offset 6) needs 6.
  grid.rows = (offset + days + 6) / 7;
  grid.cells.resize(static_cast<size_t>(grid.rows) * 7, 0);
  for (int d = 1; d <= days; ++d) grid.cells[static_cast<size_t>(offset + d - 1)] = d;
  return grid;
}

std::array<int64_t, 32> dayTotalsForMonth(const std::vector<models::TimeEntry>& entries, int year, int month,
                                          const LocalZone& zone) {
  std::array<int64_t, 32> totals{};
  for (const auto& e : entries) {
    if (!e.stoppedAt) continue;
    const Day d = zone.dayOf(e.startedAt);
    if (d.year == year && d.month == month) totals[static_cast<size_t>(d.day)] += countedSeconds(e);
  }
  return totals;
}

int64_t stoppedTotal(const std::vector<models::TimeEntry>& entries) {
  int64_t sum = 0;
  for (const auto& e : entries) sum += countedSeconds(e);
  return sum;
}

}  // namespace tamlo::times_pane
