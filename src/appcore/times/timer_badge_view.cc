/*
 * Derives what the badge and its sheet show from an entry at a given moment, along with the
 * running dot's blink.
 */
#include "times/timer_badge_view.h"

namespace tamlo::times {

TimerBadgeView TimerBadgeView::of(const models::TimeEntry& entry, int64_t nowMs) {
  TimerBadgeView v;
  v.paused = entry.isPaused();
  v.taskName = entry.taskName;
  v.stopwatch = models::formatStopwatch(entry.workedAt(nowMs));
  if (entry.listHierarchy && !entry.listHierarchy->empty()) v.listPath = entry.listHierarchy;
  v.billable = entry.billable.value_or(false);
  return v;
}

double runningDotOpacity(int64_t workedSeconds) {
  // Even seconds give 1.0 and odd seconds give 0.3: 0 gives 1.0, 1 gives 0.3, 2 gives 1.0.
  return workedSeconds % 2 == 0 ? 1.0 : 0.3;
}

}  // namespace tamlo::times
