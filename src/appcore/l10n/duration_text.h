// Durations with the unit abbreviations of the catalogue's language
// (en "2h 30m", de "2 Std., 30 Min.").
#pragma once

#include <cstdint>
#include <string>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {

// Hours and minutes from an hour on, minutes and seconds from a minute on,
// else seconds.
std::string formatDuration(const AppLocalizations& texts, int64_t seconds);

// Whole hours and minutes, leaving out a unit that is zero; less than a
// minute is "<1m" in the language's units.
std::string formatCompactDuration(const AppLocalizations& texts, int64_t seconds);

}  // namespace tamlo::l10n
