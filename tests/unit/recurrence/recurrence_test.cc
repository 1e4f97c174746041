/*
 * Checks how recurrence rule text is parsed into a canonical form and how rules step dates
 * forward. Other checks cover the parsed fields, equality and hashing, the rules built from a
 * date, and the bounds on interval. The stepping tests go through occurrenceAfter, nextOccurrence
 * and alignToRule. LocalDateTime's carrying of overflowing fields and its weekday numbering are
 * checked too. Small helpers build dates at 09:00 by default and print them down to the
 * millisecond, so a failing comparison shows both full timestamps.
 */
#include "tree/recurrence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tamlo {
namespace {

struct Ymdhm {
  // Hour and minute default to 09:00, so cases that give only a date mean that date at nine.
  int y, m, d, h = 9, mi = 0;
};

LocalDateTime lt(const Ymdhm& t) {
  return LocalDateTime::of(t.y, t.m, t.d, t.h, t.mi);
}

// Comparing formatted strings rather than values puts both timestamps, with seconds and
// milliseconds, into a failure message.
std::string show(const LocalDateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year(), t.month(), t.day(), t.hour(),
                t.minute(), t.second(), t.millisecond());
  return buf;
}

// Throws instead of returning an empty optional, so a typo in a case's rule fails loudly rather
// than being dereferenced.
Recurrence rule(const char* text) {
  auto r = Recurrence::tryParse(std::string_view(text));
  if (!r) throw std::runtime_error(std::string("test rule does not parse: ") + text);
  return *r;
}

// The canonical text has upper-case keys and values, trimmed white space and a dropped INTERVAL=1.
// BYDAY is sorted Monday first without duplicates, a later key replaces an earlier one, and a
// leading '+' on a number is accepted. Keys come out in a fixed order however they were written:
// FREQ, INTERVAL, BYDAY, BYMONTH, BYMONTHDAY, X-FROM, X-RESET-ASSIGNEE.
TEST(RecurrenceParse, ValidTextsEncodeCanonically) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"freq=daily", "FREQ=DAILY"},
      {"FREQ=DAILY;INTERVAL=1", "FREQ=DAILY"},
      {"FREQ=DAILY;INTERVAL=1000", "FREQ=DAILY;INTERVAL=1000"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH"},
      {"FREQ=WEEKLY;BYDAY=FR,MO", "FREQ=WEEKLY;BYDAY=MO,FR"},
      {" freq = weekly ; byday = su,mo,mo ", "FREQ=WEEKLY;BYDAY=MO,SU"},
      {"FREQ=MONTHLY;BYDAY=-1FR", "FREQ=MONTHLY;BYDAY=-1FR"},
      {"FREQ=MONTHLY;BYDAY=5SU", "FREQ=MONTHLY;BYDAY=5SU"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "FREQ=MONTHLY;BYMONTHDAY=-1"},
      {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15;X-RESET-ASSIGNEE=0",
       "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15;X-RESET-ASSIGNEE=0"},
      {"X-RESET-ASSIGNEE=1;BYMONTHDAY=31;X-FROM=completion;FREQ=monthly",
       "FREQ=MONTHLY;BYMONTHDAY=31;X-FROM=COMPLETION;X-RESET-ASSIGNEE=1"},
      {"FREQ=DAILY;FREQ=WEEKLY", "FREQ=WEEKLY"},  // a later key replaces an earlier one
      {"FREQ=DAILY;INTERVAL=+7", "FREQ=DAILY;INTERVAL=7"},
      {"\u00a0FREQ=DAILY\u00a0", "FREQ=DAILY"},  // Unicode spaces are trimmed too
  };
  // Besides the expected text, toString must equal encode, and parsing the encoding again must
  // give an equal rule, so canonical text round-trips.
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(text);
    const auto r = Recurrence::tryParse(std::string_view(text));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->encode(), encoded);
    EXPECT_EQ(r->toString(), encoded);
    const auto again = Recurrence::tryParse(r->encode());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *r);
  }
}

TEST(RecurrenceParse, InvalidTextsYieldNone) {
  // Refused forms include empty or blank text, a missing FREQ, and stray or doubled semicolons.
  // Also refused are an unknown FREQ or key, and an interval outside 1..1000 or not a whole
  // number. BYDAY and BYMONTHDAY are refused where the frequency does not allow them, with bad
  // ordinals (only 1..5 and -1), and when combined. Flags with other values are refused too.
  const std::vector<const char*> cases = {
      "", "   ", "FREQ", "=FREQ=DAILY", "INTERVAL=2", "FREQ=DAILY;", "FREQ=DAILY;;INTERVAL=2", "FREQ=HOURLY",
      "FREQ=DAILY;COUNT=3", "FREQ=DAILY;INTERVAL=0", "FREQ=DAILY;INTERVAL=-1", "FREQ=DAILY;INTERVAL=1.5",
      "FREQ=DAILY;INTERVAL=+-1", "FREQ=DAILY;INTERVAL=",
      // Intervals above 1000 overflowed the date arithmetic; they are refused.
      "FREQ=DAILY;INTERVAL=1001", "FREQ=YEARLY;INTERVAL=2147483648",
      "FREQ=DAILY;INTERVAL=99999999999999999999", "FREQ=WEEKLY;BYDAY=MO, TU",
      "FREQ=WEEKLY;BYDAY=", "FREQ=WEEKLY;BYDAY=MO,,TU", "FREQ=WEEKLY;BYDAY=2MO", "FREQ=DAILY;BYDAY=MO",
      "FREQ=MONTHLY;BYDAY=MO", "FREQ=MONTHLY;BYDAY=1MO,2MO", "FREQ=MONTHLY;BYDAY=1MO,TU",
      "FREQ=MONTHLY;BYDAY=6MO", "FREQ=MONTHLY;BYDAY=0MO", "FREQ=MONTHLY;BYDAY=-2MO",
      "FREQ=MONTHLY;BYDAY=10MO", "FREQ=MONTHLY;BYDAY=1XX", "FREQ=MONTHLY;BYMONTHDAY=0",
      "FREQ=MONTHLY;BYMONTHDAY=-2", "FREQ=MONTHLY;BYMONTHDAY=32", "FREQ=WEEKLY;BYMONTHDAY=3",
      "FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=3", "FREQ=MONTHLY;BYMONTH=3", "FREQ=YEARLY;BYMONTH=13",
      "FREQ=YEARLY;BYMONTH=0", "FREQ=DAILY;X-FROM=DUE", "FREQ=DAILY;X-RESET-ASSIGNEE=true",
      "FREQ=DAILY;X-RESET-ASSIGNEE=2"};
  for (const char* text : cases) {
    EXPECT_FALSE(Recurrence::tryParse(std::string_view(text)).has_value()) << text;
  }
  // The optional overload gives no rule when there is no text at all.
  EXPECT_FALSE(Recurrence::tryParse(std::optional<std::string>()).has_value());
}

TEST(RecurrenceParse, FieldsOfParsedRules) {
  const Recurrence monthly = rule("FREQ=MONTHLY;BYDAY=-1FR;X-RESET-ASSIGNEE=1");
  EXPECT_EQ(monthly.freq(), RecurFreq::monthly);
  // Weekdays are numbered Monday 1 to Sunday 7, so -1FR is {-1, 5} and SU,WE is the set {3, 7}.
  EXPECT_EQ(monthly.nthWeekday(), (NthWeekday{-1, 5}));
  EXPECT_EQ(monthly.resetAssignee(), std::optional<bool>(true));
  EXPECT_FALSE(monthly.fromCompletion());

  const Recurrence weekly = rule("FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,WE;X-FROM=COMPLETION");
  EXPECT_EQ(weekly.interval(), 3);
  EXPECT_EQ(weekly.weekdays(), (std::set<int>{3, 7}));
  EXPECT_TRUE(weekly.fromCompletion());
  // resetAssignee is three-valued: empty when the key is absent, otherwise the 0 or 1 from the
  // text.
  EXPECT_EQ(weekly.resetAssignee(), std::nullopt);

  const Recurrence yearly = rule("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;X-RESET-ASSIGNEE=0");
  EXPECT_EQ(yearly.month(), 2);
  EXPECT_EQ(yearly.monthDay(), 29);
  EXPECT_EQ(yearly.resetAssignee(), std::optional<bool>(false));
}

// Equality and hash follow the canonical text, so differently written equal rules match, while an
// added X-FROM makes them differ.
TEST(RecurrenceValue, EqualityAndHashFollowTheText) {
  const Recurrence a = rule("freq=weekly;byday=fr,mo");
  const Recurrence b = rule("FREQ=WEEKLY;BYDAY=MO,FR");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Recurrence>()(a), std::hash<Recurrence>()(b));
  EXPECT_NE(a, rule("FREQ=WEEKLY;BYDAY=MO,FR;X-FROM=COMPLETION"));
}

TEST(RecurrenceValue, PresetsAndCopyWith) {
  const LocalDateTime wed = lt({2026, 12, 16});
  // 2026-12-16 is a Wednesday, so the weekly preset uses WE. The monthly and yearly presets take
  // the day, and the month, from the same date.
  EXPECT_EQ(Recurrence::weeklyOn(wed).encode(), "FREQ=WEEKLY;BYDAY=WE");
  EXPECT_EQ(Recurrence::monthlyOn(wed).encode(), "FREQ=MONTHLY;BYMONTHDAY=16");
  EXPECT_EQ(Recurrence::yearlyOn(wed).encode(), "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=16");

  const Recurrence base = rule("FREQ=DAILY;X-RESET-ASSIGNEE=1");
  // The first argument sets or clears X-FROM=COMPLETION, and the second sets X-RESET-ASSIGNEE to 1
  // or 0. A true third argument removes the reset key even though the second says true.
  EXPECT_EQ(base.copyWith(true).encode(), "FREQ=DAILY;X-FROM=COMPLETION;X-RESET-ASSIGNEE=1");
  EXPECT_EQ(base.copyWith(false, false).encode(), "FREQ=DAILY;X-RESET-ASSIGNEE=0");
  EXPECT_EQ(base.copyWith(false, true, /*clearResetAssignee=*/true).encode(), "FREQ=DAILY");
  EXPECT_EQ(rule("FREQ=DAILY;X-FROM=COMPLETION").copyWith(false).encode(), "FREQ=DAILY");
}

// The constructor clamps the interval into 1..kMaxInterval instead of refusing it: 0 becomes 1,
// and 50,000,000 becomes the maximum.
TEST(RecurrenceValue, ConstructedIntervalIsBounded) {
  EXPECT_EQ(Recurrence(RecurFreq::daily, 0).interval(), 1);
  EXPECT_EQ(Recurrence(RecurFreq::yearly, 50'000'000).interval(), Recurrence::kMaxInterval);
}

struct StepCase {
  const char* rule;
  Ymdhm from;
  Ymdhm expected;
};

// Each result lies strictly after from. A month day past the month's end falls on its last day,
// but the next month returns to the rule's day: Feb 29 steps to Mar 31. A fifth weekday missing
// from a month falls back to the fourth. Weekly steps count whole Monday-to-Sunday weeks: from
// Thursday 12-17, with MO,TH every two weeks, the next Monday lies two weeks on, 12-28. From
// Monday 12-14 the Thursday of the same week comes first. Daily INTERVAL=1000 from 2026-01-01
// crosses 365+365+270 days to 2028-09-27.
TEST(RecurrenceArithmetic, OccurrenceAfter) {
  const std::vector<StepCase> cases = {
      // Month ends and leap years.
      {"FREQ=MONTHLY;BYMONTHDAY=31", {2024, 1, 31}, {2024, 2, 29}},
      {"FREQ=MONTHLY;BYMONTHDAY=31", {2024, 2, 29}, {2024, 3, 31}},
      {"FREQ=MONTHLY;BYMONTHDAY=31", {2023, 1, 31}, {2023, 2, 28}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", {2026, 4, 5}, {2026, 4, 30}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", {2026, 4, 30}, {2026, 5, 31}},
      {"FREQ=MONTHLY", {2026, 1, 31}, {2026, 2, 28}},
      {"FREQ=MONTHLY;BYMONTHDAY=15", {2026, 1, 10}, {2026, 1, 15}},
      {"FREQ=MONTHLY;BYMONTHDAY=15", {2026, 1, 15}, {2026, 2, 15}},
      {"FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15", {2026, 1, 10}, {2026, 3, 15}},
      {"FREQ=MONTHLY;INTERVAL=14", {2026, 11, 15}, {2028, 1, 15}},
      {"FREQ=MONTHLY;BYDAY=5MO", {2026, 1, 1}, {2026, 1, 26}},  // only four Mondays: the fourth
      {"FREQ=MONTHLY;BYDAY=5MO", {2026, 1, 26}, {2026, 2, 23}},
      {"FREQ=MONTHLY;BYDAY=5MO", {2026, 2, 23}, {2026, 3, 30}},
      {"FREQ=MONTHLY;BYDAY=-1FR", {2026, 12, 1}, {2026, 12, 25}},
      {"FREQ=MONTHLY;BYDAY=2MO", {2026, 12, 14}, {2027, 1, 11}},
      // Weeks run Monday to Sunday.
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", {2026, 12, 17}, {2026, 12, 28}},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", {2026, 12, 14}, {2026, 12, 17}},
      {"FREQ=WEEKLY", {2026, 12, 30}, {2027, 1, 6}},
      {"FREQ=WEEKLY;BYDAY=SU", {2026, 12, 20}, {2026, 12, 27}},
      {"FREQ=DAILY", {2024, 2, 28}, {2024, 2, 29}},
      {"FREQ=DAILY;INTERVAL=3", {2026, 12, 30, 23, 59}, {2027, 1, 2, 23, 59}},
      {"FREQ=DAILY;INTERVAL=1000", {2026, 1, 1}, {2028, 9, 27}},
      // Yearly: 29 February resolved in the target year.
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", {2023, 3, 1}, {2024, 2, 29}},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", {2024, 3, 1}, {2025, 2, 28}},
      {"FREQ=YEARLY", {2024, 2, 29}, {2025, 2, 28}},
      {"FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=25", {2026, 3, 10}, {2026, 12, 25}},
      {"FREQ=YEARLY;BYMONTHDAY=20", {2026, 3, 10}, {2027, 3, 20}},  // no BYMONTH: whole years
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", {2024, 1, 1}, {2028, 2, 29}},
  };
  // The trace names the rule and the start date, so a failure identifies its row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " from " + show(lt(c.from)));
    EXPECT_EQ(show(occurrenceAfter(rule(c.rule), lt(c.from))), show(lt(c.expected)));
  }
}

// Seconds and milliseconds of the start are dropped; hour and minute are kept.
TEST(RecurrenceArithmetic, ResultsKeepHourAndMinuteAndDropSeconds) {
  const LocalDateTime from = LocalDateTime::of(2026, 5, 4, 7, 45, 42, 123);
  EXPECT_EQ(show(occurrenceAfter(rule("FREQ=DAILY"), from)), "2026-05-05 07:45:00.000");
  EXPECT_EQ(show(occurrenceAfter(rule("FREQ=MONTHLY"), from)), "2026-06-04 07:45:00.000");
}

TEST(RecurrenceArithmetic, NextOccurrence) {
  // 2026-11-14 is a Saturday, which is why the plain weekly case lands on Saturday 12-19.
  const LocalDateTime due = lt({2026, 11, 14, 9, 0});  // 30 days before the completions below
  const struct {
    const char* rule;
    Ymdhm now;
    Ymdhm expected;
  } cases[] = {
      {"FREQ=DAILY", {2026, 12, 14, 12, 0}, {2026, 12, 15, 9, 0}},
      {"FREQ=DAILY", {2026, 12, 14, 8, 0}, {2026, 12, 14, 9, 0}},
      {"FREQ=DAILY;X-FROM=COMPLETION", {2026, 12, 14, 8, 0}, {2026, 12, 15, 9, 0}},
      {"FREQ=WEEKLY;INTERVAL=2;X-FROM=COMPLETION", {2026, 12, 14, 8, 0}, {2026, 12, 28, 9, 0}},
      {"FREQ=WEEKLY", {2026, 12, 14, 12, 0}, {2026, 12, 19, 9, 0}},  // stays on the due weekday
      {"FREQ=MONTHLY;BYMONTHDAY=-1", {2026, 12, 14, 12, 0}, {2026, 12, 31, 9, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(show(nextOccurrence(rule(c.rule), due, lt(c.now))), show(lt(c.expected)));
  }
}

// Starting in 1900, daily catch-up would need about 46,000 steps. It stops after the first step
// plus 10000 more, so the result is 1900-01-01 plus 10001 days, and LocalDateTime::of carries the
// oversized day into the right month and year.
TEST(RecurrenceArithmetic, NextOccurrenceStopsAfterTenThousandSteps) {
  const LocalDateTime from = lt({1900, 1, 1});
  const LocalDateTime now = lt({2026, 12, 14});
  // One step, then at most 10000 more: the result stays in the past.
  const LocalDateTime expected = lt({1900, 1, 1 + 10001});
  EXPECT_EQ(show(nextOccurrence(rule("FREQ=DAILY"), from, now)), show(expected));
}

// These start at the largest and smallest instants fromEpochMs accepts. Stepping from the top must
// not wrap to an early year, and stepping from the bottom must still move forward.
TEST(RecurrenceArithmetic, ExtremeDatesStayInRange) {
  const auto far = LocalDateTime::fromEpochMs(std::numeric_limits<int64_t>::max());
  const auto early = LocalDateTime::fromEpochMs(std::numeric_limits<int64_t>::min());
  EXPECT_LT(early, far);
  for (const char* text : {"FREQ=YEARLY;INTERVAL=1000", "FREQ=MONTHLY;INTERVAL=1000",
                           "FREQ=DAILY;INTERVAL=1000", "FREQ=WEEKLY;INTERVAL=1000;BYDAY=MO"}) {
    SCOPED_TRACE(text);
    const LocalDateTime next = nextOccurrence(rule(text), far, far);
    EXPECT_GE(next.year(), far.year() - 1);  // held at the edge, never wrapped around
    const LocalDateTime fromEarly = nextOccurrence(rule(text), early, lt({2026, 1, 1}));
    EXPECT_GT(fromEarly, early);
  }
}

// A date that already fits the rule is returned unchanged, otherwise the first fitting date after
// it. A BYMONTHDAY of 31 or Feb 29 counts as met by the month's last day. Yearly BYMONTHDAY=1
// without BYMONTH keeps the date's month: from 12-16 it gives 2027-12-01.
TEST(RecurrenceArithmetic, AlignToRule) {
  const struct {
    const char* rule;
    Ymdhm date;
    Ymdhm expected;
  } cases[] = {
      {"FREQ=DAILY", {2026, 12, 16}, {2026, 12, 16}},
      {"FREQ=WEEKLY", {2026, 12, 16}, {2026, 12, 16}},
      {"FREQ=WEEKLY;BYDAY=WE,FR", {2026, 12, 16}, {2026, 12, 16}},
      {"FREQ=WEEKLY;BYDAY=MO,FR", {2026, 12, 16}, {2026, 12, 18}},
      {"FREQ=MONTHLY", {2026, 12, 16}, {2026, 12, 16}},
      {"FREQ=MONTHLY;BYMONTHDAY=31", {2026, 2, 28}, {2026, 2, 28}},  // capped to the month
      {"FREQ=MONTHLY;BYMONTHDAY=20", {2026, 12, 16}, {2026, 12, 20}},
      {"FREQ=MONTHLY;BYDAY=-1FR", {2026, 12, 25}, {2026, 12, 25}},
      {"FREQ=MONTHLY;BYDAY=-1FR", {2026, 12, 26}, {2027, 1, 29}},
      {"FREQ=YEARLY", {2026, 12, 16}, {2026, 12, 16}},
      {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", {2026, 12, 16}, {2027, 3, 15}},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", {2026, 2, 28}, {2026, 2, 28}},
      {"FREQ=YEARLY;BYMONTHDAY=1", {2026, 12, 16}, {2027, 12, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " at " + show(lt(c.date)));
    EXPECT_EQ(show(alignToRule(rule(c.rule), lt(c.date))), show(lt(c.expected)));
  }
}

TEST(LocalDateTimeTest, FieldsCarryOverAndRoundTrip) {
  // Fields out of range carry over: day 32 becomes the 1st of the next month, month 13 becomes
  // January of the next year, and day 0 the last day of the month before.
  EXPECT_EQ(show(LocalDateTime::of(2026, 1, 32, 9, 0)), "2026-02-01 09:00:00.000");
  EXPECT_EQ(show(LocalDateTime::of(2026, 13, 1, 9, 0)), "2027-01-01 09:00:00.000");
  EXPECT_EQ(show(LocalDateTime::of(2026, 3, 0, 9, 0)), "2026-02-28 09:00:00.000");
  const LocalDateTime t = LocalDateTime::of(2026, 7, 4, 13, 14, 15, 16);
  EXPECT_EQ(LocalDateTime::fromEpochMs(t.epochMs()), t);
  EXPECT_EQ(show(LocalDateTime::fromEpochMs(t.epochMs())), "2026-07-04 13:14:15.016");
  // Weekdays run Monday 1 to Sunday 7: 2026-07-04 is a Saturday and 1969-12-31, before the epoch,
  // a Wednesday.
  EXPECT_EQ(t.weekday(), 6);
  EXPECT_EQ(LocalDateTime::of(1969, 12, 31, 12).weekday(), 3);
}

}  // namespace
}  // namespace tamlo
