#include "times/timer_badge_view.h"

namespace tamlo::times {

namespace {
constexpr int64_t kHalfCycleMs = 900;
constexpr double kLow = 0.3, kHigh = 1.0;
}  // namespace

TimerBadgeView TimerBadgeView::of(const models::TimeEntry& entry, int64_t nowMs) {
  TimerBadgeView v;
  v.paused = entry.isPaused();
  v.taskName = entry.taskName;
  v.stopwatch = models::formatStopwatch(entry.workedAt(nowMs));
  if (entry.listHierarchy && !entry.listHierarchy->empty()) v.listPath = entry.listHierarchy;
  v.billable = entry.billable.value_or(false);
  return v;
}

double runningDotOpacity(int64_t sinceStartMs) {
  if (sinceStartMs < 0) sinceStartMs = 0;
  const int64_t phase = sinceStartMs % (2 * kHalfCycleMs);
  const int64_t up = phase <= kHalfCycleMs ? phase : 2 * kHalfCycleMs - phase;
  return kLow + (kHigh - kLow) * static_cast<double>(up) / kHalfCycleMs;
}

}  // namespace tamlo::times
