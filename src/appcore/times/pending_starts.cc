/*
 * Turns the kept timer starts to and from JSON text: an object whose keys are entry ids and whose
 * values are entries in their map form. Reading never fails outward; unreadable text gives no
 * starts.
 */
#include "times/pending_starts.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"
#include "platform/log.h"

namespace tamlo::times {

PendingStarts decodePendingStarts(const std::string& text) {
  PendingStarts out;
  nlohmann::json doc;
  try {
    doc = models::readJsonText(text, 8);
  } catch (const std::exception& e) {
    log::error("TimeTracking", "the kept timer starts are unreadable", e.what());
    return out;
  }
  if (!doc.is_object()) return out;
  for (const auto& [id, value] : doc.items()) {
    try {
      models::TimeEntry e = models::TimeEntry::fromMap(value);
      // An entry is kept only when its own id matches its key and it names a user; any other entry
      // is dropped without a log.
      if (e.id == id && !e.userId.empty()) out.emplace(id, std::move(e));
    } catch (const std::exception& e) {
      // An unreadable entry cannot be sent anyway.
      log::error("TimeTracking", "a kept timer start is unreadable", e.what());
    }
  }
  return out;
}

std::string encodePendingStarts(const PendingStarts& starts) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : starts) doc[id] = entry.toMap();
  return models::writeJsonText(doc);
}

}  // namespace tamlo::times
