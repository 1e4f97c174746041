/*
 * Converts between instants and local calendar fields through the GLib local time zone, parses and
 * writes the rule text, and steps rules forward on the calendar. fromEpochMs reads fields using
 * the offset in effect at the instant. of goes the other way: it normalises overflowing months and
 * days and resolves daylight-saving gaps and overlaps through instantOfLocal. The occurrence
 * functions work only on year, month and day numbers and rebuild every result through at and of,
 * which carries overflow such as day 32. One process-wide LocalZone, guarded by a mutex, holds the
 * zone.
 */
#include "tree/recurrence.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {

namespace {

// The same range as the due times the rest of the app can show (about
// ±270 000 years around 1970); anything beyond is held at the edge.
constexpr int64_t kMaxEpochMs = 8'640'000'000'000'000;
// Years are bounded only to keep the millisecond arithmetic from overflowing.
constexpr int64_t kMaxYear = 1'000'000;

// Division rounding toward negative infinity: floorDiv(-1, 1000) is -1 where plain / gives 0, so
// instants before 1970 land on the right second and day.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
// Remainder with the sign of b: floorMod(-1, 7) is 6.
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so the leap day ends the year, with January and February in the
  // previous year. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 134685+92-3+306 = 135080,
  // result 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil civilFromDays(int64_t z) {
  // Inverse of daysFromCivil: moves day 0 to 1 March of year 0, splits into 400-year eras of
  // 146097 days, and the yoe expression removes the leap days at 4, 100 and 400 years.
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the following civil year because the count starts in March.
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12, or kDays is indexed out of range.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The local zone. GLib reloads it from disk on every request while TZ is
// unset, which made a long catch-up take seconds; it is kept here and looked
// up again when TZ changes or after a minute.
class LocalZone {
 public:
  // Reloads when no zone is held, when TZ differs from its value at the last load (set versus
  // unset included), or after more than 60 000 000 µs of monotonic time. The lock makes the check
  // and the swap of zone_ one step for concurrent callers.
  int offsetAt(int64_t epochSeconds) {
    std::lock_guard lock(mutex_);
    const char* env = g_getenv("TZ");
    const std::optional<std::string> tzEnv = env ? std::optional<std::string>(env) : std::nullopt;
    const int64_t nowUs = g_get_monotonic_time();
    if (!zone_ || tzEnv != tzEnv_ || nowUs - loadedUs_ > 60'000'000) {
      if (zone_) g_time_zone_unref(zone_);
      zone_ = g_time_zone_new_local();
      tzEnv_ = tzEnv;
      loadedUs_ = nowUs;
    }
    // The lookup is by UTC instant, so it is unambiguous even where local times repeat.
    const int interval = g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, epochSeconds);
    return g_time_zone_get_offset(zone_, interval);
  }

 private:
  std::mutex mutex_;
  GTimeZone* zone_ = nullptr;
  std::optional<std::string> tzEnv_;
  int64_t loadedUs_ = 0;
};

// Offset of the local zone at an instant, in seconds.
int offsetAt(int64_t epochSeconds) {
  static LocalZone* zone = new LocalZone();  // never destroyed: used until exit
  return zone->offsetAt(epochSeconds);
}

// The instant of a wall-clock time given as milliseconds of "local time read as
// UTC". Zones change their offset at most once in any two days, so the offsets
// a day before and a day after are the only candidates.
int64_t instantOfLocal(int64_t localMs) {
  const int64_t localSec = floorDiv(localMs, 1000);
  // Samples the offset a day on either side; equal offsets mean no change near this time, so one
  // subtraction is enough.
  const int before = offsetAt(localSec - 86400);
  const int after = offsetAt(localSec + 86400);
  const int64_t tBefore = localMs - int64_t{before} * 1000;
  if (before == after) return tBefore;
  // In a gap, e.g. +3600 to +7200 with local 02:30 skipped: tBefore 01:30 UTC already has +7200
  // and tAfter 00:30 UTC still has +3600, so neither fits and tBefore, read as 03:30 local, is
  // returned.
  const int64_t tAfter = localMs - int64_t{after} * 1000;
  const bool beforeFits = offsetAt(floorDiv(tBefore, 1000)) == before;
  const bool afterFits = offsetAt(floorDiv(tAfter, 1000)) == after;
  // In an overlap, e.g. +7200 to +3600 with local 02:30 occurring twice: both 00:30 and 01:30 UTC
  // fit, and the earlier one wins.
  if (beforeFits && afterFits) return std::min(tBefore, tAfter);
  if (afterFits) return tAfter;
  // In a gap (or fits the earlier offset): read with the offset before it,
  // which moves a skipped time forward by the gap.
  return tBefore;
}

}  // namespace

LocalDateTime LocalDateTime::fromEpochMs(int64_t ms) {
  // Clamping first keeps ms plus the offset inside int64 and the year within int.
  ms = std::clamp(ms, -kMaxEpochMs, kMaxEpochMs);
  LocalDateTime t;
  t.epochMs_ = ms;
  t.offsetSeconds_ = offsetAt(floorDiv(ms, 1000));
  const int64_t local = ms + int64_t{t.offsetSeconds_} * 1000;
  // floorDiv keeps times before 1970 on the previous day: local -1 ms is day -1 with msOfDay 86
  // 399 999, 23:59:59.999 on 31 December 1969.
  const int64_t days = floorDiv(local, 86'400'000);
  const int64_t msOfDay = local - days * 86'400'000;
  const Civil c = civilFromDays(days);
  t.year_ = static_cast<int>(c.year);
  t.month_ = c.month;
  t.day_ = c.day;
  t.hour_ = static_cast<int>(msOfDay / 3'600'000);
  t.minute_ = static_cast<int>(msOfDay / 60'000 % 60);
  t.second_ = static_cast<int>(msOfDay / 1000 % 60);
  t.millisecond_ = static_cast<int>(msOfDay % 1000);
  // Day 0, 1 January 1970, was a Thursday: floorMod(0+3, 7)+1 = 4 in the 1 = Monday numbering.
  t.weekday_ = static_cast<int>(floorMod(days + 3, 7)) + 1;
  return t;
}

LocalDateTime LocalDateTime::of(int year, int month, int day, int hour, int minute, int second,
                                int millisecond) {
  // Month overflow is folded into the year first: month 14 of 2023 gives index 24289, year 2024,
  // month 2. Days, hours and minutes are added as milliseconds, which carries day 32 of January
  // into February.
  const int64_t monthIndex = int64_t{year} * 12 + (month - 1);
  const int64_t y = std::clamp<int64_t>(floorDiv(monthIndex, 12), -kMaxYear, kMaxYear);
  const int m = static_cast<int>(floorMod(monthIndex, 12)) + 1;
  const int64_t days = daysFromCivil(y, m, 1) + (int64_t{day} - 1);
  const int64_t localMs = days * 86'400'000 + int64_t{hour} * 3'600'000 + int64_t{minute} * 60'000 +
                          int64_t{second} * 1000 + millisecond;
  const int64_t bounded = std::clamp(localMs, -kMaxEpochMs, kMaxEpochMs);
  // Converts the local reading to an instant, then derives the fields again from it, so a skipped
  // time returns with the fields shown after the gap.
  return fromEpochMs(instantOfLocal(bounded));
}

std::string_view recurFreqText(RecurFreq freq) {
  switch (freq) {
    case RecurFreq::daily:
      return "DAILY";
    case RecurFreq::weekly:
      return "WEEKLY";
    case RecurFreq::monthly:
      return "MONTHLY";
    case RecurFreq::yearly:
      return "YEARLY";
  }
  // Only reached for a value outside the four named ones; keeps every path returning.
  return "DAILY";
}

namespace {

constexpr std::array<std::string_view, 7> kWeekdayCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // ASCII-only and locale-independent; keys and values are compared in upper case.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// A plain decimal integer with an optional sign, within ±10^9.
std::optional<int> parseInt(std::string_view s) {
  // from_chars refuses a leading '+', so it is stripped here; "+-5" is then refused rather than
  // read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  // 11 characters fit a sign plus ten digits, the most a value within ±10^9 needs.
  if (s.empty() || s.size() > 11) return std::nullopt;
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12a" fails because ptr stops before the end.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (v > 1'000'000'000 || v < -1'000'000'000) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<int> weekdayOfCode(std::string_view code) {
  for (size_t i = 0; i < kWeekdayCodes.size(); ++i) {
    if (kWeekdayCodes[i] == code) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

struct ByDayItem {
  std::optional<int> ordinal;
  int weekday;
};

// One item of "^(-?\d)?(MO|TU|WE|TH|FR|SA|SU)$".
std::optional<ByDayItem> parseByDayItem(std::string_view item) {
  // The weekday code is the last two characters; before it only an optional '-' and one digit are
  // allowed. So "-1SU" gives ordinal -1 and weekday 7, while "10MO" is refused.
  if (item.size() < 2) return std::nullopt;
  const auto weekday = weekdayOfCode(item.substr(item.size() - 2));
  if (!weekday) return std::nullopt;
  std::string_view prefix = item.substr(0, item.size() - 2);
  if (prefix.empty()) return ByDayItem{std::nullopt, *weekday};
  bool negative = false;
  if (prefix.front() == '-') {
    negative = true;
    prefix.remove_prefix(1);
  }
  // "0MO" passes here; tryParse refuses ordinal 0 afterwards.
  if (prefix.size() != 1 || prefix[0] < '0' || prefix[0] > '9') return std::nullopt;
  const int n = prefix[0] - '0';
  return ByDayItem{negative ? -n : n, *weekday};
}

// Keeps empty pieces: "a;;b" gives three parts and a trailing ';' leaves an empty last part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

}  // namespace

// Clamping here keeps rules built in code within the ranges the arithmetic relies on; weekdays,
// monthDay and nthWeekday are stored as given.
Recurrence::Recurrence(RecurFreq freq, int interval, std::set<int> weekdays, std::optional<int> monthDay,
                       std::optional<NthWeekday> nthWeekday, std::optional<int> month, bool fromCompletion,
                       std::optional<bool> resetAssignee)
    : freq_(freq),
      interval_(std::clamp(interval, 1, kMaxInterval)),
      weekdays_(std::move(weekdays)),
      monthDay_(monthDay),
      nthWeekday_(nthWeekday),
      // A month outside 1..12 would index past the month table.
      month_(month ? std::optional<int>(std::clamp(*month, 1, 12)) : std::nullopt),
      fromCompletion_(fromCompletion),
      resetAssignee_(resetAssignee) {}

std::optional<Recurrence> Recurrence::tryParse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return tryParse(std::string_view(*text));
}

std::optional<Recurrence> Recurrence::tryParse(std::string_view text) {
  // Keys and values are upper-cased, so "freq=weekly" parses; a repeated key overwrites the
  // earlier value in the map.
  if (trimText(text).empty()) return std::nullopt;

  std::map<std::string, std::string> keys;
  for (std::string_view part : split(text, ';')) {
    const size_t eq = part.find('=');
    // A part without '=' or with an empty key invalidates the whole text, including the empty part
    // left by a trailing ';'.
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    keys[upper(trimText(part.substr(0, eq)))] = upper(trimText(part.substr(eq + 1)));
  }
  static const std::set<std::string, std::less<>> kKnown = {
      "FREQ", "INTERVAL", "BYDAY", "BYMONTH", "BYMONTHDAY", "X-FROM", "X-RESET-ASSIGNEE"};
  for (const auto& [key, value] : keys) {
    // Any unknown key rejects the whole rule.
    if (!kKnown.contains(key)) return std::nullopt;
  }
  const auto valueOf = [&keys](const char* key) -> const std::string* {
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
  };

  const std::string* freqText = valueOf("FREQ");
  if (!freqText) return std::nullopt;
  std::optional<RecurFreq> freq;
  for (RecurFreq f : {RecurFreq::daily, RecurFreq::weekly, RecurFreq::monthly, RecurFreq::yearly}) {
    if (*freqText == recurFreqText(f)) freq = f;
  }
  if (!freq) return std::nullopt;

  int interval = 1;
  if (const std::string* v = valueOf("INTERVAL")) {
    const auto n = parseInt(*v);
    // Out-of-range intervals are refused here instead of being clamped by the constructor.
    if (!n || *n < 1 || *n > kMaxInterval) return std::nullopt;
    interval = *n;
  }

  std::set<int> weekdays;
  std::optional<NthWeekday> nth;
  if (const std::string* v = valueOf("BYDAY")) {
    std::vector<ByDayItem> items;
    for (std::string_view raw : split(*v, ',')) {
      const auto item = parseByDayItem(raw);
      if (!item) return std::nullopt;
      items.push_back(*item);
    }
    const bool anyOrdinal =
        std::any_of(items.begin(), items.end(), [](const ByDayItem& i) { return i.ordinal; });
    if (anyOrdinal) {
      // An ordinal is accepted only as the single item of a MONTHLY rule and becomes nthWeekday:
      // "FREQ=MONTHLY;BYDAY=-1FR" is the last Friday. Plain weekday lists are accepted only under
      // WEEKLY.
      if (*freq != RecurFreq::monthly || items.size() != 1) return std::nullopt;
      const int n = *items[0].ordinal;
      if (!((n >= 1 && n <= 5) || n == -1)) return std::nullopt;
      nth = NthWeekday{n, items[0].weekday};
    } else {
      if (*freq != RecurFreq::weekly) return std::nullopt;
      for (const ByDayItem& i : items) weekdays.insert(i.weekday);
    }
  }

  std::optional<int> monthDay;
  if (const std::string* v = valueOf("BYMONTHDAY")) {
    const auto n = parseInt(*v);
    // -1 means the month's last day; 0 and values below -1 are refused. BYDAY has already run, so
    // combining with an nth weekday is caught.
    if (!n || *n == 0 || *n < -1 || *n > 31) return std::nullopt;
    if (*freq != RecurFreq::monthly && *freq != RecurFreq::yearly) return std::nullopt;
    if (nth) return std::nullopt;
    monthDay = *n;
  }

  std::optional<int> month;
  if (const std::string* v = valueOf("BYMONTH")) {
    const auto n = parseInt(*v);
    // BYMONTH is accepted only for YEARLY rules.
    if (!n || *n < 1 || *n > 12 || *freq != RecurFreq::yearly) return std::nullopt;
    month = *n;
  }

  bool fromCompletion = false;
  if (const std::string* v = valueOf("X-FROM")) {
    if (*v != "COMPLETION") return std::nullopt;
    fromCompletion = true;
  }
  std::optional<bool> resetAssignee;
  if (const std::string* v = valueOf("X-RESET-ASSIGNEE")) {
    if (*v != "0" && *v != "1") return std::nullopt;
    resetAssignee = *v == "1";
  }
  return Recurrence(*freq, interval, std::move(weekdays), monthDay, nth, month, fromCompletion,
                    resetAssignee);
}

// Writes keys in a fixed order and leaves out defaults (INTERVAL=1, no X-FROM, reset none), so
// equal rules give equal texts for operator== and hashing. Weekdays come out sorted by the set,
// and values outside 1..7 are skipped.
std::string Recurrence::encode() const {
  std::string out = "FREQ=";
  out += recurFreqText(freq_);
  if (interval_ > 1) out += ";INTERVAL=" + std::to_string(interval_);
  if (freq_ == RecurFreq::weekly && !weekdays_.empty()) {
    out += ";BYDAY=";
    bool first = true;
    for (int wd : weekdays_) {
      if (wd < 1 || wd > 7) continue;
      if (!first) out += ',';
      out += kWeekdayCodes[wd - 1];
      first = false;
    }
  }
  if (nthWeekday_ && nthWeekday_->weekday >= 1 && nthWeekday_->weekday <= 7) {
    out += ";BYDAY=" + std::to_string(nthWeekday_->n);
    out += kWeekdayCodes[nthWeekday_->weekday - 1];
  }
  if (month_) out += ";BYMONTH=" + std::to_string(*month_);
  if (monthDay_) out += ";BYMONTHDAY=" + std::to_string(*monthDay_);
  if (fromCompletion_) out += ";X-FROM=COMPLETION";
  if (resetAssignee_) out += *resetAssignee_ ? ";X-RESET-ASSIGNEE=1" : ";X-RESET-ASSIGNEE=0";
  return out;
}

Recurrence Recurrence::weeklyOn(const LocalDateTime& date) {
  return Recurrence(RecurFreq::weekly, 1, {date.weekday()});
}

// Keeps the day number, so a start on the 31st gives BYMONTHDAY=31, which shorter months cut to
// their last day.
Recurrence Recurrence::monthlyOn(const LocalDateTime& date) {
  return Recurrence(RecurFreq::monthly, 1, {}, date.day());
}

Recurrence Recurrence::yearlyOn(const LocalDateTime& date) {
  return Recurrence(RecurFreq::yearly, 1, {}, date.day(), std::nullopt, date.month());
}

Recurrence Recurrence::copyWith(bool fromCompletion, std::optional<bool> resetAssignee,
                                bool clearResetAssignee) const {
  Recurrence copy = *this;
  copy.fromCompletion_ = fromCompletion;
  if (clearResetAssignee) {
    copy.resetAssignee_ = std::nullopt;
  } else if (resetAssignee) {
    copy.resetAssignee_ = resetAssignee;
  }
  return copy;
}

namespace {

// Every result: that day at the reference's hour and minute, seconds zero.
LocalDateTime at(int64_t year, int64_t month, int64_t day, const LocalDateTime& ref) {
  // The clamps keep the int casts and the year arithmetic in range; overflowing months and days
  // are left for of to carry.
  const int64_t y = std::clamp<int64_t>(year, -kMaxYear, kMaxYear);
  const int64_t m = std::clamp<int64_t>(month, -1'000'000, 1'000'000);
  const int64_t d = std::clamp<int64_t>(day, -100'000'000, 100'000'000);
  return LocalDateTime::of(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), ref.hour(),
                           ref.minute());
}

int weekdayOfCivil(int64_t year, int month, int day) {
  return static_cast<int>(floorMod(daysFromCivil(year, month, day) + 3, 7)) + 1;
}

int resolveMonthDay(int64_t year, int month, int day) {
  const int len = daysInMonth(year, month);
  // -1 means the last day; larger days are cut to the month length: 31 in April gives 30, 29 in
  // February 2023 gives 28.
  return day == -1 ? len : std::min(day, len);
}

int nthWeekdayOfMonth(int64_t year, int month, int n, int weekday) {
  const int len = daysInMonth(year, month);
  // Last weekday: counts back from the last day. A 30-day month ending on Sunday (7), seeking
  // Friday (5): 30 - floorMod(7-5+7, 7) = 28.
  if (n == -1) {
    const int lastWeekday = weekdayOfCivil(year, month, len);
    return len - static_cast<int>(floorMod(lastWeekday - weekday + 7, 7));
  }
  const int firstWeekday = weekdayOfCivil(year, month, 1);
  // A month starting on Wednesday (3), first Monday: 1 + floorMod(1-3+7, 7) = 6. n 5 gives 34,
  // beyond the month, so it falls back to 27, the last Monday.
  const int day = 1 + static_cast<int>(floorMod(weekday - firstWeekday + 7, 7)) + 7 * (n - 1);
  return day > len ? day - 7 : day;
}

// An nth weekday takes precedence, then BYMONTHDAY, then the given day number, each fitted to the
// month.
int dayInMonth(const Recurrence& rule, int64_t year, int month, int day) {
  if (const auto nth = rule.nthWeekday()) return nthWeekdayOfMonth(year, month, nth->n, nth->weekday);
  return resolveMonthDay(year, month, rule.monthDay().value_or(day));
}

// A weekly rule without BYDAY repeats on the date's own weekday.
std::set<int> weekdaysOf(const Recurrence& rule, const LocalDateTime& date) {
  if (rule.weekdays().empty()) return {date.weekday()};
  return rule.weekdays();
}

}  // namespace

LocalDateTime occurrenceAfter(const Recurrence& rule, const LocalDateTime& date) {
  const int64_t interval = rule.interval();
  switch (rule.freq()) {
    case RecurFreq::daily:
      // Adds interval to the day number, and of carries it: from 31 January with interval 2 the
      // result is 2 February at the same wall time.
      return at(date.year(), date.month(), date.day() + interval, date);
    case RecurFreq::weekly: {
      const std::set<int> set = weekdaysOf(rule, date);
      const int wd = date.weekday();
      // A later listed weekday in the same week comes first without skipping weeks; only the wrap
      // adds 7*interval. BYDAY=MO,TH, interval 2, from Thursday (4): 14 + (1-4) = 11 days, Monday
      // two weeks on.
      for (int w = wd + 1; w <= 7; ++w) {
        if (set.contains(w)) return at(date.year(), date.month(), date.day() + (w - wd), date);
      }
      const int smallest = *set.begin();
      return at(date.year(), date.month(), date.day() + 7 * interval + (smallest - wd), date);
    }
    case RecurFreq::monthly: {
      const int t = dayInMonth(rule, date.year(), date.month(), date.day());
      // Only with interval 1 and a fixed day rule can the target still be later in this month:
      // monthly on the 15th from the 3rd gives the 15th. Otherwise the rule steps interval months
      // and resolves the day there.
      if (date.day() < t && (rule.nthWeekday() || rule.monthDay()) && interval == 1) {
        return at(date.year(), date.month(), t, date);
      }
      const int64_t monthIndex = int64_t{date.year()} * 12 + (date.month() - 1) + interval;
      const int64_t y = floorDiv(monthIndex, 12);
      const int m = static_cast<int>(floorMod(monthIndex, 12)) + 1;
      return at(y, m, dayInMonth(rule, y, m, date.day()), date);
    }
    case RecurFreq::yearly: {
      const int m = rule.month().value_or(date.month());
      const int d = rule.monthDay().value_or(date.day());
      const LocalDateTime candidate = at(date.year(), m, resolveMonthDay(date.year(), m, d), date);
      // The same-year candidate is used only with interval 1 and a BYMONTH:
      // BYMONTH=12;BYMONTHDAY=25 from 1 March gives 25 December of that year. Otherwise the year
      // steps by interval.
      if (candidate.isAfter(date) && interval == 1 && rule.month()) return candidate;
      const int64_t y = int64_t{date.year()} + interval;
      return at(y, m, resolveMonthDay(y, m, d), date);
    }
  }
  return date;
}

LocalDateTime nextOccurrence(const Recurrence& rule, const LocalDateTime& from, const LocalDateTime& now) {
  if (rule.fromCompletion()) {
    // From completion: steps from today's date at the due time's hour and minute, so an overdue
    // daily task comes due tomorrow, not on a missed day.
    return occurrenceAfter(rule, at(now.year(), now.month(), now.day(), from));
  }
  LocalDateTime result = occurrenceAfter(rule, from);
  // Otherwise steps from the due time until the result passes now. Daily at 09:00, due three days
  // back, now 10:00: four steps give tomorrow 09:00. The 10 000-step cap can leave a result not
  // after now.
  for (int steps = 0; steps < 10000 && !result.isAfter(now); ++steps) {
    result = occurrenceAfter(rule, result);
  }
  return result;
}

LocalDateTime alignToRule(const Recurrence& rule, const LocalDateTime& date) {
  switch (rule.freq()) {
    case RecurFreq::daily:
      return date;
    case RecurFreq::weekly:
      if (weekdaysOf(rule, date).contains(date.weekday())) return date;
      break;
    case RecurFreq::monthly:
      if (date.day() == dayInMonth(rule, date.year(), date.month(), date.day())) return date;
      break;
    case RecurFreq::yearly:
      // A BYMONTH that differs from the date's month always steps forward; without BYMONTHDAY any
      // day of the right month fits.
      if (rule.month() && *rule.month() != date.month()) break;
      if (!rule.monthDay()) return date;
      if (date.day() == resolveMonthDay(date.year(), date.month(), *rule.monthDay())) return date;
      break;
  }
  return occurrenceAfter(rule, date);
}

}  // namespace tamlo
