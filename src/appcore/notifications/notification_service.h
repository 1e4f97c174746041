// What start-up, the root page and time tracking ask of the notification
// layer. The desktop implementation arrives with the notifications work; until
// then InactiveNotificationService stands in: it never reports itself
// initialised, so every operation that needs the facility skips itself.
#pragma once

#include <memory>

#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo::models {
struct TimeEntry;
}

namespace tamlo {

class NotificationService {
 public:
  virtual ~NotificationService() = default;

  // Brings the facility up once; its own failures are caught and logged.
  virtual platform::Task<void> init() = 0;
  virtual bool initialized() const = 0;
  // Replaces the scheduled reminders by those of the tree.
  virtual platform::Task<void> rescheduleAll(TodoNodePtr root) = 0;
  // Shows, updates or cancels the running-timer notification (entry null: none).
  virtual void syncTimer(const models::TimeEntry* entry) = 0;
  // Registers the timer-action message port once; logs its own failures.
  virtual void listenForTimerActions() = 0;
};

// No notification facility: init leaves the service uninitialised.
class InactiveNotificationService : public NotificationService {
 public:
  platform::Task<void> init() override;
  bool initialized() const override { return false; }
  // Logs that it was skipped.
  platform::Task<void> rescheduleAll(TodoNodePtr root) override;
  void syncTimer(const models::TimeEntry*) override {}
  void listenForTimerActions() override {}
};

}  // namespace tamlo
