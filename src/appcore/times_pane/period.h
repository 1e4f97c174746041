// The times pane's periods in the local zone: days, ISO weeks, months and
// years, half-open ranges [from, to) and stepping by calendar days, so a
// daylight-saving change never skips, repeats or cuts a day.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamlo::times_pane {

enum class TimeFilter { calendar, day, week, month, year, all };

// After all comes calendar: the period button's cycle.
TimeFilter nextFilter(TimeFilter f);

struct Day {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  auto operator<=>(const Day&) const = default;
};

// Days since 1970-01-01 and back.
int64_t dayNumber(const Day& d);
Day dayFromNumber(int64_t n);
Day addDays(const Day& d, int64_t days);
// 1 = Monday … 7 = Sunday.
int isoWeekday(const Day& d);
int daysInMonth(int year, int month);
Day mondayOf(const Day& d);

struct IsoWeek {
  int weekYear = 1970;
  int week = 1;
  auto operator<=>(const IsoWeek&) const = default;
};
// ISO-8601: weeks start on Monday, week 1 holds the year's first Thursday.
IsoWeek isoWeek(const Day& d);

struct LocalTime {
  Day day;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A time zone's wall clock: the app passes the local zone, tests a named one.
class LocalZone {
 public:
  // The process's local zone (TZ).
  LocalZone();
  // An Olson name ("Europe/Berlin"); an unknown one gives UTC.
  explicit LocalZone(const std::string& identifier);
  LocalZone(const LocalZone&);
  LocalZone& operator=(const LocalZone&);
  ~LocalZone();

  LocalTime toLocal(int64_t epochMs) const;
  Day dayOf(int64_t epochMs) const { return toLocal(epochMs).day; }
  // A wall time that a spring change skips is moved forward by GLib's rule.
  int64_t toEpochMs(const LocalTime& t) const;
  int64_t midnight(const Day& d) const { return toEpochMs({d, 0, 0, 0}); }

 private:
  std::shared_ptr<void> zone_;  // GTimeZone
};

// Both ends absent for `all`.
struct Period {
  std::optional<int64_t> from;  // included
  std::optional<int64_t> to;    // excluded
  bool contains(int64_t ms) const { return (!from || ms >= *from) && (!to || ms < *to); }
};

Period periodOf(TimeFilter filter, int64_t anchorMs, const LocalZone& zone);
// One chevron step: days and weeks by calendar days at the same wall time,
// months and years to their first day at 00:00; `all` stays.
int64_t stepAnchor(TimeFilter filter, int64_t anchorMs, int step, const LocalZone& zone);

// "2024-03-05", "2025-W01", "2024-12".
std::string dayKey(const Day& d);
std::string weekKey(const IsoWeek& w);
std::string monthKey(int year, int month);

}  // namespace tamlo::times_pane
