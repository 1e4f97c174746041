/*
 * Checks plural handling in three steps that formatted messages rely on: pluralCategory must agree
 * with wholeNumberPluralCategory over a wide range of counts and give the expected categories for
 * sample counts; selectPluralForm must choose the form to use, falling back when a message lacks
 * the form the category asks for; and formatMessage must produce the expected texts per language.
 * Cases for languages whose table is missing are collected and reported as one failure instead of
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "l10n/app_localizations.h"
#include "l10n/plural.h"

namespace tamlo::l10n {
namespace {

// True when missingLanguageTables lists the language, i.e. its table is absent.
bool tableMissing(const std::string& code) {
  const auto& missing = missingLanguageTables();
  return std::find(missing.begin(), missing.end(), code) != missing.end();
}

// ICU's rules and the languages' whole-number rules must agree wherever callers pass counts.
TEST(L10nPlural, IcuAgreesWithTheWholeNumberRules) {
  std::vector<int64_t> counts;
  // Every count up to 1200 covers all two- and three-digit endings; the millions below reach the
  // counts French treats as many.
  for (int64_t n = 0; n <= 1200; ++n) counts.push_back(n);
  for (int64_t n : {1000000LL, 2000000LL, 1000001LL, 21000000LL, 1000000000LL, 123456789012LL})
    counts.push_back(n);
  for (auto code : kSupportedLanguageCodes) {
    for (int64_t n : counts) {
      // ASSERT stops at the first disagreement instead of printing thousands of lines.
      ASSERT_EQ(pluralCategory(code, n), wholeNumberPluralCategory(code, n)) << code << " " << n;
    }
  }
}

// Sample counts per category: French 0 and 1 are one and a million is many; Croatian 21, 31 and
// 101 are one but 11 is other; Polish 21 is many.
TEST(L10nPlural, CategoriesOfThePartsCases) {
  using C = PluralCategory;
  const struct {
    const char* code;
    std::vector<int64_t> counts;
    C category;
  } cases[] = {
      {"fr", {0, 1}, C::one},
      {"fr", {2, 5, 100}, C::other},
      {"fr", {1000000}, C::many},
      {"de", {1}, C::one},
      {"de", {0, 2, 21}, C::other},
      {"hr", {1, 21, 31, 101}, C::one},
      {"hr", {2, 3, 4, 22, 23, 24}, C::few},
      {"hr", {0, 5, 11, 12, 13, 14, 15, 20, 25, 111}, C::other},
      {"pl", {1}, C::one},
      {"pl", {2, 3, 4, 22}, C::few},
      {"pl", {0, 5, 12, 13, 14, 21, 25}, C::many},
      {"hu", {1}, C::one},
      {"hu", {0, 5}, C::other},
  };
  for (const auto& c : cases) {
    for (int64_t n : c.counts) EXPECT_EQ(pluralCategory(c.code, n), c.category) << c.code << " " << n;
  }
}

// The braces list which optional forms a message has, in the order exact #=1, few, many, as the
// cases show; a missing form falls back to other, and exactOne is chosen only for the count 1
// itself, so Croatian 21 gets one even when #=1 exists.
TEST(L10nPlural, SelectionFallsBackWhereAFormIsMissing) {
  using F = PluralForm;
  EXPECT_EQ(selectPluralForm("fr", 0, {}), F::one);
  // French calls a million many, but without a many form other is used.
  EXPECT_EQ(selectPluralForm("fr", 1000000, {}), F::other);  // many without a many form
  EXPECT_EQ(selectPluralForm("pl", 5, {false, true, true}), F::many);
  EXPECT_EQ(selectPluralForm("pl", 5, {false, true, false}), F::other);
  EXPECT_EQ(selectPluralForm("hr", 3, {false, false, false}), F::other);
  EXPECT_EQ(selectPluralForm("hr", 21, {true, true, false}), F::one);
  EXPECT_EQ(selectPluralForm("hr", 1, {true, true, false}), F::exactOne);
  EXPECT_EQ(selectPluralForm("hr", 1, {false, true, false}), F::one);
  // A negative count gives English one.
  EXPECT_EQ(selectPluralForm("en", -1, {}), F::one);
}

// Message texts the Parts give; a row whose language table is still missing is reported, not run.
TEST(L10nPlural, MessagesSelectTheirForms) {
  const struct {
    const char* code;
    const char* key;
    int64_t count;
    const char* text;
  } cases[] = {
      {"en", "attachmentCountTooltip", 0, "0 attachments"},
      {"en", "attachmentCountTooltip", 1, "1 attachment"},
      {"en", "deleteCompletedAction", 1234, "Delete 1234 completed"},
      {"en", "tasksMovedToTrash", 1000000, "1000000 tasks moved to trash"},
      {"de", "attachmentCountTooltip", 1, "1 Anhang"},
      {"de", "deleteCompletedAction", 1234, "1234 Erledigte löschen"},
      {"de", "recurDaily", 1, "Täglich"},
      {"de", "recurDaily", 2, "Alle 2 Tage"},
      {"fr", "attachmentCountTooltip", 0, "0 pièce jointe"},
      {"fr", "mailCountTooltip", 0, "0 e-mail"},
      {"fr", "mailCountTooltip", 1000000, "1000000 e-mails"},
      {"fr", "recurWeekly", 3, "Toutes les 3 semaines"},
      {"es", "recurYearly", 1, "Cada año"},
      {"es", "attachmentCountTooltip", 0, "0 adjuntos"},
      {"hr", "attachmentCountTooltip", 21, "21 prilog"},
      {"hr", "attachmentCountTooltip", 1, "1 prilog"},
      {"hr", "attachmentCountTooltip", 22, "22 priloga"},
      {"hr", "attachmentCountTooltip", 111, "111 priloga"},
      {"hr", "recurDaily", 1, "Svaki dan"},
      {"hr", "recurDaily", 3, "Svaka 3 dana"},
      {"hr", "recurDaily", 5, "Svakih 5 dana"},
      {"hr", "recurDaily", 11, "Svakih 11 dana"},
      {"pl", "attachmentCountTooltip", 1, "1 załącznik"},
      {"pl", "attachmentCountTooltip", 22, "22 załączniki"},
      {"pl", "attachmentCountTooltip", 5, "5 załączników"},
      {"pl", "attachmentCountTooltip", 12, "12 załączników"},
      {"pl", "attachmentCountTooltip", 21, "21 załączników"},
      {"pl", "mailCountTooltip", 0, "0 e-maili"},
      {"pl", "recurYearly", 1, "Co rok"},
      {"pl", "recurYearly", 2, "Co 2 lata"},
      {"pl", "recurYearly", 5, "Co 5 lat"},
      {"hu", "attachmentCountTooltip", 1, "1 melléklet"},
      {"hu", "attachmentCountTooltip", 5, "5 melléklet"},
      {"el", "attachmentCountTooltip", 2, "2 συνημμένα"},
      {"it", "attachmentCountTooltip", 1, "1 allegato"},
  };
  // Skipped cases are collected so that a missing table fails the test once, naming each case,
  // instead of passing quietly.
  std::string notRun;
  for (const auto& c : cases) {
    if (tableMissing(c.code)) {
      notRun += std::string(" ") + c.code + "." + c.key;
      continue;
    }
    auto catalogue = lookupAppLocalizations(c.code);
    // The braces make one int64 argument, the count.
    EXPECT_EQ(formatMessage(*catalogue, c.key, {c.count}), c.text)
        << c.code << " " << c.key << " " << c.count;
  }
  if (!notRun.empty()) ADD_FAILURE() << "language tables missing, cases not run:" << notRun;
}

TEST(L10nPlural, TextArgumentOfAPluralMessageIsInsertedUnchanged) {
  auto en = lookupAppLocalizations("en");
  // The text argument goes in verbatim: braces, quotes and outer spaces are not read as
  // placeholders or trimmed.
  EXPECT_EQ(en->childrenWarningMessage(" a{count}\"b ", 1), "\" a{count}\"b \" still contains 1 sub-item.");
  EXPECT_EQ(en->childrenWarningMessage("Milk", 3), "\"Milk\" still contains 3 sub-items.");
}

}  // namespace
}  // namespace tamlo::l10n
