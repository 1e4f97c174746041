/*
 * Keeps a short trail of timed positions for each drag and takes the release speed from its oldest
 * and newest samples. wheelStep moves a scroll value, keeps it inside its range and reports the
 * rest as overscroll.
 */
#include "widgets/rules/pointer_motion.h"

#include <algorithm>
#include <cmath>

namespace tamlo {

void FlingTracker::start(double at, uint32_t timeMs) {
  samples_.clear();
  samples_.push_back({at, timeMs});
}

void FlingTracker::move(double at, uint32_t timeMs) {
  samples_.push_back({at, timeMs});
  // Unsigned differences stay right across the stamps' wrap-around.
  while (samples_.size() > 2 && timeMs - samples_.front().timeMs > kWindowMs) samples_.pop_front();
}

double FlingTracker::velocityAt(uint32_t releaseMs) const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  if (releaseMs - last.timeMs > kPauseMs) return 0;
  const uint32_t span = last.timeMs - first.timeMs;
  if (span == 0) return 0;
  // Example: samples at 200 and 260 pixels, 40 ms apart, give 60 × 1000 / 40 = 1500 pixels per
  // second.
  return (last.at - first.at) * 1000.0 / span;
}

WheelStep wheelStep(double value, double maxExtent, double delta) {
  const double end = std::max(0.0, maxExtent);
  const double wanted = value + delta;
  // A NaN sum leaves the view at the current value, clamped, with no overscroll.
  if (std::isnan(wanted)) return {std::clamp(value, 0.0, end), 0};
  const double clamped = std::clamp(wanted, 0.0, end);
  return {clamped, wanted - clamped};
}

}  // namespace tamlo
