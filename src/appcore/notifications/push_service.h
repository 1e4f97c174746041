// Push messaging. This desktop platform has none: the push configuration
// is not set, and initialising, registering and unregistering complete at
// once without doing anything. The headless handler (push_handler.h) stays
// for platforms that deliver data messages to a background worker.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/task.h"

namespace tamlo {

class UnsupportedPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The push configuration of the running platform; throws
// UnsupportedPlatformError naming the platform on this desktop.
void currentPushOptions();

class PushService {
 public:
  virtual ~PushService() = default;

  virtual platform::Task<void> initFirebase() = 0;
  virtual platform::Task<void> registerToken(std::string userId, std::string deviceId) = 0;
  virtual platform::Task<void> unregisterToken() = 0;
};

class InactivePushService : public PushService {
 public:
  platform::Task<void> initFirebase() override;
  platform::Task<void> registerToken(std::string, std::string) override;
  platform::Task<void> unregisterToken() override;
};

}  // namespace tamlo
