/*
 * Checks the calendar arithmetic behind the pane's periods in Berlin local time. `periodOf` gives
 * half-open ranges between local midnights, `stepAnchor` moves an anchor by calendar units, and
 * the ISO week and day-number helpers are tested at year turns and across the clock changes.
 */
#include "times_pane/period.h"

#include <gtest/gtest.h>

namespace tamlo::times_pane {
namespace {

const LocalZone& berlin() {
  static const LocalZone zone("Europe/Berlin");
  return zone;
}

// Local wall time to epoch milliseconds; hour and minute default to midnight.
int64_t at(Day d, int h = 0, int m = 0) {
  return berlin().toEpochMs({d, h, m, 0});
}

constexpr int64_t kHourMs = 3600 * 1000;

// The spring change (31 March 2024) has 23 hours, the autumn one (27 October
// 2024) 25: a day and a week still end at the next local midnight.
TEST(TimesPeriod, DayAndWeekRangesFollowLocalMidnightsAcrossDaylightSaving) {
  // From noon on 31 March the day runs midnight to midnight. The clocks jump forward that night,
  // so the day lasts 23 × 3600000 ms.
  const Period spring = periodOf(TimeFilter::day, at({2024, 3, 31}, 12), berlin());
  EXPECT_EQ(*spring.from, at({2024, 3, 31}));
  EXPECT_EQ(*spring.to, at({2024, 4, 1}));
  EXPECT_EQ(*spring.to - *spring.from, 23 * kHourMs);

  const Period autumn = periodOf(TimeFilter::day, at({2024, 10, 27}, 12), berlin());
  EXPECT_EQ(*autumn.to - *autumn.from, 25 * kHourMs);

  // 27 October 2024 is a Sunday, so at 23:00 its week is still Monday 21 to Monday 28.
  const Period week = periodOf(TimeFilter::week, at({2024, 10, 27}, 23), berlin());
  EXPECT_EQ(*week.from, at({2024, 10, 21}));
  EXPECT_EQ(*week.to, at({2024, 10, 28}));
}

TEST(TimesPeriod, RangesAreHalfOpen) {
  const Period march = periodOf(TimeFilter::month, at({2024, 3, 15}, 10), berlin());
  EXPECT_TRUE(march.contains(at({2024, 3, 1})));
  // One millisecond before `to` is inside; `to` itself is not.
  EXPECT_TRUE(march.contains(at({2024, 4, 1}) - 1));
  EXPECT_FALSE(march.contains(at({2024, 4, 1})));
  const Period year = periodOf(TimeFilter::year, at({2024, 6, 1}), berlin());
  EXPECT_EQ(*year.from, at({2024, 1, 1}));
  EXPECT_EQ(*year.to, at({2025, 1, 1}));
  // The all filter sets neither bound, whatever the anchor.
  const Period all = periodOf(TimeFilter::all, 0, berlin());
  EXPECT_FALSE(all.from || all.to);
}

// 23:30 stepped a day over either change stays 23:30 of the next day.
TEST(TimesPeriod, StepsMoveByCalendarDaysAndMonths) {
  // Day and week steps keep the wall time. Month, calendar and year steps land on the first of the
  // target month or year at midnight, so 31 March minus one month is 1 February. The all filter
  // does not move.
  struct Case {
    TimeFilter filter;
    int64_t from;
    int step;
    int64_t expected;
  } cases[] = {
      {TimeFilter::day, at({2024, 3, 30}, 23, 30), 1, at({2024, 3, 31}, 23, 30)},
      {TimeFilter::day, at({2024, 3, 31}, 23, 30), -1, at({2024, 3, 30}, 23, 30)},
      {TimeFilter::day, at({2024, 10, 27}, 0, 30), 1, at({2024, 10, 28}, 0, 30)},
      {TimeFilter::week, at({2024, 10, 23}, 23, 30), 1, at({2024, 10, 30}, 23, 30)},
      {TimeFilter::week, at({2024, 3, 27}, 0, 15), -1, at({2024, 3, 20}, 0, 15)},
      {TimeFilter::month, at({2024, 3, 31}, 18), -1, at({2024, 2, 1})},
      {TimeFilter::calendar, at({2024, 1, 10}), -1, at({2023, 12, 1})},
      {TimeFilter::month, at({2024, 12, 10}), 1, at({2025, 1, 1})},
      {TimeFilter::year, at({2024, 7, 4}), 1, at({2025, 1, 1})},
      {TimeFilter::all, at({2024, 7, 4}), 1, at({2024, 7, 4})},
  };
  for (const auto& c : cases) EXPECT_EQ(stepAnchor(c.filter, c.from, c.step, berlin()), c.expected);
}

// ISO-8601: the week's Thursday names its year, so no week 0 and no week 53
// in the wrong year.
TEST(TimesPeriod, IsoWeeksAtTheTurnOfTheYear) {
  // 30 December 2024 is a Monday whose Thursday falls in 2025. 31 December 2026 is a Thursday, so
  // that year has a week 53.
  struct Case {
    Day day;
    IsoWeek week;
  } cases[] = {
      {{2020, 12, 28}, {2020, 53}}, {{2021, 1, 3}, {2020, 53}},  {{2021, 1, 4}, {2021, 1}},
      {{2024, 12, 29}, {2024, 52}}, {{2024, 12, 30}, {2025, 1}}, {{2025, 1, 1}, {2025, 1}},
      {{2025, 1, 5}, {2025, 1}},    {{2024, 1, 7}, {2024, 1}},   {{2026, 12, 31}, {2026, 53}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoWeek(c.day), c.week) << dayKey(c.day);
  }
  EXPECT_EQ(weekKey({2025, 1}), "2025-W01");
  EXPECT_EQ(mondayOf({2021, 1, 3}), (Day{2020, 12, 28}));
}

TEST(TimesPeriod, DayNumbersRoundTrip) {
  // Steps of 37 from -800 to 29999 cross negative day numbers and many month and year turns.
  for (int64_t n = -800; n < 30000; n += 37) EXPECT_EQ(dayNumber(dayFromNumber(n)), n);
  EXPECT_EQ(isoWeekday({2024, 1, 1}), 1);
  EXPECT_EQ(isoWeekday({2024, 12, 1}), 7);
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  // 2100 is divisible by 100 but not by 400, so February has 28 days.
  EXPECT_EQ(daysInMonth(2100, 2), 28);
}

}  // namespace
}  // namespace tamlo::times_pane
