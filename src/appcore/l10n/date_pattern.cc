#include "l10n/date_pattern.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace tamlo::l10n {

std::string formatDatePattern(const AppLocalizations& texts, int64_t epochMs, const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(texts.localeName().c_str()),
                               status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format.format(static_cast<UDate>(epochMs), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace tamlo::l10n
