// Texts whose exact form matters to the screens: inserted values, line
// breaks, fixed shared texts and the language-specific placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {
namespace {

// Each call hands back its own catalogue; `catalogue("de")->...` uses it as a temporary that lives
// until the end of the full expression.
std::unique_ptr<AppLocalizations> catalogue(std::string_view code) {
  return lookupAppLocalizations(code);
}

TEST(L10nTexts, ArgumentsAreInsertedUnchangedWhereverTheyStand) {
  auto en = catalogue("en");
  EXPECT_EQ(en->itemDeletedSnack("Milk"), "\"Milk\" deleted");
  // A value that itself looks like a placeholder or an escape is copied as written, not expanded a
  // second time.
  EXPECT_EQ(en->itemDeletedSnack("  {title} \\n "), "\"  {title} \\n \" deleted");
  EXPECT_EQ(en->recurRoundDoneSnack("Bins", "Mon 5"), "\"Bins\" done · next Mon 5");
  // An empty value leaves the space that follows "Blocked" in the template.
  EXPECT_EQ(en->mailSenderBlocked(""), "Blocked ");
  // German puts the address before the verb, so the value's place depends on the language.
  EXPECT_EQ(catalogue("de")->mailSenderBlocked("a@b.c"), "a@b.c blockiert");
  // The count is printed without any digit grouping: 12345, not 12,345.
  EXPECT_EQ(en->importExternalListCount(12345), "12345 lists");
}

TEST(L10nTexts, LineBreaksAndTrailingSpacesSurvive) {
  auto en = catalogue("en");
  EXPECT_EQ(en->verifyEmailBody("me@example.org"),
            "We sent a verification email to\nme@example.org.\nPlease click the link inside.");
  // The second argument is itself a catalogue text, so one message nests another; the empty line
  // between question and note is two newlines in a row.
  EXPECT_EQ(en->timerRunningGuardMessage("Milk", en->confirmDeleteTaskTitle()),
            "A timer is running for \"Milk\".\nDelete task?\n\nThe timer will be stopped.");
  EXPECT_EQ(en->mailForwardPrefix(), "Fwd: ");
  EXPECT_EQ(catalogue("de")->timerRunningGuardMessage("Milch", "Aufgabe löschen?"),
            "Für \"Milch\" läuft gerade ein Timer.\nAufgabe löschen?\n\nDer Timer wird gestoppt.");
}

// Texts are fetched by key name through `formatMessage`, with the arguments in the order the key
// expects; a null `text` pins no wording and only requires the count written as "(3)".
TEST(L10nTexts, LanguagesPlaceValuesTheirOwnWay) {
  const struct {
    const char* code;
    const char* key;
    std::vector<MessageArg> args;
    const char* text;
  } cases[] = {
      {"de", "recurMonthDay", {std::string("15")}, "am 15."},
      {"en", "recurMonthDay", {std::string("15")}, "on day 15"},
      {"de", "dateHoursAgo", {int64_t{3}}, "Vor 3 Std."},
      {"en", "dateHoursAgo", {int64_t{3}}, "3 h ago"},
      {"de",
       "deleteListMessage",
       {std::string("Einkauf"), int64_t{3}},
       "\"Einkauf\" enthält 3 Elemente. Wirklich löschen?"},
      {"fr", "mailNotificationBody", {std::string("Ana"), std::string("Hi")}, "Ana\u00A0: Hi"},
      {"fr", "itemDeletedSnack", {std::string("Lait")}, "«\u00A0Lait\u00A0» supprimé"},
      {"es", "deleteListTitle", {}, "¿Eliminar la lista?"},
      {"en",
       "sharedInvitationBody",
       {std::string("ana@x.org"), std::string("Groceries")},
       "ana@x.org shares the list \"Groceries\" with you."},
      {"pl",
       "sharedInvitationBodyUnknownOwner",
       {std::string("Zakupy")},
       "Ktoś udostępnia Ci listę „Zakupy”."},
      {"hr", "deleteListMessage", {std::string("Kupnja"), int64_t{3}}, nullptr},  // count in parentheses
      {"pl", "deleteListMessage", {std::string("Zakupy"), int64_t{3}}, nullptr},
  };
  // Languages whose tables are absent are skipped here, so a single gap fails only one test.
  const auto& missing = missingLanguageTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.key);
    if (std::find(missing.begin(), missing.end(), c.code) != missing.end())
      continue;  // reported by the tables test
    const std::string text = formatMessage(*catalogue(c.code), c.key, c.args);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_NE(text.find("(3)"), std::string::npos) << text;
    }
  }
}

TEST(L10nTexts, SharedTextsAreTheSameInEveryLanguage) {
  for (auto code : kSupportedLanguageCodes) {
    SCOPED_TRACE(std::string(code));
    auto l = catalogue(code);
    EXPECT_EQ(l->recurNthWeekday("2.", "Di"), "2. Di");
    // French keeps a no-break space before the colon; every other language writes "Ana: Hi".
    EXPECT_EQ(l->mailNotificationBody("Ana", "Hi"), code == "fr" ? "Ana\u00A0: Hi" : "Ana: Hi");
  }
}

// Several keys share an English text but stay separate keys, so other languages may part them: in
// German `recurApply` is "Übernehmen" while `gradientApply` is "Anwenden".
TEST(L10nTexts, KeysSharingAnEnglishTextStayDistinct) {
  auto en = catalogue("en");
  EXPECT_EQ(en->delete_(), "Delete");
  EXPECT_EQ(en->deleteAction(), "Delete");
  EXPECT_EQ(en->localDataDiscardAction(), "Delete");
  auto de = catalogue("de");
  EXPECT_EQ(de->recurApply(), "Übernehmen");
  EXPECT_EQ(de->gradientApply(), "Anwenden");
  EXPECT_EQ(de->vorlagenApplyAction(), "Anwenden");
  EXPECT_EQ(de->vorlagenApplyConfirm(), "Anwenden");
  EXPECT_EQ(de->pasteAction(), "Einfügen");
}

// Plural forms follow each language's rules: Polish gives 2 → "sekundy" but 5 → "sekund", and
// Croatian gives 21 → "godina" but 3 → "godine".
TEST(L10nTexts, CountsAgreeWithWhatTheyCount) {
  // Two counts in one sentence: each agrees with its own noun.
  auto imported = [](std::string_view code, int lists, int tasks) {
    auto l = catalogue(code);
    // The sentence is assembled from two count phrases that are already formatted, so each noun
    // agrees with its own number, e.g. Polish 22 → "listy" beside 12 → "zadań".
    return l->importExternalDone(l->importExternalListCount(lists), l->importExternalTaskCount(tasks));
  };
  struct Case {
    const char* language;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"pl", catalogue("pl")->settingsUndoSeconds(2), "2 sekundy"},
      {"pl", catalogue("pl")->settingsUndoSeconds(5), "5 sekund"},
      {"hr", catalogue("hr")->settingsUndoSeconds(2), "2 sekunde"},
      {"hr", catalogue("hr")->settingsUndoSeconds(7), "7 sekundi"},
      {"de", catalogue("de")->settingsUndoSeconds(5), "5 Sekunden"},
      {"el", catalogue("el")->settingsUndoSeconds(3), "3 δευτερόλεπτα"},
      // The recurrence row's unit stands after a bare number: nominative.
      {"hr", catalogue("hr")->recurUnitYears(21), "godina"},
      {"hr", catalogue("hr")->recurUnitYears(3), "godine"},
      {"el", catalogue("el")->recurUnitMonths(1), "μήνας"},
      {"fr", catalogue("fr")->deleteCompletedAction(1), "Supprimer les terminées (1)"},
      {"es", catalogue("es")->deleteCompletedAction(1), "Eliminar completadas (1)"},
      {"it", catalogue("it")->deleteCompletedAction(1), "Elimina completate (1)"},
      {"el", catalogue("el")->deleteCompletedAction(1), "Διαγραφή ολοκληρωμένων (1)"},
      {"en", imported("en", 1, 2), "Imported 1 list and 2 tasks."},
      {"de", imported("de", 1, 1), "1 Liste und 1 Aufgabe importiert."},
      {"el", imported("el", 1, 3), "Εισήχθησαν 1 λίστα και 3 εργασίες."},
      {"es", imported("es", 1, 1), "Se han importado 1 lista y 1 tarea."},
      {"fr", imported("fr", 0, 2), "0 liste et 2 tâches importées."},
      {"it", imported("it", 1, 4), "1 lista e 4 attività importate."},
      {"hr", imported("hr", 21, 3), "Uvoz je dovršen: 21 popis i 3 zadatka."},
      {"pl", imported("pl", 1, 5), "Zaimportowano 1 listę i 5 zadań."},
      {"pl", imported("pl", 22, 12), "Zaimportowano 22 listy i 12 zadań."},
      {"hu", imported("hu", 1, 2), "Importáltunk 1 listát és 2 feladatot."},
  };
  // Every `got` is computed while the array is built, before any expectation runs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.language;
}

}  // namespace
}  // namespace tamlo::l10n
