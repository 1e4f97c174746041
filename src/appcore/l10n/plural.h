// Plural selection of the message catalogue: CLDR categories for whole counts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamlo::l10n {

enum class PluralCategory { zero, one, two, few, many, other };

// Which texts a plural message gives beyond one and other.
struct PluralFormSet {
  bool exactOne = false;  // a text for exactly 1 ("#=1" in the tables)
  bool few = false;
  bool many = false;
};

enum class PluralForm { exactOne, one, few, many, other };

// The CLDR category of a whole count in a language (ICU's rules; the
// languages' own rules for whole numbers if ICU has none for it).
PluralCategory pluralCategory(std::string_view languageCode, int64_t n);

// The text a count selects among the forms a message gives.
PluralForm selectPluralForm(std::string_view languageCode, int64_t n, PluralFormSet forms);

// The rules for whole numbers of the nine languages, without ICU.
PluralCategory wholeNumberPluralCategory(std::string_view languageCode, int64_t n);

}  // namespace tamlo::l10n
