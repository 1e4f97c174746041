// What the floating timer badge and its sheet show for an entry at a moment:
// the rules, kept apart from the widgets so they are checked headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/time_entry.h"

namespace tamlo::times {

struct TimerBadgeView {
  bool paused = false;
  std::string taskName;
  std::string stopwatch;  // worked time without pauses
  std::optional<std::string> listPath;
  bool billable = false;  // the switch's start value

  static TimerBadgeView of(const models::TimeEntry& entry, int64_t nowMs);
};

// The running dot's opacity: 0.3 to 1.0 in 900 ms and back, repeating.
double runningDotOpacity(int64_t sinceStartMs);
// How often the dot changes while it pulses. Coarse steps on purpose: the
// badge is on screen for hours and every step redraws it.
inline constexpr int64_t kDotStepMs = 150;
// The dot of a paused timer.
inline constexpr double kPausedDotOpacity = 0.45;
inline constexpr uint32_t kRunningGreen = 0xFF4CAF50;

}  // namespace tamlo::times
