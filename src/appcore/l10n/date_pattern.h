// Dates in the catalogue's language with an ICU pattern ("d. MMM"), whatever
// the process locale says.
#pragma once

#include <cstdint>
#include <string>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {

// "" when ICU refuses the pattern.
std::string formatDatePattern(const AppLocalizations& texts, int64_t epochMs, const std::string& pattern);

}  // namespace tamlo::l10n
