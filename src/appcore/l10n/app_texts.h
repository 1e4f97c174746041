// The message catalogue of the language in effect, for every screen.
#pragma once

#include <memory>
#include <string_view>

#include "l10n/app_localizations.h"

namespace tamlo::ui {

// The catalogue in effect (German until the app sets a language).
const l10n::AppLocalizations& texts();
std::shared_ptr<const l10n::AppLocalizations> textsShared();
// Switches every later texts() call to the language of locale (one of the nine).
void setTextsLocale(std::string_view locale);

}  // namespace tamlo::ui
