/*
 * Checks how a locale string picks a catalogue: only the language part counts, in any letter case
 * and with region, script, encoding or modifier after it, and each lookup returns a new catalogue.
 * Unsupported languages, including withdrawn codes that canonicalLanguageCode maps to current
 * ones, make isSupported false and lookupAppLocalizations throw UnsupportedLocaleError.
 * AppLocalizationsDelegate gives the same answers. formatMessage is tested for rejecting unknown
 * keys and arguments whose number, type or order differ from the message's parameters.
 */
#include <gtest/gtest.h>

#include <string>

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_languages_gen.h"

namespace tamlo::l10n {
namespace {

TEST(L10nLookup, LanguageCodeChoosesTheCatalogue) {
  const struct {
    const char* locale;
    const char* localeName;
  } cases[] = {
      {"de", "de"},    {"de_AT", "de"},       {"de_CH", "de"},       {"en_US", "en"},    {"en_GB", "en"},
      {"fr-CA", "fr"}, {"pl_PL.UTF-8", "pl"}, {"hr_HR@latin", "hr"}, {"sr_Latn_RS", ""}, {"EL_gr", "el"},
      {"hu", "hu"},    {"it_CH", "it"},       {"es_419", "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // An empty expected name marks a locale that must be rejected, such as Serbian in Latin
    // script.
    if (std::string(c.localeName).empty()) {
      EXPECT_FALSE(isSupported(c.locale));
      EXPECT_THROW(lookupAppLocalizations(c.locale), UnsupportedLocaleError);
      continue;
    }
    EXPECT_TRUE(isSupported(c.locale));
    auto catalogue = lookupAppLocalizations(c.locale);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->localeName(), c.localeName);
  }
}

TEST(L10nLookup, EachLookupMakesANewCatalogue) {
  auto a = lookupAppLocalizations("en_US");
  auto b = lookupAppLocalizations("en_GB");
  // Two lookups give distinct objects with equal texts; both English regions yield
  // AppLocalizationsEn.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->save(), b->save());
  EXPECT_NE(dynamic_cast<AppLocalizationsEn*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<AppLocalizationsDe*>(lookupAppLocalizations("de_AT").get()), nullptr);
}

TEST(L10nLookup, UnsupportedLocaleNamesItInTheError) {
  EXPECT_FALSE(isSupported("pt_BR"));
  try {
    // Asked with a hyphen, the error names the locale with an underscore, "pt_BR".
    lookupAppLocalizations("pt-BR");
    FAIL() << "pt_BR was accepted";
  } catch (const UnsupportedLocaleError& e) {
    const std::string what = e.what();
    // rfind with start 0 is a starts-with test: the message must begin with this sentence.
    EXPECT_EQ(what.rfind("AppLocalizations.delegate failed to load unsupported locale \"pt_BR\".", 0), 0u)
        << what;
    // Longer than the sentence alone, so more text must follow it.
    EXPECT_GT(what.size(),
              std::string("AppLocalizations.delegate failed to load unsupported locale \"pt_BR\".").size());
  }
  // Empty text, an unknown language, a bare separator, a single letter, an unknown region pair and
  // bytes that are not UTF-8 are all rejected with the same exception.
  for (const char* bad : {"", "ja", "_", "x", "zz_ZZ", "\xff\xfe"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(isSupported(bad));
    EXPECT_THROW(lookupAppLocalizations(bad), UnsupportedLocaleError);
  }
}

TEST(L10nLookup, DeprecatedCodesAreReplacedAndStayUnsupported) {
  const struct {
    const char* code;
    const char* current;
  } cases[] = {{"iw", "he"}, {"in", "id"}, {"mo", "ro"}, {"ji", "yi"},
               {"jw", "jv"}, {"IW", "he"}, {"de", "de"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Withdrawn codes map to current ones regardless of case ("IW" gives "he"); a current code
    // passes through unchanged.
    EXPECT_EQ(canonicalLanguageCode(c.code), c.current);
  }
  // The mapping does not make a locale supported: Hebrew, Indonesian and Romanian have no
  // catalogue.
  for (const char* locale : {"iw", "iw_IL", "in_ID", "mo"}) {
    SCOPED_TRACE(locale);
    EXPECT_FALSE(isSupported(locale));
    EXPECT_THROW(lookupAppLocalizations(locale), UnsupportedLocaleError);
  }
}

TEST(L10nLookup, DelegateLoadsAtOnceAndNeverReloads) {
  AppLocalizationsDelegate delegate;
  EXPECT_TRUE(delegate.isSupported("fr_BE"));
  EXPECT_FALSE(delegate.isSupported("pt_BR"));
  auto catalogue = delegate.load("fr_BE");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(catalogue->localeName(), "fr");
  // Even against a freshly made delegate, shouldReload is false.
  EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate{}));
}

TEST(L10nLookup, MessageByKeyChecksKeyAndArguments) {
  auto en = lookupAppLocalizations("en");
  EXPECT_EQ(formatMessage(*en, "save"), "Save");
  // The key "delete" reaches the delete_ method.
  EXPECT_EQ(formatMessage(*en, "delete"), en->delete_());
  EXPECT_EQ(formatMessage(*en, "deleteListMessage", {std::string("Milk"), int64_t{3}}),
            "\"Milk\" contains 3 items. Do you really want to delete it?");
  EXPECT_EQ(formatMessage(*en, "attachmentCountTooltip", {int64_t{2}}), "2 attachments");
  // An unknown key, an argument for a message without parameters, text and number swapped, and a
  // missing count all throw std::invalid_argument.
  EXPECT_THROW(formatMessage(*en, "noSuchKey"), std::invalid_argument);
  EXPECT_THROW(formatMessage(*en, "save", {std::string("x")}), std::invalid_argument);
  EXPECT_THROW(formatMessage(*en, "deleteListMessage", {int64_t{3}, std::string("Milk")}),
               std::invalid_argument);
  EXPECT_THROW(formatMessage(*en, "attachmentCountTooltip"), std::invalid_argument);
}

}  // namespace
}  // namespace tamlo::l10n
