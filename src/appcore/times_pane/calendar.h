// The month calendar of the times pane and the day view's total: the grid
// from Monday, each day's worked seconds and the cells' short durations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "times_pane/period.h"

namespace tamlo::times_pane {

struct CalendarGrid {
  int rows = 0;
  // rows × 7 day numbers, 0 for a cell outside the month.
  std::vector<int> cells;
};
CalendarGrid calendarGrid(int year, int month);

// Index 1..31: the stored seconds of the stopped entries that start on that
// local day of the month; others add nothing.
std::array<int64_t, 32> dayTotalsForMonth(const std::vector<models::TimeEntry>& entries, int year, int month,
                                          const LocalZone& zone);

// The stored seconds of the stopped entries.
int64_t stoppedTotal(const std::vector<models::TimeEntry>& entries);

}  // namespace tamlo::times_pane
