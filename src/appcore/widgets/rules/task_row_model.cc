/*
 * Turns a node and its context into plain display values the row widgets only show. Colours are
 * chosen from luminance and contrast, and due and round texts come from ICU date patterns in the
 * catalogue's locale, with the times padded by hand. Paths are shortened from the front by a
 * binary search over graphemes, with the results kept in one cache for the whole process. Swipe
 * rights feed the clamp and the release outcome. decideRowControls gathers the due text, badges,
 * timer state and tooltips into one RowControls and stops early for open list tiles.
 */
#include "widgets/rules/task_row_model.h"

#include <unicode/brkiter.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "l10n/date_pattern.h"
#include "theme/color.h"

namespace tamlo {

double taskRowHeight(double textScale) {
  // NaN, infinite and scales up to 1 keep the base height; a scale of 1.5 gives 114.
  if (!std::isfinite(textScale) || textScale <= 1) return kTaskRowBaseHeight;
  return kTaskRowBaseHeight * textScale;
}

int textShadowCount(uint32_t argb) {
  const double l = theme::relativeLuminance(argb);
  // Above 0.35 is light (two shadows), above 0.08 and up to 0.35 is mid (one), and 0.08 or below
  // gets none.
  if (l > 0.35) return 2;
  return l > 0.08 ? 1 : 0;
}

uint32_t folderIconColor(uint32_t own, uint32_t row) {
  using theme::contrastRatio;
  if (contrastRatio(own, row) >= 3) return own;
  constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
  // On a tie, white is chosen.
  return contrastRatio(kWhite, row) >= contrastRatio(kBlack, row) ? kWhite : kBlack;
}

namespace {

// The catalogue's language decides month and weekday names, never LC_TIME.
icu::Locale localeOf(const l10n::AppLocalizations& texts) {
  // An unknown locale name still gives an ICU Locale, and ICU then falls back to its own data for
  // it.
  return icu::Locale(texts.localeName().c_str());
}

std::string formatWithPattern(int64_t ms, const icu::UnicodeString& pattern, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(pattern, locale, status);
  // A pattern ICU rejects gives an empty date text instead of an error.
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
  // Example: 5 March 2024 becomes 20240305, so comparing the keys compares calendar days.
  return int64_t{t.year()} * 10000 + t.month() * 100 + t.day();
}

}  // namespace

std::string formatDayMonth(const l10n::AppLocalizations& texts, const LocalDateTime& date) {
  return l10n::formatDaySkeleton(texts, date.year(), date.month(), date.day(), "MMMd");
}

std::string formatDueBrief(const l10n::AppLocalizations& texts, int64_t dueAtMs, int64_t nowMs) {
  const auto due = LocalDateTime::fromEpochMs(dueAtMs);
  const auto now = LocalDateTime::fromEpochMs(nowMs);
  // "Tomorrow" is the next calendar day, found through the day-carrying
  // constructor rather than by adding 24 hours across a clock change.
  const auto tomorrow = LocalDateTime::of(now.year(), now.month(), now.day() + 1);
  const std::string time = twoDigits(due.hour()) + ":" + twoDigits(due.minute());
  const int64_t dueDay = dayKey(due);
  // Only earlier calendar days get the warning sign; a task due earlier today falls to the "today"
  // text below.
  if (dueDay < dayKey(now)) return "⚠ " + formatDayMonth(texts, due) + " · " + time;
  if (dueDay == dayKey(now)) return texts.dueDateToday(time);
  if (dueDay == dayKey(tomorrow)) return texts.dueDateTomorrow(time);
  return formatDayMonth(texts, due) + " · " + time;
}

bool isDueOverdue(int64_t dueAtMs, int64_t nowMs) {
  return dueAtMs < nowMs;
}

std::string formatRoundLabel(const l10n::AppLocalizations& texts, const LocalDateTime& due) {
  const auto locale = localeOf(texts);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  // This pattern is the fallback when the generator cannot be built or finds no pattern for the
  // skeleton.
  icu::UnicodeString pattern("EEE, d/M/y");
  if (U_SUCCESS(status) && generator) {
    const auto best = generator->getBestPattern(icu::UnicodeString("yMEd"), status);
    if (U_SUCCESS(status)) pattern = best;
  }
  return texts.recurDoneNote(formatWithPattern(due.epochMs(), pattern, locale) + " " + twoDigits(due.hour()) +
                             ":" + twoDigits(due.minute()));
}

std::string badgeTooltip(const l10n::AppLocalizations& t, const TaskBadgeCounts& counts) {
  std::string out = t.tooltipDetail();
  // Unread mail takes the place of the total count; with neither, no mail part is added.
  if (counts.unread > 0) {
    out += " · " + t.mailUnreadTooltip(counts.unread);
  } else if (counts.mails > 0) {
    out += " · " + t.mailCountTooltip(counts.mails);
  }
  if (counts.attachments > 0) out += " · " + t.attachmentCountTooltip(counts.attachments);
  return out;
}

std::string unreadBadgeText(int64_t unread) {
  return unread >= 10 ? "9+" : std::to_string(unread);
}

namespace {

std::map<std::string, FittedPath>& fitCache() {
  // A single map shared by every call in the process, emptied only by clearPathFitCache or when it
  // fills.
  static std::map<std::string, FittedPath> cache;
  return cache;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  const auto u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator, each byte becomes its own piece, which can split multi-byte
  // characters.
  if (U_FAILURE(status) || !it) {
    for (char c : text) out.emplace_back(1, c);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  // Each pair of neighbouring boundaries bounds one user-perceived character, so an accent stays
  // with its base letter.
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
  // With no usable width or an empty path, the text is returned as it is, unfitted and not cached,
  // with only its height measured.
  if (!std::isfinite(width) || width <= 0 || path.empty()) {
    return {measure(path).second, std::string(path)};
  }
  // One pixel under the floored width, leaving a margin: a width of 120.7 gives a budget of 119.
  const double budget = std::floor(width) - 1;
  // The scale enters the key as a tenfold value and the font size as std::to_string gives it, so
  // very close values share an entry.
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
    // This finds the largest tail count whose candidate fits. mid rounds up, so low always moves
    // forward and the loop ends. Example: 30 graphemes where 12 fit gives low = 12.
    size_t low = 0, high = chars.size();
    while (low < high) {
      const size_t mid = (low + high + 1) / 2;
      if (measure(candidate(mid)).first > budget) {
        high = mid - 1;
      } else {
        low = mid;
      }
    }
    // When not even one grapheme fits after "… ", a lone ellipsis is shown.
    result.text = low == 0 ? std::string("…") : candidate(low);
    result.height = measure(result.text).second;
  }
  // The whole cache is dropped before the 513th entry would go in, so it never holds more than 512
  // results.
  if (cache.size() > 511) cache.clear();
  cache.emplace(key, result);
  return result;
}

void clearPathFitCache() {
  fitCache().clear();
}

// ---- swipes ----

RowSwipeRights rowSwipeRights(bool editable, bool sharedListPage, bool sharedCanEdit) {
  if (!editable) return {};
  // On a shared list page, only the right swipe is offered, and only with the edit right; delete
  // never is.
  if (sharedListPage) return {sharedCanEdit, false};
  return {true, true};
}

double clampRowSwipe(double dx, RowSwipeRights rights) {
  if (dx > 0 && !rights.right) return 0;
  if (dx < 0 && !rights.left) return 0;
  return dx;
}

int rowSwipeOutcome(double dx, double velocity, double width, RowSwipeRights rights) {
  // Written as !(width > 0) so that a NaN width also ends with no action.
  if (!(width > 0) || !std::isfinite(dx)) return 0;
  dx = clampRowSwipe(dx, rights);
  if (dx == 0) return 0;
  const double fraction = std::abs(dx) / width;
  // A fling counts only when it moves the same way as the offset, so flinging back towards the
  // start cancels.
  const bool flung = std::isfinite(velocity) && std::abs(velocity) > 1000 && (velocity > 0) == (dx > 0);
  // For a row 400 wide, dx 80 is 0.2: flung at 1200 pixels per second it gives +1, otherwise 0.
  // Without a fling it needs 160.
  if (fraction >= 0.4 || (flung && fraction >= 0.15)) return dx > 0 ? 1 : -1;
  return 0;
}

bool rowClaimsScroll(double deltaX, double deltaY, bool swipeUnderway) {
  if (swipeUnderway) return true;
  // Pure vertical scrolls never claim the row, and neither does an exact diagonal.
  return deltaX != 0 && std::abs(deltaX) > std::abs(deltaY);
}

RowSwipeBackground rowSwipeBackground(const l10n::AppLocalizations& texts, bool doneRow, int direction) {
  RowSwipeBackground out;
  // Done rows show the same colours at half strength, their marks at 54 %.
  const uint32_t alpha = doneRow ? 0x80000000u : 0xFF000000u;
  out.textAlpha = doneRow ? 0.54 : 1.0;
  if (direction > 0) {
    out.color = alpha | 0x1B5E20u;
    out.label = doneRow ? texts.swipeReopen() : texts.swipeComplete();
    out.icon = doneRow ? "edit-undo-symbolic" : "object-select-symbolic";
    out.atLeft = true;
  } else {
    out.color = alpha | 0xB71C1Cu;
    out.label = texts.deleteAction();
    out.icon = "user-trash-symbolic";
    out.atLeft = false;
  }
  return out;
}

// ---- timer button ----

bool timerRunsOn(const std::string& taskId, const models::TimeEntry* running) {
  // A null entry means no timer runs; a paused entry still counts as running here.
  return running && running->taskId == taskId && !running->stoppedAt;
}

TimerButtonState timerButtonState(const std::string& taskId, const models::TimeEntry* running) {
  if (!timerRunsOn(taskId, running)) return TimerButtonState::start;
  return running->pausedAt ? TimerButtonState::paused : TimerButtonState::running;
}

std::string timerButtonTooltip(const l10n::AppLocalizations& texts, TimerButtonState state) {
  switch (state) {
    case TimerButtonState::paused:
      return texts.timerResume();
    case TimerButtonState::running:
      return texts.timerStop();
    case TimerButtonState::start:
      break;
  }
  // The start state leaves the switch, so any state without a case also gets the start tooltip.
  return texts.timerStart();
}

// ---- row controls ----

RowControls decideRowControls(const l10n::AppLocalizations& texts, const RowControlsInput& in) {
  RowControls out;
  // Without a node, every control keeps its default, which is mostly hidden and disabled.
  if (!in.node) return out;
  const TodoNode& node = *in.node;
  const bool team = node.ownerTeamId.has_value();
  // The team badge needs the team to be loaded; an empty name shows the "unnamed" text.
  if (team && in.teamName) out.teamLabel = in.teamName->empty() ? texts.teamsUnnamed() : *in.teamName;
  out.showLock = team && !in.editable;
  if (out.showLock) out.lockTooltip = texts.ownerReadOnly();
  if (team && node.assigneeId && in.assigneeLabel)
    out.assigneeTooltip = texts.assigneeTooltip(*in.assigneeLabel);
  if (node.dueAt) {
    out.dueText = formatDueBrief(texts, *node.dueAt, in.nowMs);
    out.dueOverdue = isDueOverdue(*node.dueAt, in.nowMs);
    out.recurring = node.recurrence.has_value();
  }
  // The separator appears only when both the due text and the team badge are there.
  out.separator = node.dueAt.has_value() && team;
  // A done list is shown as a task tile; an open list has its own tile.
  const bool listTile = node.isList && !in.doneRow;
  const bool reorderable = in.reorderable && !in.doneRow;
  out.showDragHandle = reorderable;
  out.dragEnabled = reorderable && in.editable;
  // A visible handle without the edit right explains itself through the read-only tooltip.
  if (out.showDragHandle)
    out.dragTooltip = out.dragEnabled ? texts.tooltipDragHandle() : texts.ownerReadOnly();
  if (listTile) {
    out.tapOpens = true;
    out.doubleTapRenames = in.editable;
    out.showManageAccess = in.sharedByMe;
    out.manageAccessEnabled = in.sharedByMe && in.profileLoaded;
    if (out.showManageAccess) out.manageAccessTooltip = texts.sharedListManageTooltip();
    return out;
  }
  out.noteContent = node.hasNoteContent();
  out.badgeTooltip = badgeTooltip(texts, in.badges);
  if (in.badges.unread > 0) {
    out.unreadText = unreadBadgeText(in.badges.unread);
  } else {
    // The read dot shows only when there is mail and none of it is unread; the unread pill takes
    // its place otherwise.
    out.readDot = in.badges.mails > 0;
  }
  out.attachmentBadge = in.badges.attachments > 0;
  out.starEnabled = in.editable;
  out.starTooltip = node.isFavorite ? texts.contextFavoriteRemove() : texts.contextFavoriteAdd();
  const bool openTask = !in.doneRow && !node.isList;
  // Timers need a signed-in profile, so without one the timer button is hidden, not disabled.
  out.showTimer = openTask && in.profileLoaded;
  if (out.showTimer) {
    out.timerEnabled = in.editable;
    out.timer = timerButtonState(node.id, in.running);
    out.timerTooltip = timerButtonTooltip(texts, out.timer);
  }
  // Delete is hidden on shared list pages whatever the rights, and elsewhere it is disabled
  // without the edit right.
  out.showDelete = !in.sharedListPage;
  out.deleteEnabled = in.editable;
  out.tapOpens = openTask;
  // Done tasks and done lists shown as task tiles neither open nor rename on tap.
  out.doubleTapRenames = openTask && in.editable;
  return out;
}

}  // namespace tamlo
