// Kept final deletions: stored first, recorded, purged, then forgotten.
#include "templates/pending_purges.h"

#include <algorithm>

#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "platform/preference_store.h"
#include "tree/todo_node.h"

namespace tamlo::templates {

using Json = nlohmann::json;

Json PurgeRecord::toJson() const {
  Json map = Json::object();
  for (const auto& [id, d] : deletions) map[id] = Json(d.toJson());
  return Json{{"id", id}, {"user", userId}, {"deletions", map}, {"tasks", taskIds}};
}

PurgeRecord PurgeRecord::fromJson(const Json& value) {
  if (!value.is_object()) models::throwNotAMap("purge");
  PurgeRecord out;
  out.id = models::requireString(value, "id");
  out.userId = models::requireString(value, "user");
  const Json& map = value.contains("deletions") ? value["deletions"] : Json::object();
  if (!map.is_object()) models::throwWrongType("deletions", "a map");
  for (auto it = map.begin(); it != map.end(); ++it)
    out.deletions[it.key()] = PendingDeletion::fromJson(it.value());
  if (!value.contains("tasks") || !value["tasks"].is_array()) models::throwWrongType("tasks", "a list");
  for (const auto& t : value["tasks"]) {
    if (!t.is_string()) models::throwWrongType("tasks", "a list of texts");
    out.taskIds.push_back(t.get<std::string>());
  }
  return out;
}

PendingPurges::PendingPurges(platform::PreferenceStore& preferences, Record record, Purge purge)
    : preferences_(preferences), record_(std::move(record)), purge_(std::move(purge)) {}

std::vector<PurgeRecord> PendingPurges::records() const {
  std::vector<PurgeRecord> out;
  auto text = preferences_.getString(kKey);
  if (!text) return out;
  Json list;
  try {
    list = models::readJsonText(*text, 8);
  } catch (const std::exception& e) {
    log::raw(std::string("[purge] kept purges unreadable: ") + e.what());
    return out;
  }
  if (!list.is_array()) return out;
  for (const auto& r : list) {
    try {
      out.push_back(PurgeRecord::fromJson(r));
    } catch (const std::exception& e) {
      // One bad record must not stop the others.
      log::raw(std::string("[purge] a kept purge does not read: ") + e.what());
    }
  }
  return out;
}

void PendingPurges::store(const std::vector<PurgeRecord>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(r.toJson());
  if (!preferences_.setString(kKey, list.dump())) throw std::runtime_error("the purge could not be kept");
}

void PendingPurges::replace(const PurgeRecord& record) {
  auto all = records();
  for (auto& r : all) {
    if (r.id == record.id) r = record;
  }
  store(all);
}

std::string PendingPurges::keep(std::string userId, std::map<std::string, PendingDeletion> deletions,
                                std::vector<std::string> taskIds, bool held) {
  PurgeRecord record{TodoNode::newId(), std::move(userId), std::move(deletions), std::move(taskIds)};
  auto all = records();
  all.push_back(record);
  store(all);
  if (held) held_.insert(record.id);
  return record.id;
}

void PendingPurges::drop(const std::string& id) {
  held_.erase(id);
  auto all = records();
  std::erase_if(all, [&](const PurgeRecord& r) { return r.id == id; });
  try {
    store(all);
  } catch (const std::exception& e) {
    // Kept, it runs at the next start: the user saw the entries come back.
    log::raw(std::string("[purge] an undone purge could not be dropped: ") + e.what());
  }
}

void PendingPurges::release(const std::string& id) {
  held_.erase(id);
  platform::spawn(run(id), "purge");
}

platform::Task<void> PendingPurges::resume(std::string userId) {
  for (const auto& r : records()) {
    if (r.userId == userId && !held_.count(r.id)) co_await run(r.id);
  }
}

platform::Task<void> PendingPurges::run(std::string id) {
  if (!running_.insert(id).second) co_return;
  platform::AliveToken alive = lifetime_.token();
  try {
    auto all = records();
    auto it = std::find_if(all.begin(), all.end(), [&](const PurgeRecord& r) { return r.id == id; });
    if (it != all.end()) {
      PurgeRecord record = *it;
      if (!record.deletions.empty()) {
        co_await record_(record.userId, record.deletions);
        if (!alive) co_return;
        record.deletions.clear();
        replace(record);
      }
      co_await purge_(record.userId, record.taskIds);
      if (!alive) co_return;
      drop(id);
    }
  } catch (const platform::CancelledError&) {
    if (alive) running_.erase(id);
    throw;
  } catch (...) {
    log::raw("[purge] kept for a later try: " + describeError(std::current_exception()));
  }
  if (alive) running_.erase(id);
}

}  // namespace tamlo::templates
