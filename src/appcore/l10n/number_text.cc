/*
 * Reads the decimal separator from ICU's symbols for the bare language code, giving "." when ICU
 * fails or returns an empty symbol.
 */
#include "l10n/number_text.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

namespace tamlo::l10n {

std::string decimalSeparator(std::string_view languageCode) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale(std::string(languageCode).c_str()), status);
  if (U_FAILURE(status)) return ".";
  std::string out;
  symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(out);
  return out.empty() ? "." : out;
}

}  // namespace tamlo::l10n
