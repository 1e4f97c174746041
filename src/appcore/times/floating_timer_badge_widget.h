// The bar that floats over the list while a timer runs: state dot, task
// name, stopwatch, pause or resume, stop. A tap elsewhere on it opens its
// sheet. It holds no timer logic: it shows the entry it is given and calls
// the actions it is given.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "models/time_entry.h"
#include "platform/change_notifier.h"
#include "platform/clock.h"
#include "platform/task.h"
#include "times/state_dot_widget.h"
#include "times/stopwatch_text_widget.h"
#include "times/time_tracker.h"

namespace tamlo::times {

struct TimerBadgeActions {
  std::function<void()> stop;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void(const std::string& taskId)> goToTask;
  // Answers whether the value was saved.
  std::function<platform::Task<bool>(bool value)> billable;
};

class FloatingTimerBadge : public Gtk::EventBox {
 public:
  // clock must outlive the badge.
  FloatingTimerBadge(platform::Clock& clock, TimerBadgeActions actions);
  ~FloatingTimerBadge() override;

  // Shows the running or paused entry; none (or a stopped one) hides the bar.
  // A call for the same entry in the same state only moves the stopwatch.
  void showEntry(const std::optional<models::TimeEntry>& entry);
  // What a tap on the bar does.
  void openSheet();

  const std::string& stopwatchText() const { return stopwatch_.text(); }
  bool showsPaused() const { return dot_.paused(); }

 private:
  void updateStopwatch();
  bool onRelease(GdkEventButton* event);

  platform::Clock& clock_;
  TimerBadgeActions actions_;
  std::optional<models::TimeEntry> entry_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  StateDot dot_;
  Gtk::Label name_;
  StopwatchText stopwatch_;
  Gtk::Button pauseResume_;
  Gtk::Image pauseResumeIcon_;
  Gtk::Button stop_;
  Gtk::Image stopIcon_;
  Gtk::Allocation shownAt_;
};

// Keeps badge showing tracker's active entry while the subscription lives;
// each tick changes only the stopwatch's text.
ListenerSubscription followTracker(FloatingTimerBadge& badge, TimeTracker& tracker);

// The badge's actions on tracker; stop and go-to-task are the caller's (the
// list reports the stop and focuses the task).
TimerBadgeActions trackerActions(TimeTracker& tracker, std::function<void()> stop,
                                 std::function<void(const std::string&)> goToTask);

}  // namespace tamlo::times
