/*
 * take() clears the pending id, so each id reaches show once; a set to none notifies without
 * calling show.
 */
#include "notifications/tapped_task.h"

namespace tamlo {

ListenerSubscription followTappedTasks(PendingFocus& pending,
                                       std::function<void(const std::string& taskId)> show) {
  return ListenerSubscription(pending, [&pending, show = std::move(show)] {
    if (auto id = pending.take()) show(*id);
  });
}

}  // namespace tamlo
