// The rules of the due picker's month grid: the weeks of a month from the
// language's first weekday, the days offered and where a key moves the day.
// Names come from ICU in the catalogue's language, never the process locale.
#pragma once

#include <array>
#include <compare>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"

namespace tamlo::pickers {

struct CalendarDay {
  int year = 2020;
  int month = 1;  // 1 to 12
  int day = 1;
  auto operator<=>(const CalendarDay&) const = default;
};

// Weekdays count as ICU does: 1 is Sunday, 7 is Saturday.
int daysInMonth(int year, int month);
int weekdayOf(const CalendarDay& d);

// Six weeks of seven cells from firstWeekday; 0 marks a cell outside the month.
using MonthWeeks = std::array<std::array<int, 7>, 6>;
MonthWeeks monthWeeks(int year, int month, int firstWeekday);

// The same day months later (or earlier), cut to the month's length.
CalendarDay addMonths(const CalendarDay& d, int months);
CalendarDay addDays(const CalendarDay& d, int days);

struct DayRange {
  CalendarDay first;
  CalendarDay last;
  bool contains(const CalendarDay& d) const { return first <= d && d <= last; }
  CalendarDay clamp(const CalendarDay& d) const { return d < first ? first : (last < d ? last : d); }
};

enum class GridMove { left, right, up, down, previousMonth, nextMonth, monthStart, monthEnd };

// Where a key takes the selected day; never out of range.
CalendarDay moveDay(const CalendarDay& from, GridMove move, const DayRange& range);

struct CalendarNames {
  std::array<std::string, 12> months;   // stand-alone, January first
  std::array<std::string, 7> weekdays;  // short, Sunday first
  int firstWeekday = 2;
};

CalendarNames calendarNames(const l10n::AppLocalizations& texts);
// "Dezember 2026": the stand-alone month name and the year.
std::string monthTitle(const CalendarNames& names, int year, int month);

}  // namespace tamlo::pickers
