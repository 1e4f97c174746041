// Letter case of display text, as the language of the screens writes it.
#pragma once

#include <string>
#include <string_view>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {

// Upper case by the rules of the catalogue's language: Greek capitals lose
// their accents, German "ß" becomes "SS". The process locale plays no part,
// so a Turkish system never turns "i" into a dotted "İ".
std::string upperCase(const AppLocalizations& texts, std::string_view text);

}  // namespace tamlo::l10n
