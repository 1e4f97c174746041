// Rules in words, in two languages, including the last day of a month in
// yearly rules.
#include "pickers/recurrence_text.h"

#include <gtest/gtest.h>

namespace tamlo::pickers {
namespace {

// Caches one localization per language code in a function-local static map, so each language is
// looked up once. The returned reference stays valid for the rest of the test run. On first use,
// cache[code] inserts an empty pointer, and the check below fills it.
const l10n::AppLocalizations& lang(const char* code) {
  static std::map<std::string, std::unique_ptr<l10n::AppLocalizations>> cache;
  auto& t = cache[code];
  if (!t) t = l10n::lookupAppLocalizations(code);
  return *t;
}

TEST(RecurrenceTextTest, DescribesRulesInEnglishAndGerman) {
  struct Case {
    Recurrence rule;
    std::string en;
    std::string de;
  };
  // Recurrence's arguments, as these cases use them: frequency, interval, weekdays (1 is Monday,
  // so {4, 1} reads "Mon, Thu"), day of month (-1 for the last day), NthWeekday{n, weekday} (n =
  // -1 for the last), month, and whether the rule counts from completion.
  const Case cases[] = {
      {Recurrence(RecurFreq::daily), "Daily", "Täglich"},
      {Recurrence(RecurFreq::daily, 3), "Every 3 days", "Alle 3 Tage"},
      {Recurrence(RecurFreq::weekly, 1, {1, 2, 3, 4, 5}), "Weekdays (Mon–Fri)", ""},
      {Recurrence(RecurFreq::weekly, 1, {1, 2, 3, 4, 5, 6}), "Weekly · Mon, Tue, Wed, Thu, Fri, Sat", ""},
      {Recurrence(RecurFreq::weekly, 2, {4, 1}, {}, {}, {}, true),
       "Every 2 weeks · Mon, Thu · after completion", ""},
      {Recurrence(RecurFreq::monthly, 1, {}, -1), "Monthly · on the last day", ""},
      {Recurrence(RecurFreq::monthly, 1, {}, 15), "Monthly · on day 15", ""},
      {Recurrence(RecurFreq::monthly, 1, {}, {}, NthWeekday{2, 2}), "Monthly · 2nd Tuesday", ""},
      {Recurrence(RecurFreq::monthly, 1, {}, {}, NthWeekday{5, 5}), "Monthly · 5th Friday", ""},
      {Recurrence(RecurFreq::monthly, 1, {}, {}, NthWeekday{-1, 1}), "Monthly · last Monday", ""},
      {Recurrence(RecurFreq::yearly, 3, {}, 5, {}, 3), "Every 3 years · March 5", ""},
      // The last day is the month's own: 28 February, 30 April.
      {Recurrence(RecurFreq::yearly, 1, {}, -1, {}, 2), "Yearly · February 28", "Jährlich · 28. Februar"},
      {Recurrence(RecurFreq::yearly, 1, {}, -1, {}, 4), "Yearly · April 30", "Jährlich · 30. April"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeRecurrence(c.rule, lang("en")), c.en) << c.rule.encode();
    // An empty German string means the case is only checked in English.
    if (!c.de.empty()) {
      EXPECT_EQ(describeRecurrence(c.rule, lang("de")), c.de) << c.rule.encode();
    }
  }
  // recurrenceSubtitle takes an encoded rule string: text it cannot read gives "Does not repeat",
  // and a valid weekly rule on Monday comes out in German with the short weekday name.
  EXPECT_EQ(pickers::recurrenceSubtitle(lang("en"), std::string("nonsense")), "Does not repeat");
  EXPECT_EQ(pickers::recurrenceSubtitle(lang("de"), std::string("FREQ=WEEKLY;BYDAY=MO")), "Wöchentlich · Mo");
}

// Italian "domenica" is feminine among masculine weekdays, Greek "Σάββατο"
// neuter among feminine ones: the ordinal and "last" agree with the name,
// up to the fifth weekday of a month.
TEST(RecurrenceTextTest, OrdinalsAgreeWithTheWeekdaysGender) {
  // Weekdays run from 1 for Monday to 7 for Sunday, and n = -1 asks for the last one in the month.
  struct Case {
    const char* language;
    int n;
    int weekday;
    const char* described;  // the rule's monthly part, long weekday name
  };
  const Case cases[] = {
      {"it", -1, 7, "ultima domenica"},   {"it", 1, 7, "1ª domenica"},      {"it", 4, 7, "4ª domenica"},
      {"it", -1, 6, "ultimo sabato"},     {"it", 1, 1, "1° lunedì"},        {"it", 5, 7, "5ª domenica"},
      {"el", -1, 6, "τελευταίο Σάββατο"}, {"el", 1, 6, "1ο Σάββατο"},       {"el", 3, 6, "3ο Σάββατο"},
      {"el", -1, 7, "τελευταία Κυριακή"}, {"el", 2, 1, "2η Δευτέρα"},       {"en", -1, 7, "last Sunday"},
      {"en", 1, 6, "1st Saturday"},       {"de", -1, 7, "letzter Sonntag"}, {"de", 2, 6, "2. Samstag"},
      {"el", 5, 5, "5η Παρασκευή"},       {"el", 5, 6, "5ο Σάββατο"},       {"it", 5, 1, "5° lunedì"},
      {"fr", 5, 5, "5e vendredi"},        {"es", 5, 3, "5.º miércoles"},    {"de", 5, 5, "5. Freitag"},
  };
  for (const auto& c : cases) {
    // Each failure is tagged with its language, n and weekday, since one loop covers every case.
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.n) + " " + std::to_string(c.weekday));
    const auto& texts = lang(c.language);
    const std::string text =
        describeRecurrence(Recurrence(RecurFreq::monthly, 1, {}, {}, NthWeekday{c.n, c.weekday}), texts);
    // Only the weekday part is written out; the "Monthly" prefix comes from the same localization
    // through recurMonthly(1).
    EXPECT_EQ(text, texts.recurMonthly(1) + " · " + c.described);
  }
  // The sheet's segment uses the short name and the same agreement.
  EXPECT_EQ(monthModeLabel(lang("it"), MonthMode::nth, LocalDateTime::of(2026, 6, 28, 9)), "4ª dom");
  // 6 June 2026 is the first Saturday, and the ordinal takes the neuter form to agree with
  // "Σάββατο".
  EXPECT_EQ(monthModeLabel(lang("el"), MonthMode::nth, LocalDateTime::of(2026, 6, 6, 9)), "1ο Σάβ");
}

TEST(RecurrenceTextTest, SheetLabelsFollowTheAnchor) {
  // Each preset label takes its weekday, day of month or month and day from this anchor.
  const auto anchor = LocalDateTime::of(2026, 6, 30, 9);  // a Tuesday
  const auto& en = lang("en");
  EXPECT_EQ(presetLabel(en, RecurPreset::weekly, anchor), "Weekly on Tuesday");
  EXPECT_EQ(presetLabel(en, RecurPreset::monthly, anchor), "Monthly on day 30");
  EXPECT_EQ(presetLabel(en, RecurPreset::yearly, anchor), "Yearly on June 30");
  EXPECT_EQ(presetLabel(lang("de"), RecurPreset::weekly, anchor), "Wöchentlich am Dienstag");
  // 30 June 2026 is the fifth Tuesday of the month, and the label calls it the last one. 9 June,
  // the second Tuesday, gets an ordinal.
  EXPECT_EQ(monthModeLabel(en, MonthMode::nth, anchor), "last Tue");
  EXPECT_EQ(monthModeLabel(en, MonthMode::nth, LocalDateTime::of(2026, 6, 9, 9)), "2nd Tue");
  // From Tuesday 30 June at 09:00, a weekly rule on Friday (5) next falls on Friday 3 July, at the
  // anchor's time.
  EXPECT_EQ(nextDateLine(en, Recurrence(RecurFreq::weekly, 1, {5}), anchor), "Next: Fri, Jul 3, 2026 09:00");
}

// The custom editor's unit menu, after the interval: the unit agrees with it.
TEST(RecurrenceTextTest, UnitLabelsNameTheFrequencyInTheIntervalsNumber) {
  // The unit word must agree with the interval in number: Polish uses different plural forms for 3
  // weeks and 5 weeks, and Croatian has its own form after 2.
  struct Case {
    const char* language;
    RecurFreq freq;
    int interval;
    const char* text;
  };
  const Case cases[] = {
      {"en", RecurFreq::daily, 1, "day"},       {"en", RecurFreq::daily, 3, "days"},
      {"en", RecurFreq::yearly, 2, "years"},    {"de", RecurFreq::weekly, 2, "Wochen"},
      {"de", RecurFreq::monthly, 1, "Monat"},   {"pl", RecurFreq::daily, 1, "dzień"},
      {"pl", RecurFreq::weekly, 3, "tygodnie"}, {"pl", RecurFreq::weekly, 5, "tygodni"},
      {"hr", RecurFreq::monthly, 2, "mjeseca"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unitLabel(lang(c.language), c.freq, c.interval), c.text) << c.language << " " << c.interval;
}

}  // namespace
}  // namespace tamlo::pickers
