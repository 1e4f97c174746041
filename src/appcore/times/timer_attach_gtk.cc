/*
 * Wires the timer into the task page's detail section and returns the screen hooks for asking
 * before a start and for placing the badge. askStart wraps the callback-based comment sheet in an
 * awaitable task, and placeBadge forwards to attachTimerBadge with the same clock and tracker.
 */
#include "times/timer_attach_gtk.h"

#include <memory>

#include "widgets/rules/task_row_model.h"

namespace tamlo::times {

namespace {

platform::Task<std::optional<TimerChoice>> askBeforeStart(Gtk::Widget& anchor, TodoNodePtr task,
                                                          TodoNodePtr root) {
  if (!task || !root) co_return std::nullopt;
  // Held by a shared pointer so that both the sheet's callback and this coroutine keep the
  // completion alive until it resolves.
  auto done = std::make_shared<platform::Completion<std::optional<TimerChoice>>>();
  showTimerCommentSheet(anchor, *task, *root,
                        [done](std::optional<TimerChoice> choice) { done->resolve(choice); });
  co_return co_await *done;
}

}  // namespace

TimerParts attachTimer(platform::Clock& clock, TimeTracker& tracker, detail::DetailSections& sections) {
  sections.add([&tracker](const detail::DetailSectionRequest& request, detail::DetailOptions& options,
                          detail::DetailDependencies& deps) {
    options.canTrackTime = request.signedIn;
    if (options.canTrackTime) {
      options.onStartTimer = request.startTimer;
      options.onStopTimer = request.stopTimer;
    }
    // Copies the node id and reads the tracker on each call, so the answer follows whatever entry
    // is active at that time.
    deps.timerRunsOnTask = [&tracker, id = request.node->id] {
      const auto& running = tracker.activeEntry();
      return timerRunsOn(id, running ? &*running : nullptr);
    };
  });
  return {.askStart = askBeforeStart, .placeBadge = [&clock, &tracker](TimerBadgeRoads roads) {
            attachTimerBadge(clock, tracker, std::move(roads));
          }};
}

}  // namespace tamlo::times
