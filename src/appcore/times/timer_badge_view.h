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

// The running dot's opacity at a worked second: it breathes between 1.0 and
// 0.3 in step with the stopwatch, so it redraws in the frame the stopwatch
// redraws anyway (a smooth pulse would cost the main loop six times more).
double runningDotOpacity(int64_t workedSeconds);
// The dot of a paused timer.
inline constexpr double kPausedDotOpacity = 0.45;
inline constexpr uint32_t kRunningGreen = 0xFF4CAF50;

}  // namespace tamlo::times
