// What screens ask of time tracking: the one running entry of the signed-in
// user and the timer's operations. The time tracking service implements it;
// the list, the tasks pane, the detail page and the badge hold only this.
#pragma once

#include <optional>
#include <string>

#include "models/time_entry.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {

class TimeTracker : public ChangeNotifier {
 public:
  // The running entry, paused or not; never a stopped one. Listeners hear
  // every change of it and, while it runs unpaused, one tick a second.
  virtual const std::optional<models::TimeEntry>& activeEntry() const = 0;
  // Closes the user's open entries, then inserts the new one; none when the
  // backend stored nothing.
  virtual platform::Task<std::optional<models::TimeEntry>> startTimer(TodoNodePtr task, TodoNodePtr root,
                                                                      std::string userId,
                                                                      std::optional<bool> billable,
                                                                      std::optional<std::string> comment) = 0;
  // The active entry after the change; none when there was nothing to change.
  virtual platform::Task<std::optional<models::TimeEntry>> pauseTimer() = 0;
  virtual platform::Task<std::optional<models::TimeEntry>> resumeTimer() = 0;
  // The stopped entry as stored; none when nothing ran or the write failed
  // (the stop is then kept and written later).
  virtual platform::Task<std::optional<models::TimeEntry>> stopTimer() = 0;
  // True when the backend stored the value (or it was set already).
  virtual platform::Task<bool> setActiveBillable(bool value) = 0;
};

}  // namespace tamlo
