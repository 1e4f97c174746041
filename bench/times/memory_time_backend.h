// A time_entries table in memory that answers at once, so a benchmark sees
// only the main loop's own share of a timer operation.
#pragma once

#include <map>
#include <set>
#include <string>

#include "models/iso_time.h"
#include "times/time_entry_backend.h"

namespace tamlo::bench {

// Rows live in a map keyed by id. open holds the ids of rows not yet stopped. No method waits on
// anything outside these two containers.
class MemoryTimeBackend : public TimeEntryBackend {
 public:
  std::map<std::string, TimeRow> rows;
  std::set<std::string> open;
  int next = 0;

  // The same user id is returned on every call.
  std::optional<std::string> sessionUserId() const override { return std::string("u1"); }
  // Both arguments are ignored. Rows come back in the id order of the set.
  platform::Task<TimeRows> openEntries(std::string, bool) override {
    TimeRows out;
    for (const auto& id : open) out.push_back(rows.at(id));
    co_return out;
  }
  platform::Task<std::optional<TimeRow>> entryById(std::string id) override {
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    co_return it->second;
  }
  platform::Task<std::optional<TimeRow>> insertEntry(TimeRow row) override {
    // The default argument is evaluated on every call, so next grows even when the row brings its
    // own id. Generated ids run n0, n1, and so on.
    const std::string id = row.value("id", "n" + std::to_string(next++));
    // A duplicate id returns nullopt and changes nothing else.
    if (rows.count(id)) co_return std::nullopt;
    row["id"] = id;
    row["paused_seconds"] = 0;
    open.insert(id);
    co_return rows[id] = row;
  }
  platform::Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) override {
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    it->second.update(values);
    // After the merge, any non-null stopped_at takes the row out of open. A missing key counts as
    // null.
    if (!it->second.value("stopped_at", TimeRow()).is_null()) open.erase(id);
    co_return it->second;
  }
  platform::Task<void> updateEntryQuietly(std::string id, TimeRow values) override {
    co_await updateEntry(id, values);
  }
  platform::Task<std::optional<TimeRow>> startEntry(TimeRow entry) override {
    // One running timer: what runs ends at the new start.
    for (const auto& id : std::set<std::string>(open)) {
      // started_at, or null when it is absent, becomes the old row's stop time.
      rows[id]["stopped_at"] = entry.value("started_at", TimeRow());
      open.erase(id);
    }
    // A duplicate id still returns nullopt here, but the running rows were already stopped.
    co_return co_await insertEntry(std::move(entry));
  }
  platform::Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t stoppedAt, std::optional<int64_t>,
                                                   std::optional<int64_t>) override {
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    it->second["stopped_at"] = models::formatIsoTimeUtc(stoppedAt);
    open.erase(id);
    co_return it->second;
  }
  platform::Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> pausedAt,
                                                    int64_t pausedSeconds) override {
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    // A null pausedAt writes JSON null, which clears the pause.
    it->second["paused_at"] = pausedAt ? TimeRow(models::formatIsoTimeUtc(*pausedAt)) : TimeRow(nullptr);
    it->second["paused_seconds"] = pausedSeconds;
    co_return it->second;
  }
  platform::Task<TimeRows> allEntries(std::string) override {
    TimeRows out;
    for (const auto& [id, r] : rows) out.push_back(r);
    co_return out;
  }
  platform::Task<TimeRows> changedEntries(std::string, std::optional<std::string>) override {
    // Always empty, so no change is ever reported.
    co_return TimeRows{};
  }
};

}  // namespace tamlo::bench
