// An in-memory `time_entries` table with the backend's defaults, calls it
// records, an offline switch that makes every call fail as an unreachable
// backend does, refusals as the backend answers them, and lost answers.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "models/iso_time.h"
#include "platform/backend/rest_error.h"
#include "platform/clock.h"
#include "times/time_entry_backend.h"

namespace tamlo::testing {

class FakeTimeEntryBackend : public TimeEntryBackend {
 public:
  explicit FakeTimeEntryBackend(platform::Clock& clock) : clock_(clock) {}

  std::map<std::string, TimeRow> rows;
  std::vector<std::string> calls;
  std::optional<std::string> session = std::string("u1");
  bool offline = false;
  // Inserts answered 403, as the access rules refuse them.
  bool insertFails = false;
  // The next insert is stored but its answer never arrives.
  bool loseNextInsertAnswer = false;
  bool failUpdates = false;
  // Updates match no row (as when the rules refuse them).
  bool updatesMatchNothing = false;
  std::optional<std::string> lastSince;
  int nextId = 1;

  std::optional<std::string> sessionUserId() const override { return session; }

  // A stored row as the backend keeps it.
  TimeRow& put(const std::string& id, const std::string& user, int64_t startedAt, TimeRow extra = {}) {
    TimeRow row = {{"id", id},
                   {"user_id", user},
                   {"task_id", "t-" + id},
                   {"task_name", "Task " + id},
                   {"started_at", models::formatIsoTimeUtc(startedAt)},
                   {"stopped_at", nullptr},
                   {"paused_at", nullptr},
                   {"paused_seconds", 0},
                   {"is_deleted", false}};
    if (extra.is_object()) row.update(extra);
    stamp(row);
    return rows[id] = row;
  }
  std::vector<std::string> openIds() const {
    std::vector<std::string> out;
    for (const auto& [id, r] : rows) {
      if (r["stopped_at"].is_null() && !r["is_deleted"].get<bool>()) out.push_back(id);
    }
    return out;
  }

  platform::Task<TimeRows> openEntries(std::string userId, bool newestOnly) override {
    record("open " + userId);
    TimeRows out;
    for (const auto& [id, r] : rows) {
      if (r["user_id"] == userId && r["stopped_at"].is_null() && !r["is_deleted"].get<bool>())
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const TimeRow& a, const TimeRow& b) {
      return *models::parseIsoTime(a["started_at"].get<std::string>()) >
             *models::parseIsoTime(b["started_at"].get<std::string>());
    });
    if (newestOnly && out.size() > 1) out.resize(1);
    co_return out;
  }
  platform::Task<std::optional<TimeRow>> entryById(std::string id) override {
    record("read " + id);
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    co_return it->second;
  }
  platform::Task<std::optional<TimeRow>> insertEntry(TimeRow row) override {
    record("insert " + row.value("task_id", std::string()));
    if (insertFails) throw platform::backend::RestError(403, "42501", "insert refused");
    // A row naming its id is written once, as the upsert that ignores duplicates does.
    if (row.contains("id") && rows.count(row["id"].get<std::string>())) co_return std::nullopt;
    TimeRow stored = {{"id", "e" + std::to_string(nextId++)},
                      {"stopped_at", nullptr},
                      {"paused_at", nullptr},
                      {"paused_seconds", 0},
                      {"is_deleted", false}};
    stored.update(row);
    stamp(stored);
    rows[stored["id"].get<std::string>()] = stored;
    if (std::exchange(loseNextInsertAnswer, false)) throw std::runtime_error("connection reset");
    co_return stored;
  }
  platform::Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) override {
    record("update " + id + " " + values.dump());
    co_return change(id, values);
  }
  platform::Task<void> updateEntryQuietly(std::string id, TimeRow values) override {
    record("quiet " + id + " " + values.dump());
    change(id, values);
    co_return;
  }
  platform::Task<TimeRows> allEntries(std::string userId) override {
    record("all " + userId);
    TimeRows out;
    for (const auto& [id, r] : rows) {
      if (r["user_id"] == userId && !r["is_deleted"].get<bool>()) out.push_back(r);
    }
    co_return out;
  }
  // Test rows for a delta pull, in the order given.
  TimeRows delta;
  platform::Task<TimeRows> changedEntries(std::string userId, std::optional<std::string> since) override {
    record("changed " + userId);
    lastSince = since;
    co_return delta;
  }

 private:
  void record(std::string call) {
    calls.push_back(std::move(call));
    if (offline) throw std::runtime_error("offline");
  }
  std::optional<TimeRow> change(const std::string& id, const TimeRow& values) {
    if (failUpdates) throw std::runtime_error("update refused");
    auto it = rows.find(id);
    if (it == rows.end() || updatesMatchNothing) return std::nullopt;
    it->second.update(values);
    stamp(it->second);
    return it->second;
  }
  void stamp(TimeRow& row) { row["updated_at"] = models::formatIsoTimeUtc(clock_.nowMs()); }
  platform::Clock& clock_;
};

}  // namespace tamlo::testing
