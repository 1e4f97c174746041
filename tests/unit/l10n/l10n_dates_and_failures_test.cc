// Dates, durations and failures as the screens write them: in the language
// of the catalogue, never in a fixed German or English form.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "l10n/app_localizations.h"
#include "l10n/date_pattern.h"
#include "l10n/duration_text.h"
#include "l10n/failure_text.h"
#include "platform/backend/rest_error.h"
#include "platform/task.h"

namespace tamlo::l10n {
namespace {

constexpr int64_t kTuesdayNoonUtc = 1709640000000;  // 2024-03-05 12:00 UTC

// The same instant is formatted in UTC with ICU-style skeletons; the expected texts show order and
// abbreviations coming from the language, e.g. Hungarian puts the month first and the weekday
// last.
TEST(L10nDates, SkeletonsFollowTheLanguage) {
  struct Case {
    const char* language;
    const char* skeleton;
    const char* want;
  };
  const Case cases[] = {
      {"en", "MMMEd", "Tue, Mar 5"},
      {"de", "MMMEd", "Di., 5. März"},
      {"hu", "MMMEd", "márc. 5., K"},
      {"el", "MMMEd", "Τρί 5 Μαρ"},
      {"en", "yMMMd", "Mar 5, 2024"},
      {"de", "yMMMd", "5. März 2024"},
      {"hr", "yMMMd", "5. ožu 2024."},
      {"fr", "MMMd", "5 mars"},
      {"de", "yMMMdjm", "5. März 2024, 12:00"},
  };
  for (const auto& c : cases) {
    const auto texts = lookupAppLocalizations(c.language);
    // The fixed "UTC" zone keeps the expected texts independent of the machine's time zone.
    EXPECT_EQ(formatDateSkeleton(*texts, kTuesdayNoonUtc, c.skeleton, "UTC"), c.want) << c.language;
  }
}

// The English rows show the two forms: full keeps seconds under an hour and a zero minute field
// ("1h 0m"), compact drops seconds and zero minutes and writes "<1m" below a minute; hours never
// roll into days (90061 gives "25h 1m"), and a negative duration reads as 0.
TEST(L10nDurations, UnitsAreTheLanguagesOwn) {
  struct Case {
    const char* language;
    int64_t seconds;
    const char* full;
    const char* compact;
  };
  const Case cases[] = {
      {"en", 0, "0s", "<1m"},           {"en", 45, "45s", "<1m"},
      {"en", 125, "2m 5s", "2m"},       {"en", 3600, "1h 0m", "1h"},
      {"en", 9000, "2h 30m", "2h 30m"}, {"en", 90061, "25h 1m", "25h 1m"},
      {"en", -5, "0s", "<1m"},          {"de", 9000, "2 Std., 30 Min.", "2 Std., 30 Min."},
      {"el", 45, "45 δ", "<1 λ"},       {"pl", 3660, "1 h i 1 min", "1 h i 1 min"},
  };
  for (const auto& c : cases) {
    const auto texts = lookupAppLocalizations(c.language);
    EXPECT_EQ(formatDuration(*texts, c.seconds), c.full) << c.language << " " << c.seconds;
    EXPECT_EQ(formatCompactDuration(*texts, c.seconds), c.compact) << c.language << " " << c.seconds;
  }
}

// A GIO connection or resolver error and a RestError with status 0 and code "network" all count as
// network failures and read as the catalogue's noServerConnection text.
TEST(L10nFailures, TheNetworkIsNamedAndOutsideTextIsIsolated) {
  const auto de = lookupAppLocalizations("de");
  const platform::GioError refused(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                                   "Could not connect to 127.0.0.1: Connection refused");
  const platform::GioError noName(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Name not known");
  const platform::backend::RestError noAnswer(0, "network", "no answer");
  // The errors are passed as std::exception, the type both functions take, so the tests go through
  // the same path as callers.
  for (const std::exception* e : std::initializer_list<const std::exception*>{&refused, &noName, &noAnswer}) {
    EXPECT_TRUE(isNetworkFailure(*e)) << e->what();
    EXPECT_EQ(failureReason(*de, *e), de->noServerConnection());
  }
  // A local file error or a server's refusal is not a lost connection: its
  // words stay, on one line, isolated from the sentence around them.
  const platform::GioError missing(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file");
  EXPECT_FALSE(isNetworkFailure(missing));
  // Any other message keeps its words but is wrapped in U+2068 and U+2069, directional isolates,
  // so it cannot reorder the sentence around it.
  EXPECT_EQ(failureReason(*de, missing), "\u2068No such file\u2069");
  const platform::backend::RestError refusedRow(403, "42501", "row\nrefused \u202Enow");
  EXPECT_FALSE(isNetworkFailure(refusedRow));
  // The expected text shows the line break turned into a space and the U+202E override character
  // removed before isolating.
  EXPECT_EQ(failureReason(*de, std::runtime_error("row\nrefused \u202Enow")), "\u2068row refused now\u2069");
  // An exception with an empty message reads as the catalogue's unknownError text.
  EXPECT_EQ(failureReason(*de, std::runtime_error("")), de->unknownError());
  // Status 0 alone is not enough: with the code "client" the error is not a network failure.
  EXPECT_FALSE(isNetworkFailure(platform::backend::RestError(0, "client", "bad backend address")));
}

}  // namespace
}  // namespace tamlo::l10n
