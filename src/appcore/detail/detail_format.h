// Texts and small rules of the detail page that need no widgets: the due
// label, seal times, recurrence and billable words, the toolbar's look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "l10n/app_localizations.h"
#include "pickers/billable_choice.h"
#include "pickers/month_grid.h"
#include "pickers/recurrence_choice.h"
#include "pickers/recurrence_text.h"

namespace tamlo::detail {

// "Today · 08:00", "Tomorrow · 08:00", "3. Mar · 08:00", "3. Mar 2027 · 08:00";
// a day before today gets "⚠ " in front. Local calendar days.
std::string formatDue(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs);
// "3. Mar 2025 · 14:05" in the catalogue's language.
std::string formatSealedAt(const l10n::AppLocalizations& texts, int64_t sealedAtMs);

// The due picker offers the days from 1 January 2020 to 1 January 2035.
inline constexpr pickers::DayRange kDueDays{{2020, 1, 1}, {2035, 1, 1}};
bool dueDayOffered(int year, int month, int day);

using pickers::defaultRecurrenceAnchor;
using pickers::recurrenceSubtitle;

using pickers::billableShort;
using pickers::billableSubtitle;

// The toolbar looks dark (white icons) unless (luminance + 0.05)² > 0.15.
bool toolbarIsDark(uint32_t argb);
// text without the blanks (spaces, tabs, line ends) at either end.
std::string trimBlanks(std::string_view text);
// At most maxLines lines of text; a cut text ends its last line with "…".
std::string firstLines(std::string_view text, int maxLines);
// The file extension of an image MIME type; "png" for anything unknown.
std::string mimeToExt(std::string_view mimeType);

}  // namespace tamlo::detail
