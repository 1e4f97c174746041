// Dates in the catalogue's language through ICU, whatever the process locale
// says: either a fixed pattern or, for anything a user reads, a skeleton
// ("MMMEd") that the language orders and punctuates itself.
#pragma once

#include <cstdint>
#include <string>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {

// "" when ICU refuses the pattern.
std::string formatDatePattern(const AppLocalizations& texts, int64_t epochMs, const std::string& pattern);

// The language's own pattern for a skeleton: "MMMEd" is "EEE, MMM d" in
// English and "EEE, d. MMM" in German. "" when ICU has none.
std::string patternForSkeleton(const AppLocalizations& texts, const std::string& skeleton);

// An instant written by the skeleton's pattern, in the local zone unless an
// ICU zone id ("UTC", "Europe/Berlin") is given.
std::string formatDateSkeleton(const AppLocalizations& texts, int64_t epochMs, const std::string& skeleton,
                               const std::string& zoneId = {});

// A calendar day (month 1-12) written by the skeleton's pattern; no time
// zone can move it to a neighbouring day.
std::string formatDaySkeleton(const AppLocalizations& texts, int year, int month, int day,
                              const std::string& skeleton);

}  // namespace tamlo::l10n
