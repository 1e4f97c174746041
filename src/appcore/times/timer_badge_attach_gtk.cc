#include "times/timer_badge_attach_gtk.h"

#include <utility>

namespace tamlo::times {

namespace {

// The badge with its subscription, so that both end together.
class TrackedTimerBadge : public FloatingTimerBadge {
 public:
  TrackedTimerBadge(platform::Clock& clock, TimeTracker& tracker, TimerBadgeActions actions)
      : FloatingTimerBadge(clock, std::move(actions)), follow_(followTracker(*this, tracker)) {}

 private:
  ListenerSubscription follow_;
};

}  // namespace

FloatingTimerBadge& attachTimerBadge(platform::Clock& clock, TimeTracker& tracker, TimerBadgeRoads roads) {
  auto* badge = Gtk::make_managed<TrackedTimerBadge>(
      clock, tracker, trackerActions(tracker, std::move(roads.stop), std::move(roads.goToTask)));
  roads.addOverlay(*badge);
  // An overlay is shown when added; without a running entry it hides again.
  badge->showEntry(tracker.activeEntry());
  return *badge;
}

}  // namespace tamlo::times
