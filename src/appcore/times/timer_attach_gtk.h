// The timer on the root's screens: the task page's timer section, the
// question before a start and the running-timer badge.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "detail/detail_sections.h"
#include "platform/clock.h"
#include "platform/task.h"
#include "times/time_tracker.h"
#include "times/timer_badge_attach_gtk.h"
#include "times/timer_comment_sheet.h"

namespace tamlo::times {

struct TimerParts {
  // The comment and billable asked over anchor; none: the start is called off.
  std::function<platform::Task<std::optional<TimerChoice>>(Gtk::Widget& anchor, TodoNodePtr task,
                                                           TodoNodePtr root)>
      askStart;
  // Floats the badge over a screen for as long as the screen lives.
  std::function<void(TimerBadgeRoads roads)> placeBadge;
};

// Adds the task page's timer section; clock and tracker must outlive it.
TimerParts attachTimer(platform::Clock& clock, TimeTracker& tracker, detail::DetailSections& sections);

}  // namespace tamlo::times
