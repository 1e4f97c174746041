/*
 * Turns recurrence rules and the sheet's options into text in the catalogue's language. Dates go
 * through ICU: formatSkeleton lets the locale choose a pattern for a skeleton, and
 * l10n::formatDatePattern renders it; weekday names come from fixed days in January 2024.
 * describeRecurrence joins its parts with " · ": the frequency, then the day details, then the
 * from-completion note. Ordinal words agree with a weekday's grammatical gender through a comma
 * list that the texts provide.
 */
#include "pickers/recurrence_text.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>
#include <string>

#include "l10n/date_pattern.h"

namespace tamlo::pickers {

namespace {

// Midday, so that no time-zone offset moves the date to a neighbour.
int64_t middayOf(int year, int month, int day) {
  // Hour 12 of the given local day.
  return LocalDateTime::of(year, month, day, 12).epochMs();
}

// The last day of a month in a common year: a yearly rule "on the last day"
// of February falls on the 28th in three years of four.
int lastDayOfMonth(int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months 1 to 12 map to indexes 0 to 11; February gives 28 and April gives 30.
  return kDays[(month - 1) % 12];
}

// The table lists the weekdays whose names take the other gender ("7" for
// Italian "domenica", "6" for Greek "Σάββατο"), so agreement stays a matter
// of the texts.
bool takesAltForm(const l10n::AppLocalizations& texts, int weekday) {
  // Commas wrap the list so that only whole entries match: with the list "6, 7" the text becomes
  // ",6,7," after spaces go, and weekday 7 finds ",7,".
  std::string list = "," + texts.recurAltWeekdays() + ",";
  std::erase(list, ' ');
  return list.find("," + std::to_string(weekday) + ",") != std::string::npos;
}

// "1st".."5th" in the weekday's gender, else the number and a full stop.
std::string ordinalLabel(const l10n::AppLocalizations& texts, int n, bool alt) {
  // Only 1 to 5 have words; any other n, e.g. 6, becomes "6.".
  switch (n) {
    case 1:
      return alt ? texts.recurNth1Alt() : texts.recurNth1();
    case 2:
      return alt ? texts.recurNth2Alt() : texts.recurNth2();
    case 3:
      return alt ? texts.recurNth3Alt() : texts.recurNth3();
    case 4:
      return alt ? texts.recurNth4Alt() : texts.recurNth4();
    case 5:
      return alt ? texts.recurNth5Alt() : texts.recurNth5();
    default:
      return std::to_string(n) + ".";
  }
}

}  // namespace

std::string formatSkeleton(const l10n::AppLocalizations& texts, int64_t epochMs, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  // The locale comes from the catalogue's name, so patterns follow the app's language rather than
  // the system's.
  const icu::Locale locale(texts.localeName().c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  // On any ICU failure the result is an empty string, which callers show as it is.
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return {};
  std::string text;
  // ICU only picks the pattern; the date itself is formatted by formatDatePattern.
  pattern.toUTF8String(text);
  return l10n::formatDatePattern(texts, epochMs, text);
}

std::string weekdayLong(const l10n::AppLocalizations& texts, int weekday) {
  // 1 January 2024 was a Monday, so day w of that month is weekday w, for example day 7 is Sunday.
  return l10n::formatDatePattern(texts, middayOf(2024, 1, weekday), "EEEE");
}

std::string weekdayShort(const l10n::AppLocalizations& texts, int weekday) {
  // The short name goes through a skeleton so the locale picks its abbreviated form.
  return formatSkeleton(texts, middayOf(2024, 1, weekday), "E");
}

std::string nthWeekdayText(const l10n::AppLocalizations& texts, int n, int weekday, const std::string& name) {
  const bool alt = takesAltForm(texts, weekday);
  // n = -1 selects the "last" phrase, which has its own gendered form.
  if (n == -1) return alt ? texts.recurLastWeekdayAlt(name) : texts.recurLastWeekday(name);
  return texts.recurNthWeekday(ordinalLabel(texts, n, alt), name);
}

std::string recurrenceSubtitle(const l10n::AppLocalizations& texts, const std::optional<std::string>& rule) {
  // No rule, or text that does not parse, gives the "does not repeat" text.
  const auto r = Recurrence::tryParse(rule);
  return r ? describeRecurrence(*r, texts) : texts.recurNone();
}

std::string describeRecurrence(const Recurrence& rule, const l10n::AppLocalizations& texts) {
  std::vector<std::string> parts;
  const int interval = rule.interval();
  switch (rule.freq()) {
    case RecurFreq::daily:
      parts.push_back(texts.recurDaily(interval));
      break;
    case RecurFreq::weekly: {
      // Interval 1 with exactly Monday to Friday reads as workdays without a day list; the same
      // days every 2 weeks read as the weekly phrase followed by "Mon, Tue, Wed, Thu, Fri".
      if (interval == 1 && rule.weekdays() == std::set<int>{1, 2, 3, 4, 5}) {
        parts.push_back(texts.recurWorkdays());
        break;
      }
      parts.push_back(texts.recurWeekly(interval));
      std::string days;
      // The set is ordered, so days are listed from Monday onward.
      for (int w : rule.weekdays()) days += (days.empty() ? "" : ", ") + weekdayShort(texts, w);
      if (!days.empty()) parts.push_back(days);
      break;
    }
    case RecurFreq::monthly:
      parts.push_back(texts.recurMonthly(interval));
      // An nth weekday wins over a month day; -1 as the month day means the last day, and a rule
      // with neither gets only the frequency phrase.
      if (auto nth = rule.nthWeekday()) {
        parts.push_back(nthWeekdayText(texts, nth->n, nth->weekday, weekdayLong(texts, nth->weekday)));
      } else if (rule.monthDay() == -1) {
        parts.push_back(texts.recurLastDay());
      } else if (rule.monthDay()) {
        parts.push_back(texts.recurMonthDay(std::to_string(*rule.monthDay())));
      }
      break;
    case RecurFreq::yearly:
      parts.push_back(texts.recurYearly(interval));
      if (rule.month() && rule.monthDay()) {
        const int month = *rule.month();
        // A yearly "last day" is shown as that month's last day in a common year, e.g. February
        // gives 28.
        const int day = *rule.monthDay() == -1 ? lastDayOfMonth(month) : *rule.monthDay();
        // The year only carries the month and day; the skeleton shows no year.
        parts.push_back(formatSkeleton(texts, middayOf(2024, month, day), "MMMMd"));
      }
      break;
  }
  // The from-completion note always comes last.
  if (rule.fromCompletion()) parts.push_back(texts.recurFromCompletionShort());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

std::string presetLabel(const l10n::AppLocalizations& texts, RecurPreset preset,
                        const LocalDateTime& anchor) {
  switch (preset) {
    case RecurPreset::none:
      return texts.recurNone();
    case RecurPreset::daily:
      return texts.recurDaily(1);
    case RecurPreset::workdays:
      return texts.recurWorkdays();
    case RecurPreset::weekly:
      // The weekly, monthly and yearly presets are described through the anchor: its weekday, its
      // day of the month, or its month and day.
      return texts.recurPresetWeekly(weekdayLong(texts, anchor.weekday()));
    case RecurPreset::monthly:
      return texts.recurPresetMonthly(std::to_string(anchor.day()));
    case RecurPreset::yearly:
      return texts.recurPresetYearly(formatSkeleton(texts, anchor.epochMs(), "MMMMd"));
    case RecurPreset::custom:
      return texts.recurCustom();
  }
  // Reached only for a value outside the enum; it gives an empty label.
  return {};
}

std::string unitLabel(const l10n::AppLocalizations& texts, RecurFreq freq, int interval) {
  switch (freq) {
    case RecurFreq::daily:
      return texts.recurUnitDays(interval);
    case RecurFreq::weekly:
      return texts.recurUnitWeeks(interval);
    case RecurFreq::monthly:
      return texts.recurUnitMonths(interval);
    case RecurFreq::yearly:
      return texts.recurUnitYears(interval);
  }
  return {};
}

std::string monthModeLabel(const l10n::AppLocalizations& texts, MonthMode mode, const LocalDateTime& anchor) {
  switch (mode) {
    case MonthMode::day:
      return texts.recurMonthDay(std::to_string(anchor.day()));
    case MonthMode::nth: {
      const int weekday = anchor.weekday();
      // The short weekday name keeps the segment narrow; anchorNth gives -1 for days 29 to 31,
      // which turns this into the "last" form.
      return nthWeekdayText(texts, anchorNth(anchor), weekday, weekdayShort(texts, weekday));
    }
    case MonthMode::last:
      return texts.recurLastDay();
  }
  return {};
}

std::string nextDateLine(const l10n::AppLocalizations& texts, const Recurrence& rule,
                         const LocalDateTime& anchor) {
  // The rule's first date at or after the anchor.
  const int64_t next = alignToRule(rule, anchor).epochMs();
  // Date and time are formatted with separate skeletons and joined with a space.
  return texts.recurNextDate(formatSkeleton(texts, next, "yMMMEd") + " " + formatSkeleton(texts, next, "Hm"));
}

}  // namespace tamlo::pickers
