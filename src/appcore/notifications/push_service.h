// Push messaging. This desktop platform has no push facility, so the default
// service completes its initialisation at once without doing anything.
#pragma once

#include <memory>

#include "platform/task.h"

namespace tamlo {

class PushService {
 public:
  virtual ~PushService() = default;

  virtual platform::Task<void> initFirebase() = 0;
};

class InactivePushService : public PushService {
 public:
  platform::Task<void> initFirebase() override;
};

}  // namespace tamlo
