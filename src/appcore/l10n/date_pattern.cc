/*
 * Formats instants with ICU's SimpleDateFormat in the catalogue's locale, from either a fixed
 * pattern or a skeleton that DateTimePatternGenerator resolves to a pattern. Every ICU failure
 * gives an empty string, so callers test for "" rather than catching. formatDaySkeleton formats
 * noon UTC of the given day in UTC.
 */
#include "l10n/date_pattern.h"

#include <glib.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace tamlo::l10n {

std::string formatDatePattern(const AppLocalizations& texts, int64_t epochMs, const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(texts.localeName().c_str()),
                               status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  // UDate counts milliseconds since the epoch as a double, so epochMs converts directly.
  format.format(static_cast<UDate>(epochMs), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string patternForSkeleton(const AppLocalizations& texts, const std::string& skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale(texts.localeName().c_str()), status));
  if (U_FAILURE(status) || !generator) return {};
  const icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return {};
  std::string pattern;
  best.toUTF8String(pattern);
  return pattern;
}

std::string formatDateSkeleton(const AppLocalizations& texts, int64_t epochMs, const std::string& skeleton,
                               const std::string& zoneId) {
  const std::string pattern = patternForSkeleton(texts, skeleton);
  // An empty pattern means patternForSkeleton failed, and it is passed on as "".
  if (pattern.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(texts.localeName().c_str()),
                               status);
  if (U_FAILURE(status)) return {};
  // Without a zone id the formatter keeps ICU's default time zone. adoptTimeZone makes the
  // formatter own the new zone.
  if (!zoneId.empty())
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
  icu::UnicodeString out;
  format.format(static_cast<UDate>(epochMs), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string formatDaySkeleton(const AppLocalizations& texts, int year, int month, int day,
                              const std::string& skeleton) {
  // GLib returns null for an impossible date, such as month 13 or 30 February. Noon keeps the
  // instant well inside the day.
  GDateTime* noon = g_date_time_new_utc(year, month, day, 12, 0, 0);
  if (!noon) return {};
  const int64_t ms = g_date_time_to_unix(noon) * 1000;
  g_date_time_unref(noon);
  // Formatting in UTC, the zone the instant was built in, gives back the same calendar day on any
  // host.
  return formatDateSkeleton(texts, ms, skeleton, "UTC");
}

}  // namespace tamlo::l10n
