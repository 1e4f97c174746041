// Push messaging. This desktop platform has no push facility, so the default
// service completes its initialisation at once without doing anything.
#pragma once

#include <memory>

#include "platform/task.h"

namespace tamlo {

class PushService {
 public:
  virtual ~PushService() = default;

  static PushService& instance();
  // nullptr restores the inactive default.
  static void setInstance(std::shared_ptr<PushService> service);

  virtual platform::Task<void> initFirebase() = 0;
};

class InactivePushService : public PushService {
 public:
  platform::Task<void> initFirebase() override;
};

}  // namespace tamlo
