// Timers started while the backend was out of reach, kept in the preference
// store by their client-made id until a call reaches it again. Each holds the
// entry as it stands here: a pause, resume or stop made meanwhile changes the
// kept entry, and all of it goes in with its own times.
#pragma once

#include <map>
#include <string>

#include "models/time_entry.h"

namespace tamlo::times {

inline constexpr const char* kPendingStartKey = "velkanstrom.time_entries.pending_start";

// By entry id.
using PendingStarts = std::map<std::string, models::TimeEntry>;

// An object of entries by id; entries that cannot be read are left out.
PendingStarts decodePendingStarts(const std::string& text);
std::string encodePendingStarts(const PendingStarts& starts);

}  // namespace tamlo::times
