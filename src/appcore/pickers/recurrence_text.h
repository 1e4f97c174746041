// Recurrence rules in words, in the catalogue's language: the descriptions
// shown wherever a rule is, and the labels of the recurrence sheet.
#pragma once

#include <optional>
#include <string>

#include "l10n/app_localizations.h"
#include "pickers/recurrence_choice.h"

namespace tamlo::pickers {

// A date formatted by an ICU skeleton ("MMMMd", "yMMMEd") in the
// catalogue's language, so the locale decides order and punctuation.
std::string formatSkeleton(const l10n::AppLocalizations& texts, int64_t epochMs, const char* skeleton);

// Weekday 1 (Monday) to 7: "Monday" / "Mon" in the catalogue's language.
std::string weekdayLong(const l10n::AppLocalizations& texts, int weekday);
std::string weekdayShort(const l10n::AppLocalizations& texts, int weekday);
// "2nd Tuesday", "last Sunday" (n = -1): the ordinal agrees with the gender
// of the weekday's name, which is given as shown (long or short).
std::string nthWeekdayText(const l10n::AppLocalizations& texts, int n, int weekday, const std::string& name);

// "Every 2 weeks · Mon, Thu · after completion".
std::string describeRecurrence(const Recurrence& rule, const l10n::AppLocalizations& texts);
// A stored rule in words; recurNone for none or a text that is no rule.
std::string recurrenceSubtitle(const l10n::AppLocalizations& texts, const std::optional<std::string>& rule);

// The row texts of the sheet's presets for this anchor, in preset order
// (none .. custom).
std::string presetLabel(const l10n::AppLocalizations& texts, RecurPreset preset, const LocalDateTime& anchor);
// The custom editor's unit menu: "days", "weeks", "months", "years".
std::string unitLabel(const l10n::AppLocalizations& texts, RecurFreq freq, int interval);
// The custom editor's monthly segments.
std::string monthModeLabel(const l10n::AppLocalizations& texts, MonthMode mode, const LocalDateTime& anchor);
// "Next: Mon, 3 Mar 2025 09:00" for the rule's first date at or after the anchor.
std::string nextDateLine(const l10n::AppLocalizations& texts, const Recurrence& rule,
                         const LocalDateTime& anchor);

}  // namespace tamlo::pickers
