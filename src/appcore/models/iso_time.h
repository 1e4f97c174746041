// ISO-8601 date-times of backend rows, held as milliseconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlo::models {

// Accepts "YYYY-MM-DD", optionally followed by "T" (or a space) and
// "HH:MM[:SS[.fraction]]" and a zone "Z" or "±HH[[:]MM]". A text with a zone
// gives that instant; one without is local time. Digits past milliseconds
// are dropped. nullopt for anything else, including impossible dates.
std::optional<int64_t> parseIsoTime(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string formatIsoTimeUtc(int64_t ms);

// Row reads: a text that parses, or MapReadError.
int64_t requireIsoTime(const nlohmann::json& row, std::string_view key);
std::optional<int64_t> optIsoTime(const nlohmann::json& row, std::string_view key);

}  // namespace tamlo::models
