// The message catalogue of the user interface and the choice of its language.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "l10n/app_localizations_gen.h"
#include "l10n/message_registry.h"

namespace tamlo::l10n {

// The supported language codes, in the order of the support test and lookup.
inline constexpr std::array<std::string_view, 9> kSupportedLanguageCodes = {"de", "el", "en", "es", "fr",
                                                                            "hr", "hu", "it", "pl"};

// A locale split into its codes: "de_AT", "de-AT", "sr_Latn_RS" or "de_AT.UTF-8@euro".
struct LocaleCodes {
  std::string language;
  std::string script;
  std::string country;
  // The codes joined by underscores ("pt_BR").
  std::string text() const;
};
LocaleCodes parseLocale(std::string_view locale);

// The current code for a deprecated language code ("iw" -> "he"); others unchanged.
std::string canonicalLanguageCode(std::string_view languageCode);

// Raised by lookupAppLocalizations for a language outside the nine: a
// programming error, since the language resolution admits only the nine.
class UnsupportedLocaleError : public std::logic_error {
 public:
  explicit UnsupportedLocaleError(const std::string& localeText);
};

// True when the locale's language (after replacing a deprecated code) is one of the nine.
bool isSupported(std::string_view locale);

// A new catalogue for the locale's language; script and country are ignored.
// Throws UnsupportedLocaleError for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale);

// What the application's localisation layer asks when the language changes.
class AppLocalizationsDelegate {
 public:
  bool isSupported(std::string_view locale) const { return l10n::isSupported(locale); }
  // Never waits: the first frame already has its texts.
  std::shared_ptr<const AppLocalizations> load(std::string_view locale) const {
    return lookupAppLocalizations(locale);
  }
  // The catalogue depends on the locale alone.
  bool shouldReload(const AppLocalizationsDelegate& /*old*/) const { return false; }
};

}  // namespace tamlo::l10n
