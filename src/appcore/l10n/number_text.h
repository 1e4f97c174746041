// Numbers as the user reads them, in the UI language rather than the
// process's LC_NUMERIC (which is the desktop's, and may differ).
#pragma once

#include <string>
#include <string_view>

namespace tamlo::l10n {

// The decimal separator of a language ("." for en, "," for de).
std::string decimalSeparator(std::string_view languageCode);

}  // namespace tamlo::l10n
