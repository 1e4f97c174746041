// The times pane's list: entries sorted with running ones on top, grouped by
// day, ISO week, month and year with totals, and flattened into summary and
// entry rows for the period shown. Totals hold the stored worked seconds of
// stopped entries; a running timer adds nothing.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "times_pane/labels.h"
#include "times_pane/period.h"

namespace tamlo::times_pane {

using models::TimeEntry;

// Running entries first (either order), then by start.
std::vector<TimeEntry> sortedEntries(std::vector<TimeEntry> entries, bool oldestFirst);

// The stored worked seconds of a stopped entry; 0 for a running one or none stored.
int64_t countedSeconds(const TimeEntry& e);

struct DayGroup {
  Day day;
  int64_t total = 0;
  std::vector<size_t> entries;  // indexes into the sorted entries
};

// A week that runs into the next month (or year) is split there: month and
// year totals hold only their own days.
struct WeekGroup {
  IsoWeek week;
  int64_t total = 0;
  std::vector<size_t> days;
};

struct MonthGroup {
  int year = 0;
  int month = 0;
  int64_t total = 0;
  std::vector<size_t> weeks;
};

struct YearGroup {
  int year = 0;
  int64_t total = 0;
  std::vector<size_t> months;
};

// Every kind keeps the order in which it was first met: the sort order.
struct Groups {
  std::vector<DayGroup> days;
  std::vector<WeekGroup> weeks;
  std::vector<MonthGroup> months;
  std::vector<YearGroup> years;
};

Groups buildGroups(const std::vector<TimeEntry>& sorted, const LocalZone& zone);

enum class SummaryLevel { year, month, week, day };

struct ListItem {
  bool isEntry = false;
  SummaryLevel level = SummaryLevel::day;  // summary rows
  std::string key;                         // "2024", "2024-03", "2024-03|2024-W10", "2024-03-05"
  std::string label;
  int64_t total = 0;
  size_t entry = 0;  // entry rows: index into the sorted entries
};

// The rows of the filter; entries of a collapsed day (by day key) are left out.
std::vector<ListItem> flatItems(TimeFilter filter, const Groups& groups, size_t entryCount,
                                const std::set<std::string>& collapsedDays, const DateLabels& labels);

}  // namespace tamlo::times_pane
