// Display text upper-cased by the rules of the language of the screens.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <clocale>
#include <string>

#include "l10n/app_localizations.h"
#include "l10n/text_case.h"

namespace tamlo::l10n {
namespace {

TEST(L10nTextCase, UpperCaseFollowsTheLanguageOfTheScreens) {
  const struct {
    const char* code;
    std::string text;
    const char* upper;
  } cases[] = {
      // Greek all-caps carry no accents; French capitals keep theirs.
      {"el", lookupAppLocalizations("el")->sharedListsSection(), "ΚΟΙΝΟΠΟΙΗΜΕΝΕΣ ΣΕ ΕΜΕΝΑ"},
      {"el", "Άρτεμις ήρθε", "ΑΡΤΕΜΙΣ ΗΡΘΕ"},
      {"fr", "pièces jointes", "PIÈCES JOINTES"},
      {"de", "Straße", "STRASSE"},
      {"pl", "zażółć", "ZAŻÓŁĆ"},
      {"en", "Shared with me", "SHARED WITH ME"},
      {"hu", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upperCase(*lookupAppLocalizations(c.code), c.text), c.upper) << c.code << " " << c.text;
  }
}

// A Turkish system would write the capital of "i" with a dot; none of the
// nine languages does, whatever the process runs under.
TEST(L10nTextCase, TheProcessLocaleHasNoSay) {
  const icu::Locale icuBefore = icu::Locale::getDefault();
  const std::string cBefore = std::setlocale(LC_ALL, nullptr);
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where installed
  for (auto code : kSupportedLanguageCodes) {
    EXPECT_EQ(upperCase(*lookupAppLocalizations(code), "istanbul"), "ISTANBUL") << code;
  }
  std::setlocale(LC_ALL, cBefore.c_str());
  icu::Locale::setDefault(icuBefore, status);
  EXPECT_TRUE(U_SUCCESS(status));
}

}  // namespace
}  // namespace tamlo::l10n
