#include "notifications/push_service.h"

namespace tamlo {
namespace {

std::shared_ptr<PushService>& current() {
  static std::shared_ptr<PushService> service = std::make_shared<InactivePushService>();
  return service;
}

}  // namespace

PushService& PushService::instance() {
  return *current();
}

void PushService::setInstance(std::shared_ptr<PushService> service) {
  current() = service ? std::move(service) : std::make_shared<InactivePushService>();
}

platform::Task<void> InactivePushService::initFirebase() {
  co_return;
}

}  // namespace tamlo
