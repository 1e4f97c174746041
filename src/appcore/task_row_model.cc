/*
 * Computes the display values for task rows: row height, short due texts, badge tooltip and pill
 * text, and a path shortened from its start to fit a width. Dates are formatted through ICU with
 * the default locale, and calendar days are compared as year, month and day numbers. Path fitting
 * splits text into grapheme clusters and binary-searches on the tail length with a caller-given
 * measure. Its results are kept in one process-wide cache.
 */
#include "task_row_model.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace tamlo {

double taskRowHeight(double textScale) {
  // Non-finite or non-enlarging scales keep the base height. Scale 1.5 gives 76 × 1.5 = 114.
  if (!std::isfinite(textScale) || textScale <= 1) return kTaskRowBaseHeight;
  return kTaskRowBaseHeight * textScale;
}

namespace {

std::string formatWithPattern(int64_t ms, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale::getDefault(), status);
  // An unusable pattern or locale yields an empty string rather than an error.
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format.format(static_cast<UDate>(ms), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string twoDigits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

// Midnight of the local calendar day, as (year, month, day) compared in order.
int64_t dayKey(const LocalDateTime& t) {
  // Month and day each stay below 100, so the packed number orders like the calendar: day 31 of
  // month 12 gives 1231, below 10101 for the first day of the next year.
  return int64_t{t.year()} * 10000 + t.month() * 100 + t.day();
}

}  // namespace

std::string formatDayMonth(const LocalDateTime& date) {
  return formatWithPattern(date.epochMs(), "d. MMM");
}

std::string formatDueBrief(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs) {
  const auto due = LocalDateTime::fromEpochMs(dueAtMs);
  const auto now = LocalDateTime::fromEpochMs(nowMs);
  // "Tomorrow" is the next calendar day, found through the day-carrying
  // constructor rather than by adding 24 hours across a clock change.
  const auto tomorrow = LocalDateTime::of(now.year(), now.month(), now.day() + 1);
  const std::string time = twoDigits(due.hour()) + ":" + twoDigits(due.minute());
  const int64_t dueDay = dayKey(due);
  // Any earlier calendar day counts as overdue here, even if only minutes have passed. A time
  // already passed today still says today.
  if (dueDay < dayKey(now)) return "⚠ " + formatDayMonth(due) + " · " + time;
  if (dueDay == dayKey(now)) return texts.dueDateToday(time);
  if (dueDay == dayKey(tomorrow)) return texts.dueDateTomorrow(time);
  return formatDayMonth(due) + " · " + time;
}

bool isDueOverdue(int64_t dueAtMs, int64_t nowMs) {
  return dueAtMs < nowMs;
}

std::string formatRoundLabel(const l10n::AppLocalizations& texts, const LocalDateTime& due) {
  return texts.recurDoneNote(formatWithPattern(due.epochMs(), "EEE, d/M/y") + " " + twoDigits(due.hour()) +
                             ":" + twoDigits(due.minute()));
}

std::string badgeTooltip(const l10n::AppLocalizations& t, const TaskBadgeCounts& counts) {
  std::string out = t.tooltipDetail();
  // Unread mails take precedence: with 2 unread of 5, only the unread count appears.
  if (counts.unread > 0) {
    out += " · " + t.mailUnreadTooltip(counts.unread);
  } else if (counts.mails > 0) {
    out += " · " + t.mailCountTooltip(counts.mails);
  }
  if (counts.attachments > 0) out += " · " + t.attachmentCountTooltip(counts.attachments);
  return out;
}

std::string unreadBadgeText(int64_t unread) {
  // 9 shows as "9", and 10 or more as "9+".
  return unread >= 10 ? "9+" : std::to_string(unread);
}

namespace {

std::map<std::string, FittedPath>& fitCache() {
  // Shared by every call in the process and emptied only by fitPathFromEnd's size check or
  // clearPathFitCache.
  static std::map<std::string, FittedPath> cache;
  return cache;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  const auto u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  // Splitting at character boundaries keeps a cut from landing inside a multi-byte sequence or a
  // combining mark.
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Fallback when ICU has no iterator: single bytes, which may split multi-byte characters.
    for (char c : text) out.emplace_back(1, c);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace

FittedPath fitPathFromEnd(std::string_view path, double width, double fontSize, double textScale,
                          const TextMeasure& measure) {
  if (!std::isfinite(width) || width <= 0 || path.empty()) {
    // An unusable width or an empty path returns the path unchanged with its measured height, and
    // nothing is cached.
    return {measure(path).second, std::string(path)};
  }
  // One pixel of slack below the floored width: width 120.7 gives a budget of 119.
  const double budget = std::floor(width) - 1;
  const std::string key = std::to_string(static_cast<int64_t>(budget)) + "|" + std::to_string(fontSize) +
                          "|" + std::to_string(textScale * 10) + "|" + std::string(path);
  auto& cache = fitCache();
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  FittedPath result;
  const auto whole = measure(path);
  if (whole.first <= budget) {
    result = {whole.second, std::string(path)};
  } else {
    const auto chars = graphemes(path);
    auto candidate = [&](size_t count) {
      std::string text = "… ";
      for (size_t i = chars.size() - count; i < chars.size(); ++i) text += chars[i];
      return text;
    };
    size_t low = 0, high = chars.size();
    // Finds the largest count of trailing characters whose "… " candidate fits. mid rounds up so
    // low = mid always advances. With 10 characters, where 8 is too wide and 7 fits, the search
    // tries 5, 8, 6 and 7 and ends at 7.
    while (low < high) {
      const size_t mid = (low + high + 1) / 2;
      if (measure(candidate(mid)).first > budget) {
        high = mid - 1;
      } else {
        low = mid;
      }
    }
    // When not even one character fits, the text is "…" alone, whether or not that fits.
    result.text = low == 0 ? std::string("…") : candidate(low);
    result.height = measure(result.text).second;
  }
  // The cache is emptied whole before the insert once it exceeds 511 entries, so it never holds
  // more than 512.
  if (cache.size() > 511) cache.clear();
  cache.emplace(key, result);
  return result;
}

void clearPathFitCache() {
  fitCache().clear();
}

}  // namespace tamlo
