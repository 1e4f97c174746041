// Puts the running-timer badge over a screen and keeps it on the tracker's
// active entry for as long as the badge lives.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "times/floating_timer_badge_widget.h"
#include "times/time_tracker.h"

namespace tamlo::times {

struct TimerBadgeRoads {
  // Takes the managed badge (a screen's overlay).
  std::function<void(Gtk::Widget&)> addOverlay;
  // The screen's own stop, which reports the stopped duration.
  std::function<void()> stop;
  // Shows the task in the tasks pane.
  std::function<void(const std::string& taskId)> goToTask;
};

// clock and tracker must outlive the badge. The badge, owned by the overlay.
FloatingTimerBadge& attachTimerBadge(platform::Clock& clock, TimeTracker& tracker, TimerBadgeRoads roads);

}  // namespace tamlo::times
