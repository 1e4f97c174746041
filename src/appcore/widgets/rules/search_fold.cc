#include "widgets/rules/search_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/text.h"

namespace tamlo {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string foldForSearch(std::string_view text) {
  // Most titles are ASCII, whose folded form is its lower case: spare ICU.
  if (isAscii(text)) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  const auto source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString folded;
  if (U_SUCCESS(status)) folded = fold->normalize(source, status);
  // ICU's own data is built in; should it ever fail, case folding alone is close.
  if (U_FAILURE(status)) folded = icu::UnicodeString(source).foldCase();
  std::string out;
  folded.toUTF8String(out);
  return out;
}

SearchQuery::SearchQuery(std::string_view query) : folded_(foldForSearch(trimText(query))) {}

bool SearchQuery::matches(std::string_view title) const {
  return folded_.empty() || foldForSearch(title).find(folded_) != std::string::npos;
}

}  // namespace tamlo
