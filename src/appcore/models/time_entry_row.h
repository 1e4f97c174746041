// The typed row of `time_entries` and its column list: the one place that
// names the table's columns. Time tracking, the timer's kept writes and the
// backup import read and write entries through it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/task_columns.h"
#include "models/task_rows.h"

namespace tamlo::models::rows {

namespace table {
inline constexpr std::string_view timeEntries = "time_entries";
}  // namespace table

namespace col {
inline constexpr std::string_view taskId = "task_id";
inline constexpr std::string_view taskName = "task_name";
inline constexpr std::string_view listId = "list_id";
inline constexpr std::string_view listName = "list_name";
inline constexpr std::string_view rootListId = "root_list_id";
inline constexpr std::string_view rootListName = "root_list_name";
inline constexpr std::string_view listHierarchy = "list_hierarchy";
inline constexpr std::string_view listHierarchyIds = "list_hierarchy_ids";
inline constexpr std::string_view startedAt = "started_at";
inline constexpr std::string_view stoppedAt = "stopped_at";
inline constexpr std::string_view pausedAt = "paused_at";
inline constexpr std::string_view pausedSeconds = "paused_seconds";
inline constexpr std::string_view durationSeconds = "duration_seconds";
inline constexpr std::string_view comment = "comment";
}  // namespace col

// A moment in microseconds since the epoch, sent as ISO-8601 UTC text.
struct Instant {
  int64_t micros = 0;
  static Instant fromMs(int64_t ms) { return {ms * 1000}; }
  int64_t ms() const;  // rounded down
  friend bool operator==(const Instant&, const Instant&) = default;
};

// An ISO-8601 date-time with its microseconds; one without a zone is local
// time. None for anything else.
std::optional<int64_t> instantMicros(std::string_view text);

struct TimeEntryRow {
  Cell<std::string> id, userId, taskId, taskName;
  Cell<std::string> listId, listName, rootListId, rootListName, listHierarchy;
  Cell<std::vector<std::string>> listHierarchyIds;
  Cell<Instant> startedAt, stoppedAt, pausedAt;
  Cell<int64_t> pausedSeconds, durationSeconds;
  Cell<std::string> comment, ownerTeamId;
  Cell<bool> billable, isDeleted;
  Cell<Stamp> updatedAt;

  bool deleted() const { return isDeleted.valueOr(false); }
  // Throw MapReadError when the column is absent or null.
  const std::string& requireId() const;
};

namespace columns {

inline constexpr auto timeEntry = std::tuple{
    column(col::id, &TimeEntryRow::id),
    column(col::userId, &TimeEntryRow::userId, false),
    column(col::taskId, &TimeEntryRow::taskId),
    column(col::taskName, &TimeEntryRow::taskName),
    column(col::listId, &TimeEntryRow::listId),
    column(col::listName, &TimeEntryRow::listName),
    column(col::rootListId, &TimeEntryRow::rootListId),
    column(col::rootListName, &TimeEntryRow::rootListName),
    column(col::listHierarchy, &TimeEntryRow::listHierarchy),
    column(col::listHierarchyIds, &TimeEntryRow::listHierarchyIds),
    column(col::startedAt, &TimeEntryRow::startedAt),
    column(col::stoppedAt, &TimeEntryRow::stoppedAt),
    column(col::pausedAt, &TimeEntryRow::pausedAt),
    column(col::pausedSeconds, &TimeEntryRow::pausedSeconds),
    column(col::durationSeconds, &TimeEntryRow::durationSeconds),
    column(col::comment, &TimeEntryRow::comment),
    column(col::ownerTeamId, &TimeEntryRow::ownerTeamId),
    column(col::billable, &TimeEntryRow::billable),
    column(col::isDeleted, &TimeEntryRow::isDeleted),
    column(col::updatedAt, &TimeEntryRow::updatedAt, false),
};

template <>
struct ListOf<TimeEntryRow> {
  static constexpr const auto& list = timeEntry;
};

}  // namespace columns

// Reading: unknown columns are ignored; a column of the wrong type or a
// moment that is no date-time throws MapReadError.
TimeEntryRow readTimeEntryRow(const WireRow& wire);
TimeEntryRow readTimeEntryRow(const nlohmann::json& wire);
WireRow toWire(const TimeEntryRow& row);

}  // namespace tamlo::models::rows
