/*
 * Reads and writes the kept timer stops as JSON text, an object of stops keyed by entry id, while
 * still accepting the older single-stop form. Decoding never throws: whatever cannot be read is
 * left out and reported through droppedSome, so the caller learns something was lost rather than
 * seeing a silent shrink.
 */
#include "times/pending_stops.h"

#include <nlohmann/json.hpp>

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"

namespace tamlo::times {

namespace col = models::rows::col;
namespace {

// Needs a string id and a string stopped_at that parses as an ISO time. user_id is optional, and a
// non-string one is ignored, leaving the stop open to any user.
std::optional<PendingStop> readStop(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto id = doc.find(std::string(col::id));
  auto at = doc.find(std::string(col::stoppedAt));
  if (id == doc.end() || at == doc.end() || !id->is_string() || !at->is_string()) return std::nullopt;
  auto stoppedAt = models::parseIsoTime(at->get_ref<const std::string&>());
  if (!stoppedAt) return std::nullopt;
  PendingStop stop{std::nullopt, id->get<std::string>(), *stoppedAt};
  auto user = doc.find(std::string(col::userId));
  if (user != doc.end() && user->is_string()) stop.userId = user->get<std::string>();
  return stop;
}

// The older form is one stop object; the map's values are all objects.
bool isSingleStop(const nlohmann::json& doc) {
  // Example: {"id":"a","stopped_at":"..."} has string values, so it is one stop, while {"a":{...}}
  // has only object values and is a map.
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_object()) return true;
  }
  return false;
}

}  // namespace

DecodedStops decodePendingStops(const std::string& text) {
  DecodedStops out;
  nlohmann::json doc;
  try {
    doc = models::readJsonText(text, 8);
  } catch (const std::exception& e) {
    log::error("TimeTracking", "the kept timer stops are unreadable", e.what());
    out.droppedSome = true;
    return out;
  }
  // An empty object is simply no stops; a non-object such as an array or a number counts as
  // dropped.
  if (!doc.is_object() || doc.empty()) {
    out.droppedSome = !doc.is_object();
    return out;
  }
  if (isSingleStop(doc)) {
    auto stop = readStop(doc);
    if (stop) out.stops.emplace(stop->id, *stop);
    out.droppedSome = !stop;
    return out;
  }
  for (const auto& [key, value] : doc.items()) {
    auto stop = readStop(value);
    // A stop filed under a key other than its own id is dropped and flagged.
    if (stop && stop->id == key) {
      out.stops.emplace(key, *stop);
    } else {
      out.droppedSome = true;
    }
  }
  return out;
}

std::string encodePendingStops(const PendingStops& stops) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [id, stop] : stops) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    if (stop.userId) one[std::string(col::userId)] = *stop.userId;
    one[std::string(col::id)] = stop.id;
    one[std::string(col::stoppedAt)] = models::formatIsoTimeUtc(stop.stoppedAt);
    doc[id] = std::move(one);
  }
  return models::writeJsonText(doc);
}

}  // namespace tamlo::times
