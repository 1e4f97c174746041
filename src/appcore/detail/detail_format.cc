/*
 * Widget-free helpers for the detail page. The due and seal labels are built from epoch
 * milliseconds through local calendar fields. Other helpers check whether a picked day lies in the
 * offered range, test the toolbar colour's brightness, and trim or cut text.
 */
#include "detail/detail_format.h"

#include <cmath>
#include <cstdio>

#include "l10n/date_pattern.h"
#include "pickers/recurrence_text.h"
#include "tree/recurrence.h"

namespace tamlo::detail {

namespace {

std::string clockTime(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour(), t.minute());
  return buf;
}

// Packs a date as yyyymmdd so that days compare as integers: 3 March 2025 gives 20250303.
int64_t dayKey(const LocalDateTime& t) {
  return int64_t{t.year()} * 10000 + t.month() * 100 + t.day();
}

double channel(uint32_t argb, int shift) {
  const double c = ((argb >> shift) & 0xFF) / 255.0;
  // Turns one sRGB channel into linear light, the per-channel step of relative luminance.
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string formatDue(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs) {
  const auto due = LocalDateTime::fromEpochMs(dueAtMs);
  const auto now = LocalDateTime::fromEpochMs(nowMs);
  const auto tomorrow = LocalDateTime::of(now.year(), now.month(), now.day() + 1);
  const std::string time = clockTime(due);
  if (dayKey(due) == dayKey(now)) return texts.dueDateToday(time);
  if (dayKey(due) == dayKey(tomorrow)) return texts.dueDateTomorrow(time);
  const std::string date = l10n::formatDaySkeleton(texts, due.year(), due.month(), due.day(),
                                                   due.year() == now.year() ? "MMMd" : "yMMMd");
  // A due day before today gets the warning mark. The year is left out only for a date in the
  // current year.
  return (dayKey(due) < dayKey(now) ? "⚠ " : "") + date + " · " + time;
}

std::string formatSealedAt(const l10n::AppLocalizations& texts, int64_t sealedAtMs) {
  const auto sealed = LocalDateTime::fromEpochMs(sealedAtMs);
  return l10n::formatDaySkeleton(texts, sealed.year(), sealed.month(), sealed.day(), "yMMMd") + " · " +
         clockTime(sealed);
}

bool dueDayOffered(int year, int month, int day) {
  const auto at = LocalDateTime::of(year, month, day);
  return kDueDays.contains({at.year(), at.month(), at.day()});
}

bool toolbarIsDark(uint32_t argb) {
  const double luminance = 0.2126 * channel(argb, 16) + 0.7152 * channel(argb, 8) + 0.0722 * channel(argb, 0);
  // White has luminance 1: 1.05² = 1.1025, not dark. Black gives 0.05² = 0.0025, dark. The
  // boundary lies at a luminance of about 0.337.
  return std::pow(luminance + 0.05, 2) <= 0.15;
}

std::string trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty or all-blank text gives the empty string.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string mimeToExt(std::string_view mimeType) {
  if (mimeType == "image/jpeg") return "jpg";
  if (mimeType == "image/gif") return "gif";
  if (mimeType == "image/webp") return "webp";
  if (mimeType == "image/bmp") return "bmp";
  return "png";
}

std::string firstLines(std::string_view text, int maxLines) {
  size_t end = 0;
  // Example: "a\nb\nc" with maxLines 2. The first newline is at 1, and end steps to 2. The second
  // is at 3 and is not stepped over. The result is "a\nb" plus "…". With fewer newlines than
  // maxLines the whole text returns unmarked.
  for (int line = 0; line < maxLines; ++line) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return std::string(text);
    if (line + 1 < maxLines) ++end;
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

}  // namespace tamlo::detail
