// Builds time tracking from the app's services: the composition root keeps
// what this returns for as long as the app runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "times/running_entry_feed.h"
#include "times/time_entry_backend.h"
#include "times/time_tracking_service.h"

namespace tamlo::platform::backend {
class RestClient;
}
namespace tamlo::sync {
class Outbox;
}

namespace tamlo::times {

struct TimeTracking {
  std::unique_ptr<TimeEntryBackend> backend;
  std::unique_ptr<TimerWriteStore> writes;
  std::unique_ptr<TimeTrackingService> service;
};

// sessionUser names the signed-in user (empty when signed out); every change
// of the running entry is reported into feed. With the shared outbox the
// timer keeps its writes there (those kept in the preference store before
// move over); without it, in the preference store.
TimeTracking attachTimeTracking(platform::backend::RestClient& rest, std::function<std::string()> sessionUser,
                                platform::Clock& clock, platform::PreferenceStore& prefs,
                                RunningEntryFeed& feed, sync::Outbox* outbox = nullptr);

}  // namespace tamlo::times
