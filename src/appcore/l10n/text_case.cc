/*
 * Converts UTF-8 to an ICU string, upper-cases it under the catalogue's locale, and converts it
 * back; the length is cast to int32_t.
 */
#include "l10n/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tamlo::l10n {

std::string upperCase(const AppLocalizations& texts, std::string_view text) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale(texts.localeName().c_str()));
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace tamlo::l10n
