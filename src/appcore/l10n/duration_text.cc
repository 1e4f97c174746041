/*
 * Writes second counts as ICU measure lists of hours, minutes and seconds, formatted narrow in the
 * catalogue's locale. formatDuration always gives two adjacent units from a minute on.
 * formatCompactDuration drops units that are zero. measures builds the list and, if any ICU step
 * fails, falls back to plain "2h 30m" text.
 */
#include "l10n/duration_text.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <utility>
#include <vector>

namespace tamlo::l10n {

namespace {

enum class Unit { hour, minute, second };

// Each create call returns a new unit that the Measure built from it adopts. The Unit::second case
// and any value outside the enum both reach createSecond.
icu::MeasureUnit* unitOf(Unit unit, UErrorCode& status) {
  switch (unit) {
    case Unit::hour:
      return icu::MeasureUnit::createHour(status);
    case Unit::minute:
      return icu::MeasureUnit::createMinute(status);
    case Unit::second:
      break;
  }
  return icu::MeasureUnit::createSecond(status);
}

// Falls back to plain numbers with the English letters only when ICU fails.
std::string measures(const AppLocalizations& texts, const std::vector<std::pair<int64_t, Unit>>& parts) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(icu::Locale(texts.localeName().c_str()), UMEASFMT_WIDTH_NARROW, status);
  std::vector<icu::Measure> list;
  list.reserve(parts.size());
  for (const auto& [value, unit] : parts)
    list.emplace_back(icu::Formattable(static_cast<int64_t>(value)), unitOf(unit, status), status);
  icu::UnicodeString out;
  icu::FieldPosition pos;
  if (U_SUCCESS(status))
    format.formatMeasures(list.data(), static_cast<int32_t>(list.size()), out, pos, status);
  if (U_FAILURE(status)) {
    std::string plain;
    for (const auto& [value, unit] : parts)
      plain += (plain.empty() ? "" : " ") + std::to_string(value) +
               (unit == Unit::hour     ? "h"
                : unit == Unit::minute ? "m"
                                       : "s");
    return plain;
  }
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

std::string formatDuration(const AppLocalizations& texts, int64_t seconds) {
  // A negative count becomes 0 and is written as zero seconds.
  if (seconds < 0) seconds = 0;
  if (seconds >= 3600)
    return measures(texts, {{seconds / 3600, Unit::hour}, {seconds / 60 % 60, Unit::minute}});
  // 125 s gives 2 min and 5 s.
  if (seconds >= 60) return measures(texts, {{seconds / 60, Unit::minute}, {seconds % 60, Unit::second}});
  return measures(texts, {{seconds, Unit::second}});
}

std::string formatCompactDuration(const AppLocalizations& texts, int64_t seconds) {
  // Seconds under a minute are dropped: 3660 s gives 1 h 1 min, and 7200 s gives only 2 h.
  const int64_t h = seconds / 3600;
  const int64_t m = seconds % 3600 / 60;
  if (h >= 1 && m >= 1) return measures(texts, {{h, Unit::hour}, {m, Unit::minute}});
  if (h >= 1) return measures(texts, {{h, Unit::hour}});
  if (m >= 1) return measures(texts, {{m, Unit::minute}});
  // Under 60 s, including any negative count, gives "<" before one minute in the language's units.
  return "<" + measures(texts, {{1, Unit::minute}});
}

}  // namespace tamlo::l10n
