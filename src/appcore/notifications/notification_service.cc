#include "notifications/notification_service.h"

#include "platform/log.h"

namespace tamlo {
namespace {

std::shared_ptr<NotificationService>& current() {
  static std::shared_ptr<NotificationService> service = std::make_shared<InactiveNotificationService>();
  return service;
}

}  // namespace

NotificationService& NotificationService::instance() {
  return *current();
}

void NotificationService::setInstance(std::shared_ptr<NotificationService> service) {
  current() = service ? std::move(service) : std::make_shared<InactiveNotificationService>();
}

platform::Task<void> InactiveNotificationService::init() {
  co_return;
}

platform::Task<void> InactiveNotificationService::rescheduleAll(TodoNodePtr) {
  log::line("NotificationService", "rescheduleAll skipped — not initialized");
  co_return;
}

}  // namespace tamlo
