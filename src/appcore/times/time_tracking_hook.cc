/*
 * Keeps one process-wide hook in a function-local static; setting it replaces the old one, and
 * notifying does nothing while it is empty.
 */
#include "times/time_tracking_hook.h"

#include <utility>

namespace tamlo {
namespace {

ActiveEntryHook& hook() {
  static ActiveEntryHook current;
  return current;
}

}  // namespace

void setOnActiveEntryChanged(ActiveEntryHook next) {
  hook() = std::move(next);
}

void notifyActiveEntryChanged(const models::TimeEntry* entry) {
  if (hook()) hook()(entry);
}

bool hasActiveEntryHook() {
  return static_cast<bool>(hook());
}

}  // namespace tamlo
