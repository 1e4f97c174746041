// Change stamps of the backend with their microseconds, for watermarks that
// must not skip rows stamped within one millisecond.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlo::sync_time {

int64_t floorDiv(int64_t a, int64_t b);
// An ISO-8601 date-time with "Z" or a numeric offset and up to six fraction
// digits, as microseconds since the epoch; nullopt for anything else.
std::optional<int64_t> parseIsoMicros(std::string_view text);
// UTC text with six fraction digits when there are microseconds, else three.
std::string formatIsoMicros(int64_t micros);

}  // namespace tamlo::sync_time
