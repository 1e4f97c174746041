// The entry store half of the time tracking service: the cache of the
// user's entries, the times pane's reads and changes, and the delta pull.
#include <algorithm>
#include <exception>
#include <utility>

#include "models/iso_time.h"
#include "platform/log.h"
#include "times/time_tracking_service.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using platform::Task;
constexpr const char* kTag = "TimeTracking";
constexpr int64_t kWatermarkMaxAgeMs = 2'592'000'000;  // 30 days

void sortNewestFirst(std::vector<TimeEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimeEntry& a, const TimeEntry& b) { return a.startedAt > b.startedAt; });
}

std::vector<TimeEntry> applyDateFilter(std::vector<TimeEntry> entries, std::optional<int64_t> from,
                                       std::optional<int64_t> to) {
  if (!from && !to) return entries;
  std::erase_if(entries, [&](const TimeEntry& e) {
    return (from && e.startedAt < *from) || (to && e.startedAt > *to);
  });
  return entries;
}

TimeRow nullable(const std::optional<std::string>& v) {
  return v ? TimeRow(*v) : TimeRow(nullptr);
}

void putContext(TimeRow& row, const models::ListContext& c) {
  row["list_id"] = nullable(c.listId);
  row["list_name"] = nullable(c.listName);
  row["root_list_id"] = nullable(c.rootListId);
  row["root_list_name"] = nullable(c.rootListName);
  row["list_hierarchy"] = nullable(c.listHierarchy);
  row["list_hierarchy_ids"] = c.listHierarchyIds ? TimeRow(*c.listHierarchyIds) : TimeRow(nullptr);
}

TimeRow manualRow(const ManualEntry& m) {
  TimeRow row = {{"user_id", m.userId}, {"task_id", m.taskId}, {"task_name", m.taskName}};
  putContext(row, m.context);
  row["started_at"] = models::formatIsoTimeUtc(m.startedAt);
  row["stopped_at"] = models::formatIsoTimeUtc(m.stoppedAt);
  row["duration_seconds"] = (m.stoppedAt - m.startedAt) / 1000;
  if (m.comment && !m.comment->empty()) row["comment"] = *m.comment;
  row["billable"] = m.billable ? TimeRow(*m.billable) : TimeRow(nullptr);
  return row;
}

TimeRow editRow(const EntryEdit& e) {
  TimeRow row = {{"started_at", models::formatIsoTimeUtc(e.startedAt)},
                 {"stopped_at", models::formatIsoTimeUtc(e.stoppedAt)},
                 {"duration_seconds", e.durationSeconds}};
  row["comment"] = e.comment && !e.comment->empty() ? TimeRow(*e.comment) : TimeRow(nullptr);
  row["billable"] = e.billable ? TimeRow(*e.billable) : TimeRow(nullptr);
  if (e.taskId) {
    row["task_id"] = *e.taskId;
    row["task_name"] = e.taskName;
    putContext(row, e.context);
  }
  return row;
}

}  // namespace

std::string TimeTrackingService::cacheKey(const std::string& userId) {
  return "velkanstrom.time_entries.cache." + userId;
}

std::string TimeTrackingService::watermarkKey(const std::string& userId) {
  return "velkanstrom.sync.last_pull_time_entries." + userId;
}

EntryCache::Entries TimeTrackingService::readStoredCache(const std::string& userId) const {
  auto text = prefs_.getString(cacheKey(userId));
  if (!text) return {};
  return EntryCache::readStored(*text).value_or(EntryCache::Entries{});
}

// A missing or unreadable stored cache leaves the one in memory as it is.
void TimeTrackingService::loadCache(const std::string& userId) {
  auto text = prefs_.getString(cacheKey(userId));
  if (!text) return;
  if (auto stored = EntryCache::readStored(*text)) cache_.replaceAll(std::move(*stored));
}

// Written in the background: a stop must not wait for thousands of entries
// to reach the disk.
void TimeTrackingService::persistCache(const std::string& userId) {
  prefs_.setPiecesInBackground(cacheKey(userId), cache_.storedPieces(), nullptr);
}

Task<std::vector<TimeEntry>> TimeTrackingService::fetchEntries(std::optional<int64_t> from,
                                                               std::optional<int64_t> to,
                                                               std::string userId) {
  auto alive = lifetime_.token();
  std::vector<TimeEntry> entries;
  try {
    for (const auto& row : co_await backend_.allEntries(userId)) entries.push_back(TimeEntry::fromMap(row));
  } catch (const std::exception&) {
    entries.clear();
    if (!alive) co_return entries;
    for (const auto& [id, e] : cache_.entries()) entries.push_back(e);
    sortNewestFirst(entries);
    co_return applyDateFilter(std::move(entries), from, to);
  }
  sortNewestFirst(entries);
  if (!alive) co_return applyDateFilter(std::move(entries), from, to);
  EntryCache::Entries fresh;
  for (const auto& e : entries) fresh.insert_or_assign(e.id, e);
  cache_.replaceAll(std::move(fresh));
  persistCache(userId);
  co_return applyDateFilter(std::move(entries), from, to);
}

// A stop before the start is refused rather than stored with a turned-round
// duration.
Task<std::optional<TimeEntry>> TimeTrackingService::insertManualEntry(ManualEntry entry) {
  if (entry.stoppedAt < entry.startedAt) co_return std::nullopt;
  auto alive = lifetime_.token();
  try {
    std::optional<TimeRow> row = co_await backend_.insertEntry(manualRow(entry));
    if (!row) co_return std::nullopt;
    TimeEntry stored = TimeEntry::fromMap(*row);
    if (alive) {
      cache_.put(stored);
      persistCache(entry.userId);
    }
    co_return stored;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// No row back means nothing matched or the rules refused: not a success.
Task<bool> TimeTrackingService::updateEntry(std::string id, EntryEdit edit) {
  auto alive = lifetime_.token();
  try {
    std::optional<TimeRow> row = co_await backend_.updateEntry(id, editRow(edit));
    if (!row) co_return false;
    TimeEntry stored = TimeEntry::fromMap(*row);
    if (alive) {
      const std::string owner = edit.userId.value_or(stored.userId);
      cache_.put(std::move(stored));
      persistCache(owner);
    }
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<bool> TimeTrackingService::deleteEntry(std::string id, std::optional<std::string> userId) {
  auto alive = lifetime_.token();
  try {
    TimeRow values = {{"is_deleted", true}};
    co_await backend_.updateEntryQuietly(id, std::move(values));
  } catch (const std::exception&) {
    co_return false;
  }
  if (alive) {
    cache_.erase(id);
    if (userId) persistCache(*userId);
  }
  co_return true;
}

// Rows come oldest change first and may repeat across pages: the last copy
// of an id wins.
Task<int64_t> TimeTrackingService::pullDelta(std::string userId) {
  auto alive = lifetime_.token();
  try {
    std::optional<std::string> since;
    if (auto mark = prefs_.getString(watermarkKey(userId))) {
      auto at = models::parseIsoTime(*mark);
      if (at && *at >= clock_.nowMs() - kWatermarkMaxAgeMs) since = models::formatIsoTimeUtc(*at);
    }
    TimeRows rows = co_await backend_.changedEntries(userId, since);
    if (!alive || rows.empty()) co_return static_cast<int64_t>(rows.size());
    std::map<std::string, TimeEntry> merged =
        since ? readStoredCache(userId) : std::map<std::string, TimeEntry>{};
    std::optional<int64_t> newest;
    for (const auto& row : rows) {
      const std::string id = row.at("id").get<std::string>();
      auto stamp = row.find("updated_at");
      if (stamp != row.end() && stamp->is_string()) {
        if (auto at = models::parseIsoTime(stamp->get_ref<const std::string&>()))
          newest = std::max(newest.value_or(*at), *at);
      }
      auto deleted = row.find("is_deleted");
      if (deleted != row.end() && deleted->is_boolean() && deleted->get<bool>()) {
        merged.erase(id);
      } else {
        merged.insert_or_assign(id, TimeEntry::fromMap(row));
      }
    }
    cache_.replaceAll(std::move(merged));
    persistCache(userId);
    if (newest) prefs_.setString(watermarkKey(userId), models::formatIsoTimeUtc(*newest));
    co_return static_cast<int64_t>(rows.size());
  } catch (const std::exception& e) {
    log::error(kTag, "pullDelta failed", e.what());
    co_return 0;
  }
}

void TimeTrackingService::resetWatermark(const std::string& userId) {
  prefs_.remove(cacheKey(userId));
  prefs_.remove(watermarkKey(userId));
}

}  // namespace tamlo::times
