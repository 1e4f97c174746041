/*
 * Works out the calendar for the due picker. It uses std::chrono for the date arithmetic, which
 * covers month lengths, weekdays and adding days or months, and ICU for the localised month and
 * weekday names and the first weekday. monthWeeks places a month's days in a 6×7 grid. moveDay
 * turns a GridMove into a new day and clamps it to a DayRange, and the calendar widget calls it on
 * each key.
 */
#include "pickers/month_grid.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tamlo::pickers {
namespace {

std::chrono::sys_days toDays(const CalendarDay& d) {
  return std::chrono::year{d.year} / std::chrono::month{static_cast<unsigned>(d.month)} /
         std::chrono::day{static_cast<unsigned>(d.day)};
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

int daysInMonth(int year, int month) {
  const std::chrono::year_month_day_last last{
      std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / std::chrono::last};
  // year_month_day_last gives the month's real length, including 29 in a leap February.
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

int weekdayOf(const CalendarDay& d) {
  // c_encoding counts Sunday as 0, and the +1 shifts it to ICU's numbering with 1 for Sunday and 7
  // for Saturday.
  return static_cast<int>(std::chrono::weekday{toDays(d)}.c_encoding()) + 1;
}

MonthWeeks monthWeeks(int year, int month, int firstWeekday) {
  MonthWeeks weeks{};
  // The number of blank cells before day 1. A month starting on Wednesday (4) with Monday (2)
  // first gives (4 − 2 + 7) % 7 = 2. At most 6 blanks plus 31 days makes 37 cells, so six rows
  // always fit.
  const int lead = (weekdayOf({year, month, 1}) - firstWeekday + 7) % 7;
  for (int day = 1; day <= daysInMonth(year, month); ++day) {
    const int cell = lead + day - 1;
    weeks.at(static_cast<size_t>(cell / 7)).at(static_cast<size_t>(cell % 7)) = day;
  }
  return weeks;
}

CalendarDay addMonths(const CalendarDay& d, int months) {
  // Counts months from year 0 so the year carries over. Jan 31 2024 plus 1 gives index 2024·12 +
  // 1, which is February 2024. The day is then cut to 29.
  const int index = d.year * 12 + (d.month - 1) + months;
  const int year = index / 12;
  const int month = index % 12 + 1;
  return {year, month, std::min(d.day, daysInMonth(year, month))};
}

CalendarDay addDays(const CalendarDay& d, int days) {
  // Goes through sys_days, so adding days crosses month and year boundaries correctly.
  const std::chrono::year_month_day ymd{toDays(d) + std::chrono::days{days}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

CalendarDay moveDay(const CalendarDay& from, GridMove move, const DayRange& range) {
  auto to = from;
  switch (move) {
    case GridMove::left:
      to = addDays(from, -1);
      break;
    case GridMove::right:
      to = addDays(from, 1);
      break;
    case GridMove::up:
      to = addDays(from, -7);
      break;
    case GridMove::down:
      to = addDays(from, 7);
      break;
    case GridMove::previousMonth:
      to = addMonths(from, -1);
      break;
    case GridMove::nextMonth:
      to = addMonths(from, 1);
      break;
    case GridMove::monthStart:
      to.day = 1;
      break;
    case GridMove::monthEnd:
      to.day = daysInMonth(from.year, from.month);
      break;
  }
  // Every move, including month jumps, ends clamped to the range. A Page Up before the range's
  // first day therefore stops on that first day.
  return range.clamp(to);
}

CalendarNames calendarNames(const l10n::AppLocalizations& texts) {
  CalendarNames names;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(texts.localeName().c_str());
  icu::DateFormatSymbols symbols(locale, status);
  // If the ICU symbols can't be loaded, the names keep their defaults and firstWeekday stays at 2.
  if (U_FAILURE(status)) return names;
  int32_t count = 0;
  const auto* months =
      symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE);
  // Copies at most 12 names, so a longer ICU list can't go past the array.
  for (int32_t i = 0; i < count && i < 12; ++i) names.months.at(static_cast<size_t>(i)) = utf8(months[i]);
  // ICU's weekday list starts with an empty entry, so Sunday is 1.
  const auto* days =
      symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 1; i < count && i <= 7; ++i) names.weekdays.at(static_cast<size_t>(i - 1)) = utf8(days[i]);
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  // firstWeekday is overwritten only if the ICU calendar was created. It uses the same 1-is-Sunday
  // numbering as weekdayOf.
  if (U_SUCCESS(status)) names.firstWeekday = calendar->getFirstDayOfWeek(status);
  return names;
}

std::string monthTitle(const CalendarNames& names, int year, int month) {
  return names.months.at(static_cast<size_t>(month - 1)) + " " + std::to_string(year);
}

}  // namespace tamlo::pickers
