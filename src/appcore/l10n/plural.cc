/*
 * Maps a count to its CLDR plural category through ICU's PluralRules, cached per language. The
 * hand-written whole-number rules take over when ICU has no rules or the count is too large for a
 * double to hold exactly. selectPluralForm then narrows that category to the forms a message
 * actually provides.
 */
#include "l10n/plural.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tamlo::l10n {
namespace {

PluralCategory fromKeyword(const icu::UnicodeString& keyword) {
  std::string k;
  keyword.toUTF8String(k);
  // Any keyword not listed maps to other.
  if (k == "zero") return PluralCategory::zero;
  if (k == "one") return PluralCategory::one;
  if (k == "two") return PluralCategory::two;
  if (k == "few") return PluralCategory::few;
  if (k == "many") return PluralCategory::many;
  return PluralCategory::other;
}

// One rule set per language, made once; select() on a finished rule set is const.
const icu::PluralRules* rulesFor(std::string_view languageCode) {
  // The mutex guards the cache. A language whose rules failed is stored as null, so ICU is asked
  // only once and callers fall back on every later call. Entries are never removed, so the
  // returned pointers stay valid.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::PluralRules>, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(languageCode);
  if (it == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(std::string(languageCode).c_str()), status));
    if (U_FAILURE(status)) rules.reset();
    it = cache.emplace(std::string(languageCode), std::move(rules)).first;
  }
  return it->second.get();
}

}  // namespace

PluralCategory wholeNumberPluralCategory(std::string_view code, int64_t n) {
  const int64_t a = n < 0 ? -n : n;
  // Examples: hr 21 is one, 11 other, 23 few and 13 other. pl 1 is one, 22 few, and 5 or 0 many.
  // fr 0 and 1 are one and 2000000 is many. es and it 0 are other. Every other code uses one for 1
  // and other otherwise.
  const int64_t mod10 = a % 10;
  const int64_t mod100 = a % 100;
  if (code == "fr") {
    if (a <= 1) return PluralCategory::one;
    return (a != 0 && a % 1000000 == 0) ? PluralCategory::many : PluralCategory::other;
  }
  if (code == "es" || code == "it") {
    if (a == 1) return PluralCategory::one;
    return (a != 0 && a % 1000000 == 0) ? PluralCategory::many : PluralCategory::other;
  }
  if (code == "hr") {
    if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
    return PluralCategory::other;
  }
  if (code == "pl") {
    if (a == 1) return PluralCategory::one;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
    return PluralCategory::many;
  }
  return a == 1 ? PluralCategory::one : PluralCategory::other;
}

PluralCategory pluralCategory(std::string_view languageCode, int64_t n) {
  const icu::PluralRules* rules = rulesFor(languageCode);
  // Beyond 2^53 a double no longer holds every whole number.
  constexpr int64_t kExact = int64_t{1} << 53;
  // 2^53 + 1 is too large for a double to hold exactly, so it takes the hand-written rules.
  if (rules == nullptr || n > kExact || n < -kExact) return wholeNumberPluralCategory(languageCode, n);
  return fromKeyword(rules->select(static_cast<double>(n)));
}

PluralForm selectPluralForm(std::string_view languageCode, int64_t n, PluralFormSet forms) {
  // No message gives a zero or a two form, so those steps never pick a text.
  if (n == 1) return forms.exactOne ? PluralForm::exactOne : PluralForm::one;
  switch (pluralCategory(languageCode, n)) {
    case PluralCategory::one:
      return PluralForm::one;
    case PluralCategory::two:
    case PluralCategory::few:
      // A missing few or many text falls back to other; in pl, 5 with no many text shows other.
      return forms.few ? PluralForm::few : PluralForm::other;
    case PluralCategory::many:
      return forms.many ? PluralForm::many : PluralForm::other;
    default:
      return PluralForm::other;
  }
}

}  // namespace tamlo::l10n
