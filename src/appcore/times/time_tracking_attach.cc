#include "times/time_tracking_attach.h"

namespace tamlo::times {

TimeTracking attachTimeTracking(platform::backend::RestClient& rest, std::function<std::string()> sessionUser,
                                platform::Clock& clock, platform::PreferenceStore& prefs,
                                RunningEntryFeed& feed) {
  TimeTracking out;
  out.backend = makeRestTimeEntryBackend(rest, std::move(sessionUser));
  out.writes = makePreferenceTimerWriteStore(prefs);
  out.service = std::make_unique<TimeTrackingService>(*out.backend, clock, prefs, *out.writes);
  out.service->setOnActiveEntryChanged([&feed](const models::TimeEntry* entry) { feed.report(entry); });
  return out;
}

}  // namespace tamlo::times
