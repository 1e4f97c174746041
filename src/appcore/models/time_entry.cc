/*
 * Moves time entries between TimeEntry, the typed TimeEntryRow and its wire map, and derives timer
 * figures from the entry's millisecond instants. fromMap checks the row and reads it into a
 * TimeEntryRow, and fromRow then requires id, user, task, task name and start time. toRow and
 * toMap write every field that holds a value, while toInsertMap writes only what a new entry
 * starts with and leaves out the id. pausedSecondsAt and workedAt give running totals at a chosen
 * moment, and formatStopwatch turns a count of seconds into clock text.
 */
#include "models/time_entry.h"

#include <cstdio>

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/clock.h"
#include "platform/map_read.h"

namespace tamlo::models {
namespace {

// Whole seconds between two instants, cut toward zero.
int64_t wholeSeconds(int64_t fromMs, int64_t toMs) {
  // Integer division cuts toward zero: 1999 ms gives 1 and -1500 ms gives -1.
  return (toMs - fromMs) / 1000;
}

using rows::Cell;
using rows::Instant;
using rows::TimeEntryRow;

// An absent or null instant gives nullopt; a value is turned into milliseconds.
std::optional<int64_t> msOf(const Cell<Instant>& cell) {
  if (!cell.hasValue()) return std::nullopt;
  return (*cell).ms();
}

// Sets the cell only when v holds a value; nullopt leaves the cell absent, never null, so an
// absent column is not written at all.
template <class T>
void setIf(Cell<T>& cell, const std::optional<T>& v) {
  if (v) cell.set(*v);
}

// Instants are kept as milliseconds in TimeEntry and converted here, so the generic setIf cannot
// take them.
void setIf(Cell<Instant>& cell, const std::optional<int64_t>& ms) {
  if (ms) cell.set(Instant::fromMs(*ms));
}

// The six list-context fields share one writer so toRow and toInsertMap send the same ones.
void putListFields(TimeEntryRow& row, const TimeEntry& e) {
  setIf(row.listId, e.listId);
  setIf(row.listName, e.listName);
  setIf(row.rootListId, e.rootListId);
  setIf(row.rootListName, e.rootListName);
  setIf(row.listHierarchy, e.listHierarchy);
  setIf(row.listHierarchyIds, e.listHierarchyIds);
}

// Absent and null alike throw through throwMissingKey, with the column name in the message.
const std::string& requireText(const Cell<std::string>& cell, std::string_view name) {
  if (!cell.hasValue()) throwMissingKey(name);
  return *cell;
}

// The path's ids are read as texts or not at all: an entry with other
// values there was not written by a timer.
template <class J>
TimeEntry fromChecked(const J& row) {
  requireMap(row, "a time entry row");
  (void)optStringList(row, rows::col::listHierarchyIds);
  return TimeEntry::fromRow(rows::readTimeEntryRow(row));
}

}  // namespace

std::string_view timerActionName(TimerAction action) {
  switch (action) {
    case TimerAction::pause:
      return "pause";
    case TimerAction::resume:
      return "resume";
    case TimerAction::stop:
      return "stop";
  }
  return "stop";
}

std::string timerActionText(TimerAction action) {
  return "TimerAction." + std::string(timerActionName(action));
}

std::optional<TimerAction> timerActionFromName(std::string_view name) {
  for (TimerAction a : {TimerAction::pause, TimerAction::resume, TimerAction::stop}) {
    if (timerActionName(a) == name) return a;
  }
  return std::nullopt;
}

TimeEntry TimeEntry::fromRow(const rows::TimeEntryRow& row) {
  namespace col = rows::col;
  TimeEntry e;
  e.id = requireText(row.id, col::id);
  e.userId = requireText(row.userId, col::userId);
  e.taskId = requireText(row.taskId, col::taskId);
  e.taskName = requireText(row.taskName, col::taskName);
  e.listId = row.listId.get();
  e.listName = row.listName.get();
  e.rootListId = row.rootListId.get();
  e.rootListName = row.rootListName.get();
  e.listHierarchy = row.listHierarchy.get();
  e.listHierarchyIds = row.listHierarchyIds.get();
  const auto started = msOf(row.startedAt);
  // The start time is required like the texts above, and is read separately because it is an
  // instant, not text.
  if (!started) throwMissingKey(col::startedAt);
  e.startedAt = *started;
  e.stoppedAt = msOf(row.stoppedAt);
  e.pausedAt = msOf(row.pausedAt);
  // A missing paused total reads as 0 seconds; the other optional fields stay nullopt.
  e.pausedSeconds = row.pausedSeconds.valueOr(0);
  e.durationSeconds = row.durationSeconds.get();
  e.comment = row.comment.get();
  e.ownerTeamId = row.ownerTeamId.get();
  e.billable = row.billable.get();
  return e;
}

TimeEntry TimeEntry::fromMap(const nlohmann::json& row) {
  return fromChecked(row);
}

TimeEntry TimeEntry::fromMap(const nlohmann::ordered_json& row) {
  return fromChecked(row);
}

rows::TimeEntryRow TimeEntry::toRow() const {
  TimeEntryRow row;
  row.id.set(id);
  row.userId.set(userId);
  row.taskId.set(taskId);
  row.taskName.set(taskName);
  putListFields(row, *this);
  row.startedAt.set(Instant::fromMs(startedAt));
  setIf(row.stoppedAt, stoppedAt);
  setIf(row.pausedAt, pausedAt);
  // A total of 0 leaves the column absent, so an entry never paused sends no paused_seconds.
  if (pausedSeconds != 0) row.pausedSeconds.set(pausedSeconds);
  setIf(row.durationSeconds, durationSeconds);
  setIf(row.comment, comment);
  setIf(row.ownerTeamId, ownerTeamId);
  setIf(row.billable, billable);
  return row;
}

nlohmann::ordered_json TimeEntry::toMap() const {
  return rows::toWire(toRow());
}

nlohmann::ordered_json TimeEntry::toInsertMap() const {
  // A new entry sends no id and no stop, pause or duration fields, and a comment only when it is
  // not empty.
  TimeEntryRow row;
  row.userId.set(userId);
  row.taskId.set(taskId);
  row.taskName.set(taskName);
  putListFields(row, *this);
  row.startedAt.set(Instant::fromMs(startedAt));
  if (comment && !comment->empty()) row.comment.set(*comment);
  setIf(row.billable, billable);
  return rows::toWire(row);
}

// Only the changes that hold a value replace fields. clearPausedAt is applied after pausedAt, so
// when both are given the pause is cleared; no other field can be cleared here.
TimeEntry TimeEntry::copyWith(const TimeEntryChanges& c) const {
  TimeEntry e = *this;
  if (c.billable) e.billable = c.billable;
  if (c.durationSeconds) e.durationSeconds = c.durationSeconds;
  if (c.pausedAt) e.pausedAt = c.pausedAt;
  if (c.clearPausedAt) e.pausedAt.reset();
  if (c.pausedSeconds) e.pausedSeconds = *c.pausedSeconds;
  if (c.stoppedAt) e.stoppedAt = c.stoppedAt;
  return e;
}

ListContext TimeEntry::listContext() const {
  return {listId, listName, rootListId, rootListName, listHierarchy, listHierarchyIds};
}

void TimeEntry::setListContext(const ListContext& c) {
  listId = c.listId;
  listName = c.listName;
  rootListId = c.rootListId;
  rootListName = c.rootListName;
  listHierarchy = c.listHierarchy;
  listHierarchyIds = c.listHierarchyIds;
}

// The stored total plus the running pause: with pausedSeconds 30 and a pause that began 45,000 ms
// before momentMs, the result is 30 + 45 = 75. Less than a full second, or a moment before the
// pause, adds nothing.
int64_t TimeEntry::pausedSecondsAt(int64_t momentMs) const {
  int64_t total = pausedSeconds;
  if (isPaused()) {
    int64_t extra = wholeSeconds(*pausedAt, momentMs);
    if (extra >= 1) total += extra;
  }
  return total;
}

int64_t TimeEntry::workedAt(int64_t momentMs) const {
  // A stopped entry with a stored duration returns that duration as it stands, without working it
  // out from its instants.
  if (stoppedAt && durationSeconds) return *durationSeconds;
  // The end is the stop time, else the pause start, else momentMs, so a paused timer does not grow
  // while it is paused.
  int64_t end = stoppedAt ? *stoppedAt : pausedAt ? *pausedAt : momentMs;
  // For example, start 0, end 125,500 ms and pausedSeconds 20 give 125 - 20 = 105; a negative
  // result is clamped to 0.
  int64_t worked = wholeSeconds(startedAt, end) - pausedSeconds;
  return worked < 0 ? 0 : worked;
}

std::string formatStopwatch(int64_t seconds) {
  // Negative input shows as zero.
  if (seconds < 0) seconds = 0;
  char buf[48];
  // 3725 seconds gives h 1, m 2, s 5, printed "1:02:05"; 65 seconds has no hours and prints
  // "1:05".
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  }
  return buf;
}

}  // namespace tamlo::models
