// The process-wide hook that time tracking calls with the running entry after
// every change of it. Start-up points it at the notification layer.
#pragma once

#include <functional>

namespace tamlo::models {
struct TimeEntry;
}

namespace tamlo {

// entry null: no running entry.
using ActiveEntryHook = std::function<void(const models::TimeEntry* entry)>;

void setOnActiveEntryChanged(ActiveEntryHook hook);
// Calls the hook when one is set.
void notifyActiveEntryChanged(const models::TimeEntry* entry);
bool hasActiveEntryHook();

}  // namespace tamlo
