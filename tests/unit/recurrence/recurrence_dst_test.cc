// Daylight-saving cases. They need a zone with known changes: tests.cmake runs
// this suite again under TZ=Europe/Berlin and TZ=America/New_York; under any
// other zone the cases skip.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "tree/recurrence.h"

namespace tamlo {
namespace {

struct Zone {
  const char* standardName;
  const char* daylightName;
  int standardOffset;  // seconds
  int daylightOffset;
  int springYear, springMonth, springDay, springHour;  // wall clock jumps forward at springHour
  int fallMonth, fallDay, fallHour;                    // the hour fallHour-1 .. fallHour repeats
};

constexpr Zone kBerlin{"CET", "CEST", 3600, 7200, 2026, 3, 29, 2, 10, 25, 3};
constexpr Zone kNewYork{"EST", "EDT", -5 * 3600, -4 * 3600, 2026, 3, 8, 2, 11, 1, 2};

std::optional<Zone> currentZone() {
  tzset();
  const std::string standard = tzname[0];
  const std::string daylight = tzname[1];
  for (const Zone& z : {kBerlin, kNewYork}) {
    if (standard == z.standardName && daylight == z.daylightName) return z;
  }
  return std::nullopt;
}

class RecurrenceDst : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto z = currentZone();
    if (!z) GTEST_SKIP() << "needs TZ=Europe/Berlin or TZ=America/New_York (see tests.cmake)";
    zone = *z;
  }
  LocalDateTime spring(int dayOffset, int hour, int minute = 0) const {
    return LocalDateTime::of(zone.springYear, zone.springMonth, zone.springDay + dayOffset, hour, minute);
  }
  LocalDateTime fall(int dayOffset, int hour, int minute = 0) const {
    return LocalDateTime::of(zone.springYear, zone.fallMonth, zone.fallDay + dayOffset, hour, minute);
  }
  Zone zone{};
};

constexpr int64_t kHourMs = 3'600'000;

TEST_F(RecurrenceDst, DailyKeepsTheWallClockAcrossBothChanges) {
  const Recurrence daily = *Recurrence::tryParse(std::string_view("FREQ=DAILY"));
  const LocalDateTime beforeSpring = spring(-1, 9);
  const LocalDateTime afterSpring = occurrenceAfter(daily, beforeSpring);
  EXPECT_EQ(afterSpring, spring(0, 9));
  EXPECT_EQ(afterSpring.hour(), 9);
  EXPECT_EQ(afterSpring.epochMs() - beforeSpring.epochMs(), 23 * kHourMs);
  EXPECT_EQ(afterSpring.utcOffsetSeconds(), zone.daylightOffset);

  const LocalDateTime beforeFall = fall(-1, 9);
  const LocalDateTime afterFall = occurrenceAfter(daily, beforeFall);
  EXPECT_EQ(afterFall.hour(), 9);
  EXPECT_EQ(afterFall.epochMs() - beforeFall.epochMs(), 25 * kHourMs);
  EXPECT_EQ(afterFall.utcOffsetSeconds(), zone.standardOffset);
}

TEST_F(RecurrenceDst, LongerStepsAndCatchUpKeepTheWallClock) {
  const struct {
    const char* rule;
    LocalDateTime from;
    LocalDateTime now;
    LocalDateTime expected;
  } cases[] = {
      // Overdue by a month across the spring change: caught up at 09:00.
      {"FREQ=DAILY", spring(-30, 9), spring(3, 12), spring(4, 9)},
      {"FREQ=WEEKLY", spring(-3, 9), spring(-2, 12), spring(4, 9)},
      {"FREQ=WEEKLY", fall(-3, 18, 30), fall(-2, 12), fall(4, 18, 30)},
      {"FREQ=DAILY;X-FROM=COMPLETION", spring(-10, 7, 15), spring(0, 1), spring(1, 7, 15)},
      {"FREQ=MONTHLY", spring(-1, 9), spring(-1, 10),
       LocalDateTime::of(zone.springYear, zone.springMonth + 1, zone.springDay - 1, 9)},
      {"FREQ=DAILY", fall(-40, 23, 45), fall(2, 0), fall(2, 23, 45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const LocalDateTime next = nextOccurrence(*Recurrence::tryParse(std::string_view(c.rule)), c.from, c.now);
    EXPECT_EQ(next, c.expected);
    EXPECT_EQ(next.hour(), c.from.hour());
    EXPECT_EQ(next.minute(), c.from.minute());
  }
}

TEST_F(RecurrenceDst, SkippedAndRepeatedWallClockTimes) {
  // A time the spring change skips moves forward by the size of the gap.
  const LocalDateTime skipped = spring(0, zone.springHour, 30);
  EXPECT_EQ(skipped.hour(), zone.springHour + 1);
  EXPECT_EQ(skipped.minute(), 30);
  EXPECT_EQ(skipped.utcOffsetSeconds(), zone.daylightOffset);

  // A time the fall change repeats takes its first (daylight) instant.
  const LocalDateTime repeated = fall(0, zone.fallHour - 1, 30);
  EXPECT_EQ(repeated.hour(), zone.fallHour - 1);
  EXPECT_EQ(repeated.utcOffsetSeconds(), zone.daylightOffset);
  const LocalDateTime hourLater = LocalDateTime::fromEpochMs(repeated.epochMs() + kHourMs);
  EXPECT_EQ(hourLater.hour(), zone.fallHour - 1);
  EXPECT_EQ(hourLater.utcOffsetSeconds(), zone.standardOffset);

  // Stepping onto those days from a normal day never throws the date off.
  const Recurrence daily = *Recurrence::tryParse(std::string_view("FREQ=DAILY"));
  EXPECT_EQ(occurrenceAfter(daily, spring(-1, zone.springHour, 30)), skipped);
  EXPECT_EQ(occurrenceAfter(daily, fall(-1, zone.fallHour - 1, 30)), repeated);
}

}  // namespace
}  // namespace tamlo
