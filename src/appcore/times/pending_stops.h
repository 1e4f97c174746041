// Stops that could not be written yet, kept in the preference store until a
// load of their user writes them with their own stop times. One per entry:
// a second offline stop never loses the first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tamlo::times {

inline constexpr const char* kPendingStopKey = "velkanstrom.time_entries.pending_stop";

struct PendingStop {
  std::optional<std::string> userId;  // none: any user may write it
  std::string id;
  int64_t stoppedAt = 0;  // ms since the epoch

  friend bool operator==(const PendingStop&, const PendingStop&) = default;
};

// By entry id.
using PendingStops = std::map<std::string, PendingStop>;

struct DecodedStops {
  PendingStops stops;
  bool droppedSome = false;  // parts that could not be read were left out
};

// Reads the stored text: an object of stops by entry id, or the older single
// stop object ({"user_id", "id", "stopped_at"}).
DecodedStops decodePendingStops(const std::string& text);
std::string encodePendingStops(const PendingStops& stops);

}  // namespace tamlo::times
