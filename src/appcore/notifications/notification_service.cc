#include "notifications/notification_service.h"

#include "platform/log.h"

namespace tamlo {
platform::Task<void> InactiveNotificationService::init() {
  co_return;
}

platform::Task<void> InactiveNotificationService::rescheduleAll(TodoNodePtr) {
  log::line("NotificationService", "rescheduleAll skipped — not initialized");
  co_return;
}

}  // namespace tamlo
