/*
 * Builds the REST backend, the kept-write store and the service over both, then routes each change
 * of the running entry into the feed.
 */
#include "times/time_tracking_attach.h"

namespace tamlo::times {

TimeTracking attachTimeTracking(platform::backend::RestClient& rest, std::function<std::string()> sessionUser,
                                platform::Clock& clock, platform::PreferenceStore& prefs,
                                RunningEntryFeed& feed, sync::Outbox* outbox) {
  TimeTracking out;
  out.backend = makeRestTimeEntryBackend(rest, std::move(sessionUser));
  out.writes = makePreferenceTimerWriteStore(prefs);
  if (outbox) {
    auto shared = makeOutboxTimerWriteStore(*outbox);
    // Writes kept in the preference store move into the outbox store before it replaces that
    // store.
    moveTimerWrites(*out.writes, *shared);
    out.writes = std::move(shared);
  }
  out.service = std::make_unique<TimeTrackingService>(*out.backend, clock, prefs, *out.writes);
  // The lambda holds feed by reference, so feed must outlive the service.
  out.service->setOnActiveEntryChanged([&feed](const models::TimeEntry* entry) { feed.report(entry); });
  return out;
}

}  // namespace tamlo::times
