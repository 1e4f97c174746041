#include "notifications/push_service.h"

namespace tamlo {
platform::Task<void> InactivePushService::initFirebase() {
  co_return;
}

}  // namespace tamlo
