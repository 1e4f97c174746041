// An in-memory `time_entries` table with the backend's defaults and its timer
// rules (one running timer per user, a stop never moved later), calls it
// records, an offline switch that makes every call fail as an unreachable
// backend does, a hang that holds calls until the test lets them go,
// refusals as the backend answers them, and lost answers.
#pragma once

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "models/iso_time.h"
#include "models/time_entry.h"
#include "platform/backend/rest_error.h"
#include "platform/clock.h"
#include "platform/task.h"
#include "times/time_entry_backend.h"

namespace tamlo::testing {

// Stands in for TimeEntryBackend over the public `rows` map: tests seed rows with put, drive the
// service, then read `rows` and `calls` back. Calls that may hang pass through enter, and the rest
// pass through record. Both log to `calls` before the offline check, so a failing call still shows
// in the log. startEntry and stopEntry share end, which only sets a stop or moves it earlier.
// Every change to a row goes through stamp, so updated_at follows the injected clock.
class FakeTimeEntryBackend : public TimeEntryBackend {
 public:
  // The clock is held by reference and must outlive the fake, because each stamp reads it.
  explicit FakeTimeEntryBackend(platform::Clock& clock) : clock_(clock) {}

  // Keyed by id, so openIds and allEntries come out in id order, not start order.
  std::map<std::string, TimeRow> rows;
  std::vector<std::string> calls;
  // Reset it to model a signed-out device; sessionUserId returns it unchanged.
  std::optional<std::string> session = std::string("u1");
  // The call is still logged, then throws a plain runtime_error("offline").
  bool offline = false;
  // Inserts answered 403, as the access rules refuse them.
  bool insertFails = false;
  // The next insert is stored but its answer never arrives.
  bool loseNextInsertAnswer = false;
  // Makes stop, pause, updateEntry and updateEntryQuietly throw a plain runtime_error rather than
  // a RestError, unlike updatesRefused.
  bool failUpdates = false;
  // Updates match no row (as when the rules refuse them).
  bool updatesMatchNothing = false;
  // Updates answered 403.
  bool updatesRefused = false;
  // Set by each changedEntries call; nullopt when the service asked without a watermark.
  std::optional<std::string> lastSince;
  // Only insertEntry draws from it, and it advances even when the row brings its own id.
  int nextId = 1;
  // Calls wait until released (answered) or dropped (a network failure).
  bool hang = false;
  std::size_t held() const { return held_.size(); }
  // The list is emptied before any call resumes; a resumed call that finds `offline` set still
  // throws.
  void release() {
    for (auto c : std::exchange(held_, {})) c.resolve();
  }
  // Each held call then throws at its co_await in enter.
  void drop() {
    for (auto c : std::exchange(held_, {}))
      c.reject(std::make_exception_ptr(std::runtime_error("connection dropped")));
  }

  std::optional<std::string> sessionUserId() const override { return session; }

  // A stored row as the backend keeps it.
  TimeRow& put(const std::string& id, const std::string& user, int64_t startedAt, TimeRow extra = {}) {
    // The task columns are derived from the id, e.g. "a" gives "t-a" and "Task a". The row
    // replaces any earlier one with that id, and the returned reference points into `rows`.
    TimeRow row = {{"id", id},
                   {"user_id", user},
                   {"task_id", "t-" + id},
                   {"task_name", "Task " + id},
                   {"started_at", models::formatIsoTimeUtc(startedAt)},
                   {"stopped_at", nullptr},
                   {"paused_at", nullptr},
                   {"paused_seconds", 0},
                   {"is_deleted", false}};
    // Keys in extra override the defaults; a default or non-object extra is skipped.
    if (extra.is_object()) row.update(extra);
    // Stamped after the merge, so an updated_at passed in extra is overwritten.
    stamp(row);
    return rows[id] = row;
  }
  // Lists open rows of every user.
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
    // Newest start first; started_at must parse, since the result is dereferenced.
    std::sort(out.begin(), out.end(), [](const TimeRow& a, const TimeRow& b) {
      return *models::parseIsoTime(a["started_at"].get<std::string>()) >
             *models::parseIsoTime(b["started_at"].get<std::string>());
    });
    if (newestOnly && out.size() > 1) out.resize(1);
    co_return out;
  }
  // Deleted rows are returned too; there is no filter here.
  platform::Task<std::optional<TimeRow>> entryById(std::string id) override {
    record("read " + id);
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    co_return it->second;
  }
  platform::Task<std::optional<TimeRow>> insertEntry(TimeRow row) override {
    record("insert " + row.value("task_id", std::string()));
    // Checked after logging, so a refused insert still appears in `calls`.
    if (insertFails) throw platform::backend::RestError(403, "42501", "insert refused");
    // A row naming its id is written once, as the upsert that ignores duplicates does.
    if (row.contains("id") && rows.count(row["id"].get<std::string>())) co_return std::nullopt;
    // Defaults sit under the caller's row, so a row naming its own id keeps it: no id gives
    // "e<nextId>", and "x" stays "x".
    TimeRow stored = {{"id", "e" + std::to_string(nextId++)},
                      {"stopped_at", nullptr},
                      {"paused_at", nullptr},
                      {"paused_seconds", 0},
                      {"is_deleted", false}};
    stored.update(row);
    stamp(stored);
    rows[stored["id"].get<std::string>()] = stored;
    // The row is already stored when the answer is lost, so a resend finds it.
    if (std::exchange(loseNextInsertAnswer, false)) throw std::runtime_error("connection reset");
    co_return stored;
  }
  platform::Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) override {
    co_await enter("update " + id + " " + values.dump());
    co_return change(id, values);
  }
  // Never hangs: it goes through record, and change's result is dropped.
  platform::Task<void> updateEntryQuietly(std::string id, TimeRow values) override {
    record("quiet " + id + " " + values.dump());
    change(id, values);
    co_return;
  }
  platform::Task<std::optional<TimeRow>> startEntry(TimeRow entry) override {
    co_await enter("start " + entry.value("task_id", std::string()));
    if (insertFails) throw platform::backend::RestError(403, "42501", "insert refused");
    const std::string id = entry["id"].get<std::string>();
    // A row already present keeps its stored columns, and the entry's values are ignored. This is
    // what lets a resent start land once.
    if (!rows.count(id)) {
      TimeRow stored = {
          {"stopped_at", nullptr}, {"paused_at", nullptr}, {"paused_seconds", 0}, {"is_deleted", false}};
      stored.update(entry);
      stamp(stored);
      rows[id] = stored;
    }
    const int64_t s = startOf(rows[id]);
    std::optional<int64_t> next;
    // One running timer per user: rows of the same user that started earlier end at this start,
    // and the nearest later start ends this row. Example: own start 10:00 with others at 9:00 and
    // 10:05 ends the 9:00 row at 10:00 and this row at 10:05. A row with an equal start is left
    // alone.
    for (auto& [otherId, r] : rows) {
      if (otherId == id || r["user_id"] != rows[id]["user_id"] || r["is_deleted"].get<bool>()) continue;
      const int64_t at = startOf(r);
      if (at < s) end(r, s, std::nullopt, std::nullopt);
      if (at > s) next = std::min(next.value_or(at), at);
    }
    if (next) end(rows[id], *next, std::nullopt, std::nullopt);
    // As in insertEntry, every effect above is applied before the answer is lost.
    if (std::exchange(loseNextInsertAnswer, false)) throw std::runtime_error("connection reset");
    co_return rows[id];
  }
  platform::Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t stoppedAt,
                                                   std::optional<int64_t> pausedSeconds,
                                                   std::optional<int64_t> durationSeconds) override {
    // Logged with the stop time in UTC ISO form.
    co_await enter("stop " + id + " " + models::formatIsoTimeUtc(stoppedAt));
    if (failUpdates) throw std::runtime_error("update refused");
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    // A stop later than the stored one leaves the row as it is, but the row is still returned.
    end(it->second, stoppedAt, pausedSeconds, durationSeconds);
    co_return it->second;
  }
  platform::Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> pausedAt,
                                                    int64_t pausedSeconds) override {
    co_await enter("pause " + id + (pausedAt ? " at" : " resume"));
    if (failUpdates) throw std::runtime_error("update refused");
    auto it = rows.find(id);
    if (it == rows.end()) co_return std::nullopt;
    // A stopped row is returned unchanged and not restamped.
    if (it->second["stopped_at"].is_null()) {
      // A missing pausedAt means resume and clears paused_at; paused_seconds is replaced, not
      // added to.
      it->second["paused_at"] = pausedAt ? TimeRow(models::formatIsoTimeUtc(*pausedAt)) : TimeRow(nullptr);
      it->second["paused_seconds"] = pausedSeconds;
      stamp(it->second);
    }
    co_return it->second;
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
    // `since` is not used to filter: the same delta comes back until the test changes it.
    co_return delta;
  }

 private:
  platform::Task<void> enter(std::string call) {
    calls.push_back(std::move(call));
    // The offline check comes after logging; when hanging, it runs again after the gate opens, so
    // the flag's value at release decides.
    if (!hang) {
      if (offline) throw std::runtime_error("offline");
      co_return;
    }
    platform::Completion<void> gate;
    held_.push_back(gate);
    co_await gate;
    if (offline) throw std::runtime_error("offline");
  }
  static int64_t startOf(const TimeRow& r) {
    return *models::parseIsoTime(r["started_at"].get<std::string>());
  }
  // Ends the row at the moment unless it ended by then.
  void end(TimeRow& r, int64_t at, std::optional<int64_t> pausedSeconds,
           std::optional<int64_t> durationSeconds) {
    // Already stopped at or before `at` means nothing changes, so a stop is never moved later.
    if (r["stopped_at"].is_string() && *models::parseIsoTime(r["stopped_at"].get<std::string>()) <= at)
      return;
    // Clearing the old stop and duration makes pausedSecondsAt and workedAt count up to `at` as if
    // still running, which is needed when an existing stop is moved earlier.
    models::TimeEntry e = models::TimeEntry::fromMap(r);
    e.stoppedAt.reset();
    e.durationSeconds.reset();
    r["stopped_at"] = models::formatIsoTimeUtc(at);
    r["paused_at"] = nullptr;
    // Values the caller passes win over the counted ones.
    r["paused_seconds"] = pausedSeconds.value_or(e.pausedSecondsAt(at));
    r["duration_seconds"] = durationSeconds.value_or(e.workedAt(at));
    stamp(r);
  }
  // Gates of hanging calls, in arrival order.
  std::vector<platform::Completion<void>> held_;
  void record(std::string call) {
    calls.push_back(std::move(call));
    if (offline) throw std::runtime_error("offline");
  }
  std::optional<TimeRow> change(const std::string& id, const TimeRow& values) {
    // Checks run in this order: a plain error, then a 403, then no match (missing id or
    // updatesMatchNothing) as nullopt.
    if (failUpdates) throw std::runtime_error("update refused");
    if (updatesRefused) throw platform::backend::RestError(403, "42501", "update refused");
    auto it = rows.find(id);
    if (it == rows.end() || updatesMatchNothing) return std::nullopt;
    // Merges top-level keys; a null value sets the column to null.
    it->second.update(values);
    stamp(it->second);
    return it->second;
  }
  void stamp(TimeRow& row) { row["updated_at"] = models::formatIsoTimeUtc(clock_.nowMs()); }
  platform::Clock& clock_;
};

}  // namespace tamlo::testing
