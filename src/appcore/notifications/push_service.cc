/*
 * The desktop's push side: the options lookup always throws UnsupportedPlatformError, and each
 * InactivePushService operation completes at once, doing nothing.
 */
#include "notifications/push_service.h"

namespace tamlo {

void currentPushOptions() {
  throw UnsupportedPlatformError("DefaultFirebaseOptions have not been configured for linux");
}

platform::Task<void> InactivePushService::initFirebase() {
  co_return;
}

platform::Task<void> InactivePushService::registerToken(std::string, std::string) {
  co_return;
}

platform::Task<void> InactivePushService::unregisterToken() {
  co_return;
}

}  // namespace tamlo
