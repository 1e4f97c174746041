// JSON text in and out for documents that may come from other devices:
// reading bounds the nesting before anything is built, writing never
// recurses, so neither can run out of stack.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlo::models {

// Parses text whose arrays and objects nest at most maxDepth levels.
// Throws MapReadError for invalid JSON, a number out of range, or deeper nesting.
nlohmann::json readJsonText(std::string_view text, int maxDepth);

// Compact text, as nlohmann's dump() writes it, except that invalid UTF-8 is
// replaced by U+FFFD instead of throwing. Iterative.
std::string writeJsonText(const nlohmann::ordered_json& value);
std::string writeJsonText(const nlohmann::json& value);

// Appends s as a quoted JSON string, escaped as writeJsonText does.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace tamlo::models
