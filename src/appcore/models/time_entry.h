// Time entries (rows of `time_entries`), the list context stored with each,
// the timer actions and the two duration formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"  // MapReadError, thrown by fromMap

namespace tamlo::models {

namespace rows {
struct TimeEntryRow;
}  // namespace rows

// Where a task sat in the tree when its timer started. The root list never
// belongs to the path.
struct ListContext {
  std::optional<std::string> listId{};  // innermost list above the task
  std::optional<std::string> listName{};
  std::optional<std::string> rootListId{};  // outermost list (top level)
  std::optional<std::string> rootListName{};
  std::optional<std::string> listHierarchy{};  // names, outermost first, joined by " › "
  std::optional<std::vector<std::string>> listHierarchyIds{};

  friend bool operator==(const ListContext&, const ListContext&) = default;
};

enum class TimerAction { pause, resume, stop };

// "pause", "resume", "stop": the messages of the timer-action port.
std::string_view timerActionName(TimerAction action);
// "TimerAction.pause" and so on.
std::string timerActionText(TimerAction action);
std::optional<TimerAction> timerActionFromName(std::string_view name);

// Changes for TimeEntry::copyWith; an absent value keeps the field.
struct TimeEntryChanges {
  std::optional<bool> billable{};
  bool clearPausedAt = false;  // wins over pausedAt
  std::optional<int64_t> durationSeconds{};
  std::optional<int64_t> pausedAt{};
  std::optional<int64_t> pausedSeconds{};
  std::optional<int64_t> stoppedAt{};
};

// Times are milliseconds since the epoch; durations are whole seconds.
struct TimeEntry {
  std::string id{};
  std::string userId{};
  std::string taskId{};
  std::string taskName{};
  std::optional<std::string> listId{};
  std::optional<std::string> listName{};
  std::optional<std::string> rootListId{};
  std::optional<std::string> rootListName{};
  std::optional<std::string> listHierarchy{};
  std::optional<std::vector<std::string>> listHierarchyIds{};
  int64_t startedAt = 0;
  std::optional<int64_t> stoppedAt{};
  std::optional<int64_t> pausedAt{};
  int64_t pausedSeconds = 0;
  std::optional<int64_t> durationSeconds{};
  std::optional<std::string> comment{};
  std::optional<std::string> ownerTeamId{};
  std::optional<bool> billable{};

  // Throws MapReadError unless the row holds id, user, task, name and start.
  static TimeEntry fromRow(const rows::TimeEntryRow& row);
  static TimeEntry fromMap(const nlohmann::json& row);
  static TimeEntry fromMap(const nlohmann::ordered_json& row);
  rows::TimeEntryRow toRow() const;
  // The full row as cached: optional columns only when set, times in UTC.
  nlohmann::ordered_json toMap() const;
  // The row inserted when a timer starts; the backend fills the rest.
  nlohmann::ordered_json toInsertMap() const;
  TimeEntry copyWith(const TimeEntryChanges& changes) const;

  ListContext listContext() const;
  void setListContext(const ListContext& context);

  bool isPaused() const { return !stoppedAt && pausedAt; }
  // Earlier pauses plus, while paused, the whole seconds since the pause (from 1 on).
  int64_t pausedSecondsAt(int64_t momentMs) const;
  // Worked whole seconds at the moment, never below 0.
  int64_t workedAt(int64_t momentMs) const;

  friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

// "m:ss" below an hour, else "h:mm:ss"; a negative duration counts as 0.
std::string formatStopwatch(int64_t seconds);

}  // namespace tamlo::models
