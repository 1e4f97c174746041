// Decisions behind the controls of a task or list row: row height, the short
// due text, the badge tooltip and fitting a path into a width. Plain values;
// the widgets only show them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "l10n/app_localizations.h"
#include "recurrence.h"

namespace tamlo {

inline constexpr double kTaskRowBaseHeight = 76;

// 76 logical pixels, times the text scale when that is above 1.
double taskRowHeight(double textScale);

// "d. MMM" of a local date (month abbreviations in English).
std::string formatDayMonth(const LocalDateTime& date);

// The short due text: overdue days get a warning sign, today and tomorrow
// their words, any other day its date; always followed by the 24-hour time.
// Days are calendar days, so a daylight-saving change does not shift them.
std::string formatDueBrief(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs);

// The due instant lies before now (a task due earlier today is overdue too).
bool isDueOverdue(int64_t dueAtMs, int64_t nowMs);

// The line that seals a completed recurring round: its due date and time.
std::string formatRoundLabel(const l10n::AppLocalizations& texts, const LocalDateTime& due);

struct TaskBadgeCounts {
  int64_t mails = 0;
  int64_t unread = 0;
  int64_t attachments = 0;
};

// "Details", then the mail count (unread ones first) and the attachments.
std::string badgeTooltip(const l10n::AppLocalizations& texts, const TaskBadgeCounts& counts);
// The text of the unread-mail pill: the count, or "9+" from 10 on.
std::string unreadBadgeText(int64_t unread);

// Measures a text on one line: its width and height in logical pixels.
using TextMeasure = std::function<std::pair<double, double>(std::string_view)>;

struct FittedPath {
  double height = 0;
  std::string text;
};

// The longest tail of path, after "… ", that fits width; "…" when not even
// one character fits. Results are cached per (budget, font size, scale, text)
// for the process, at most 512 entries.
FittedPath fitPathFromEnd(std::string_view path, double width, double fontSize, double textScale,
                          const TextMeasure& measure);
void clearPathFitCache();

}  // namespace tamlo
