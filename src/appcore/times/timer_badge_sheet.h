// The sheet of the floating timer badge: the entry as it was when the bar was
// tapped, its list path, the billable switch and the timer's actions.
#pragma once

#include <gtkmm.h>

#include "models/time_entry.h"
#include "platform/clock.h"
#include "times/floating_timer_badge_widget.h"

namespace tamlo::times {

// Opens the sheet in context's shell; nothing without a shell. A rejected
// billable value is shown again as before with a snack bar.
void showTimerBadgeSheet(Gtk::Widget& context, platform::Clock& clock, const models::TimeEntry& entry,
                         const TimerBadgeActions& actions);

}  // namespace tamlo::times
