// A tapped notification asks to show its task: show is called with the id,
// once, whenever one comes, for as long as the subscription lives.
#pragma once

#include <functional>
#include <string>

#include "notifications/notification_service.h"
#include "platform/change_notifier.h"

namespace tamlo {

ListenerSubscription followTappedTasks(PendingFocus& pending,
                                       std::function<void(const std::string& taskId)> show);

}  // namespace tamlo
