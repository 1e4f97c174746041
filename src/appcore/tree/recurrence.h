// Recurrence rules of repeating tasks: the rule record, its text form (a small
// RRULE subset with two private keys) and the calendar arithmetic that yields
// the next due time. All date arithmetic is on local calendar fields, so a
// daily task at 09:00 stays at 09:00 across daylight-saving changes.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamlo {

// A local date-time (time zone from TZ): calendar fields plus the instant they
// name. Ordering and equality compare instants.
class LocalDateTime {
 public:
  // The local time at an instant (milliseconds since the epoch).
  static LocalDateTime fromEpochMs(int64_t ms);
  // The local time of these fields; out-of-range months, days, hours and
  // minutes carry over (day 32 of January is 1 February). A time skipped by a
  // daylight-saving change moves forward by the size of the gap; a time that
  // occurs twice takes the earlier instant.
  static LocalDateTime of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0);
  // Now, from the process-wide clock.

  int64_t epochMs() const { return epochMs_; }
  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }
  int millisecond() const { return millisecond_; }
  // 1 (Monday) to 7 (Sunday).
  int weekday() const { return weekday_; }
  // Offset from UTC in effect at this instant, in seconds.
  int utcOffsetSeconds() const { return offsetSeconds_; }

  bool isAfter(const LocalDateTime& other) const { return epochMs_ > other.epochMs_; }
  friend bool operator==(const LocalDateTime& a, const LocalDateTime& b) { return a.epochMs_ == b.epochMs_; }
  friend std::strong_ordering operator<=>(const LocalDateTime& a, const LocalDateTime& b) {
    return a.epochMs_ <=> b.epochMs_;
  }

 private:
  LocalDateTime() = default;
  int64_t epochMs_ = 0;
  int year_ = 1970, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0, millisecond_ = 0;
  int weekday_ = 4;
  int offsetSeconds_ = 0;
};

enum class RecurFreq { daily, weekly, monthly, yearly };

// "DAILY", "WEEKLY", "MONTHLY", "YEARLY".
std::string_view recurFreqText(RecurFreq freq);

// The n-th given weekday of a month: n 1..5 or -1 (the last), weekday 1..7.
struct NthWeekday {
  int n = 1;
  int weekday = 1;
  friend bool operator==(const NthWeekday&, const NthWeekday&) = default;
};

class Recurrence {
 public:
  // Largest INTERVAL accepted; larger steps would run the date arithmetic out
  // of any useful range.
  static constexpr int kMaxInterval = 1000;

  // interval is held within 1..kMaxInterval and month within 1..12.
  explicit Recurrence(RecurFreq freq, int interval = 1, std::set<int> weekdays = {},
                      std::optional<int> monthDay = std::nullopt,
                      std::optional<NthWeekday> nthWeekday = std::nullopt,
                      std::optional<int> month = std::nullopt, bool fromCompletion = false,
                      std::optional<bool> resetAssignee = std::nullopt);

  // The rule of a rule text; none for an absent, blank or invalid text.
  static std::optional<Recurrence> tryParse(std::string_view text);
  static std::optional<Recurrence> tryParse(const std::optional<std::string>& text);
  static std::optional<Recurrence> tryParse(const std::string& text) {
    return tryParse(std::string_view(text));
  }
  static std::optional<Recurrence> tryParse(const char* text) {
    return text ? tryParse(std::string_view(text)) : std::nullopt;
  }

  // The rule text, e.g. "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH".
  std::string encode() const;
  std::string toString() const { return encode(); }

  // Presets with interval 1, not from completion, reset assignee none.
  static Recurrence weeklyOn(const LocalDateTime& date);
  static Recurrence monthlyOn(const LocalDateTime& date);
  static Recurrence yearlyOn(const LocalDateTime& date);

  // A copy with fromCompletion replaced; resetAssignee becomes none with
  // clearResetAssignee, else the given value, else stays.
  Recurrence copyWith(bool fromCompletion, std::optional<bool> resetAssignee = std::nullopt,
                      bool clearResetAssignee = false) const;

  RecurFreq freq() const { return freq_; }
  int interval() const { return interval_; }
  const std::set<int>& weekdays() const { return weekdays_; }
  std::optional<int> monthDay() const { return monthDay_; }
  std::optional<NthWeekday> nthWeekday() const { return nthWeekday_; }
  std::optional<int> month() const { return month_; }
  bool fromCompletion() const { return fromCompletion_; }
  std::optional<bool> resetAssignee() const { return resetAssignee_; }

  // Rules are equal when their texts are.
  friend bool operator==(const Recurrence& a, const Recurrence& b) { return a.encode() == b.encode(); }

 private:
  RecurFreq freq_;
  int interval_;
  std::set<int> weekdays_;
  std::optional<int> monthDay_;
  std::optional<NthWeekday> nthWeekday_;
  std::optional<int> month_;
  bool fromCompletion_;
  std::optional<bool> resetAssignee_;
};

// The next due time after a completion at now; from is the current due time
// (or now when the task has none).
LocalDateTime nextOccurrence(const Recurrence& rule, const LocalDateTime& from, const LocalDateTime& now);
// The occurrence one step of the rule after date.
LocalDateTime occurrenceAfter(const Recurrence& rule, const LocalDateTime& date);
// date itself when it fits the rule, otherwise occurrenceAfter(rule, date).
LocalDateTime alignToRule(const Recurrence& rule, const LocalDateTime& date);

}  // namespace tamlo

template <>
struct std::hash<tamlo::Recurrence> {
  size_t operator()(const tamlo::Recurrence& r) const noexcept {
    return std::hash<std::string>()(r.encode());
  }
};
