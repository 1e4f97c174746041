/*
 * Checks parseIsoTime and formatIsoTimeUtc, which convert between ISO-8601 style texts and
 * milliseconds since the epoch. A zoned text gives its instant, and a text without a zone is read
 * in the process's local zone. Formatting writes UTC with three fraction digits and Z, so format
 * then parse returns the same milliseconds.
 */
#include "models/iso_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tamlo::models {
namespace {

constexpr int64_t k2024 = 1'714'566'896'000;  // 2024-05-01T12:34:56Z

TEST(IsoTime, ParsesZonedTextsToTheirInstant) {
  struct Case {
    const char* text;
    int64_t ms;
  };
  // Offsets are subtracted: +02:00 at 14:34:56 and -0230 at 10:04:56 both give k2024. Fraction
  // digits beyond three are dropped, not rounded. Lower-case t and z and a space separator are
  // accepted, and missing seconds read as zero (k2024 − 56000).
  const Case cases[] = {
      {"2024-05-01T12:34:56Z", k2024},
      {"2024-05-01T12:34:56.789Z", k2024 + 789},
      {"2024-05-01T12:34:56.789123+00:00", k2024 + 789},  // microseconds dropped
      {"2024-05-01 12:34:56+00", k2024},                  // the database's own form
      {"2024-05-01T14:34:56+02:00", k2024},
      {"2024-05-01T10:04:56-0230", k2024},
      {"2024-05-01t12:34:56.5z", k2024 + 500},
      {"2024-05-01T12:34Z", k2024 - 56'000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIsoTime(c.text), c.ms) << c.text;
}

TEST(IsoTime, RefusesWhatIsNotADateTime) {
  // Refused inputs include unpadded fields, a day the month or year lacks, hour 24, minute 60, an
  // empty fraction, trailing text, an offset over 24 hours and an unknown separator.
  const char* cases[] = {"",
                         "yesterday",
                         "2024-5-1T00:00:00Z",
                         "2024-13-01T00:00:00Z",
                         "2023-02-29T00:00:00Z",
                         "2024-04-31",
                         "2024-05-01T24:00:00Z",
                         "2024-05-01T12:60:00Z",
                         "2024-05-01T12:34:56.Z",
                         "2024-05-01T12:34:56Z trailing",
                         "2024-05-01T12:34:56+25:00",
                         "2024-05-01X12:34:56Z"};
  for (const char* text : cases) EXPECT_EQ(parseIsoTime(text), std::nullopt) << text;
}

TEST(IsoTime, TextWithoutZoneIsLocalTime) {
  // TZ is saved and restored, with tzset after each change, so later tests keep their zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(parseIsoTime("2024-05-01T14:34:56"), k2024);  // CEST, UTC+2
  // A date alone reads as local midnight: k2024, minus the 12:34:56 already into the day, minus
  // the 2-hour offset.
  EXPECT_EQ(parseIsoTime("2024-05-01"), k2024 - (12 * 3600 + 34 * 60 + 56) * 1000 - 2 * 3600 * 1000);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(IsoTime, FormatsUtcWithMillisecondsAndZ) {
  EXPECT_EQ(formatIsoTimeUtc(k2024), "2024-05-01T12:34:56.000Z");
  EXPECT_EQ(formatIsoTimeUtc(k2024 + 7), "2024-05-01T12:34:56.007Z");
  // -1 gives the last millisecond before the epoch, so negative values are floored rather than
  // truncated toward zero.
  EXPECT_EQ(formatIsoTimeUtc(-1), "1969-12-31T23:59:59.999Z");
  for (int64_t ms : {int64_t{0}, k2024, int64_t{951'782'400'123}, int64_t{4'102'444'799'999}}) {
    EXPECT_EQ(parseIsoTime(formatIsoTimeUtc(ms)), ms) << ms;
  }
}

}  // namespace
}  // namespace tamlo::models
