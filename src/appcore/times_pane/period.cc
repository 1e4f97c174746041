/*
 * Calendar arithmetic and period ranges for the times pane. Each Day is turned into a signed count
 * of days from 1970-01-01 and back, and weekday, ISO week, month length and the week's Monday all
 * come from that count. LocalZone holds a shared GTimeZone and converts between epoch milliseconds
 * and wall time. periodOf and stepAnchor use it to turn an anchor instant into midnight-based
 * [from, to) ranges and to step the anchor. The key functions format days, weeks and months as
 * strings.
 */
#include "times_pane/period.h"

#include <glib.h>

#include <cstdio>

namespace tamlo::times_pane {

// Cycles calendar, day, week, month, year, all; `all` falls out of the switch to the final return,
// which wraps round to calendar.
TimeFilter nextFilter(TimeFilter f) {
  switch (f) {
    case TimeFilter::calendar:
      return TimeFilter::day;
    case TimeFilter::day:
      return TimeFilter::week;
    case TimeFilter::week:
      return TimeFilter::month;
    case TimeFilter::month:
      return TimeFilter::year;
    case TimeFilter::year:
      return TimeFilter::all;
    case TimeFilter::all:
      break;
  }
  return TimeFilter::calendar;
}

// Howard Hinnant's civil-day algorithms: exact over the whole int range we use.
int64_t dayNumber(const Day& d) {
  // Years are counted from March so that the leap day comes last, which puts January and February
  // in the previous year: 1970-01-01 uses y = 1969.
  const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Floor division by 400 for negative years: y = -1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // mp numbers the months from March = 0, so January is 10 and February 11.
  const int64_t mp = (d.month + 9) % 12;
  // (153·mp + 2)/5 gives the days before that month in the March-based year: January (mp 10) gives
  // 1532/5 = 306.
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in a 400-year cycle. Traced for 1970-01-01: era 4, yoe 369, doy
  // 306, doe 135080, and 4·146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

Day dayFromNumber(int64_t n) {
  // The inverse of dayNumber. The same shift goes back in, then eras, years of the era and the day
  // of the year are peeled off in turn.
  n += 719468;
  const int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const int64_t doe = n - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Turns March-based months back into 1–12. For January and February the year then moves forward
  // by one, which undoes dayNumber's shift.
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

Day addDays(const Day& d, int64_t days) {
  return dayFromNumber(dayNumber(d) + days);
}

int isoWeekday(const Day& d) {
  const int64_t n = dayNumber(d);            // 1970-01-01 was a Thursday
  // Adding 7 makes a negative remainder positive before the final modulo. Day -1 gives ((-1) + 10)
  // % 7 = 2, which returns 3, a Wednesday.
  const int64_t wd = ((n % 7) + 7 + 3) % 7;  // 0 = Monday
  return static_cast<int>(wd) + 1;
}

int daysInMonth(int year, int month) {
  const Day first{year, month, 1};
  const Day next = month == 12 ? Day{year + 1, 1, 1} : Day{year, month + 1, 1};
  // The month's length is the gap between its first day and the next month's first day, so no
  // leap-year table is needed: February 2024 gives 29.
  return static_cast<int>(dayNumber(next) - dayNumber(first));
}

Day mondayOf(const Day& d) {
  // Monday gives an offset of 0 and Sunday gives -6.
  return addDays(d, 1 - isoWeekday(d));
}

IsoWeek isoWeek(const Day& d) {
  // The week's Thursday decides its year.
  const Day thursday = addDays(d, 4 - isoWeekday(d));
  // Counts from January 1 of the Thursday's year. Monday 2024-12-30 has its Thursday on
  // 2025-01-02, which gives ordinal 1 and week 1 of 2025.
  const int64_t ordinal = dayNumber(thursday) - dayNumber(Day{thursday.year, 1, 1});
  return {thursday.year, static_cast<int>(ordinal / 7 + 1)};
}

namespace {

std::shared_ptr<void> holdZone(GTimeZone* tz) {
  // The shared pointer owns the GTimeZone reference it is given and unrefs it when the last copy
  // goes. Copies of a LocalZone therefore share one zone.
  return std::shared_ptr<void>(tz, [](void* p) { g_time_zone_unref(static_cast<GTimeZone*>(p)); });
}

GTimeZone* zoneOf(const std::shared_ptr<void>& p) {
  return static_cast<GTimeZone*>(p.get());
}

}  // namespace

LocalZone::LocalZone() : zone_(holdZone(g_time_zone_new_local())) {}

LocalZone::LocalZone(const std::string& identifier) {
  GTimeZone* tz = g_time_zone_new_identifier(identifier.c_str());
  // An identifier GLib does not know gives null, and the UTC zone is used instead.
  zone_ = holdZone(tz ? tz : g_time_zone_new_utc());
}

LocalZone::LocalZone(const LocalZone&) = default;
LocalZone& LocalZone::operator=(const LocalZone&) = default;
LocalZone::~LocalZone() = default;

LocalTime LocalZone::toLocal(int64_t epochMs) const {
  // Floor division: a moment before 1970 still belongs to its own second.
  int64_t secs = epochMs / 1000;
  // C++ division truncates toward zero, so -1 ms gives secs 0. This step moves it back to -1.
  if (epochMs % 1000 < 0) --secs;
  GTimeZone* tz = zoneOf(zone_);
  // Finds the zone's interval that holds this UTC second; a negative result falls back to interval
  // 0 for the offset.
  const gint interval = g_time_zone_find_interval(tz, G_TIME_TYPE_UNIVERSAL, secs);
  const int64_t local = secs + g_time_zone_get_offset(tz, interval < 0 ? 0 : interval);
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  // The same floor is applied to days: a local value of -1 becomes day -1 with rest 86399, which
  // is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return {dayFromNumber(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

int64_t LocalZone::toEpochMs(const LocalTime& t) const {
  GDateTime* dt =
      g_date_time_new(zoneOf(zone_), t.day.year, t.day.month, t.day.day, t.hour, t.minute, t.second);
  // GLib gives null for a wall time it refuses, and the result is then 0. LocalTime has no
  // milliseconds, so the result is always whole seconds.
  if (!dt) return 0;
  const int64_t secs = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return secs * 1000;
}

namespace {

// Brings a month outside 1–12 back into range first, so callers can add a step straight to the
// month. Month 13 of 2024 is January 2025, and month 0 is December 2023.
int64_t firstOfMonth(const LocalZone& zone, int year, int month) {
  while (month < 1) {
    month += 12;
    --year;
  }
  while (month > 12) {
    month -= 12;
    ++year;
  }
  return zone.midnight({year, month, 1});
}

}  // namespace

Period periodOf(TimeFilter filter, int64_t anchorMs, const LocalZone& zone) {
  const Day d = zone.dayOf(anchorMs);
  switch (filter) {
    case TimeFilter::calendar:
    case TimeFilter::month:
      // The calendar shows one month, so it shares the month's range.
      return {firstOfMonth(zone, d.year, d.month), firstOfMonth(zone, d.year, d.month + 1)};
    case TimeFilter::day:
      return {zone.midnight(d), zone.midnight(addDays(d, 1))};
    case TimeFilter::week: {
      const Day monday = mondayOf(d);
      return {zone.midnight(monday), zone.midnight(addDays(monday, 7))};
    }
    case TimeFilter::year:
      return {zone.midnight({d.year, 1, 1}), zone.midnight({d.year + 1, 1, 1})};
    case TimeFilter::all:
      break;
  }
  // `all` reaches here and gets a Period with both ends empty, which contains every instant.
  return {};
}

int64_t stepAnchor(TimeFilter filter, int64_t anchorMs, int step, const LocalZone& zone) {
  // Day and week steps keep the anchor's wall time, so a step across a daylight-saving change
  // lands on the same clock time rather than 24 hours later.
  LocalTime t = zone.toLocal(anchorMs);
  switch (filter) {
    case TimeFilter::calendar:
    case TimeFilter::month:
      return firstOfMonth(zone, t.day.year, t.day.month + step);
    case TimeFilter::day:
      t.day = addDays(t.day, step);
      return zone.toEpochMs(t);
    case TimeFilter::week:
      t.day = addDays(t.day, 7 * static_cast<int64_t>(step));
      return zone.toEpochMs(t);
    case TimeFilter::year:
      return zone.midnight({t.day.year + step, 1, 1});
    case TimeFilter::all:
      break;
  }
  // `all` has nothing to step to, so the anchor comes back unchanged.
  return anchorMs;
}

std::string dayKey(const Day& d) {
  char buf[32];
  // Month and day are zero-padded, so keys of years of equal width sort correctly as text.
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string weekKey(const IsoWeek& w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-W%02d", w.weekYear, w.week);
  return buf;
}

std::string monthKey(int year, int month) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d", year, month);
  return buf;
}

}  // namespace tamlo::times_pane
