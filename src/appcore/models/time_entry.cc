#include "models/time_entry.h"

#include <cstdio>

#include "models/iso_time.h"
#include "platform/clock.h"
#include "platform/map_read.h"

namespace tamlo::models {
namespace {

using OJson = nlohmann::ordered_json;

// Whole seconds between two instants, cut toward zero.
int64_t wholeSeconds(int64_t fromMs, int64_t toMs) {
  return (toMs - fromMs) / 1000;
}

template <class V>
void putIf(OJson& m, const char* key, const std::optional<V>& v) {
  if (v) m[key] = *v;
}

void putListFields(OJson& m, const TimeEntry& e) {
  putIf(m, "list_id", e.listId);
  putIf(m, "list_name", e.listName);
  putIf(m, "root_list_id", e.rootListId);
  putIf(m, "root_list_name", e.rootListName);
  putIf(m, "list_hierarchy", e.listHierarchy);
  putIf(m, "list_hierarchy_ids", e.listHierarchyIds);
}

OJson object(size_t keys) {
  OJson m = OJson::object();
  m.get_ref<OJson::object_t&>().reserve(keys);
  return m;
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

TimeEntry TimeEntry::fromMap(const nlohmann::json& row) {
  requireMap(row, "a time entry row");
  TimeEntry e;
  e.id = requireString(row, "id");
  e.userId = requireString(row, "user_id");
  e.taskId = requireString(row, "task_id");
  e.taskName = requireString(row, "task_name");
  e.listId = optString(row, "list_id");
  e.listName = optString(row, "list_name");
  e.rootListId = optString(row, "root_list_id");
  e.rootListName = optString(row, "root_list_name");
  e.listHierarchy = optString(row, "list_hierarchy");
  e.listHierarchyIds = optStringList(row, "list_hierarchy_ids");
  e.startedAt = requireIsoTime(row, "started_at");
  e.stoppedAt = optIsoTime(row, "stopped_at");
  e.pausedAt = optIsoTime(row, "paused_at");
  e.pausedSeconds = optInt(row, "paused_seconds").value_or(0);
  e.durationSeconds = optInt(row, "duration_seconds");
  e.comment = optString(row, "comment");
  e.ownerTeamId = optString(row, "owner_team_id");
  e.billable = optBool(row, "billable");
  return e;
}

nlohmann::ordered_json TimeEntry::toMap() const {
  OJson m = object(18);
  m["id"] = id;
  m["user_id"] = userId;
  m["task_id"] = taskId;
  m["task_name"] = taskName;
  putListFields(m, *this);
  m["started_at"] = formatIsoTimeUtc(startedAt);
  if (stoppedAt) m["stopped_at"] = formatIsoTimeUtc(*stoppedAt);
  if (pausedAt) m["paused_at"] = formatIsoTimeUtc(*pausedAt);
  if (pausedSeconds != 0) m["paused_seconds"] = pausedSeconds;
  putIf(m, "duration_seconds", durationSeconds);
  putIf(m, "comment", comment);
  putIf(m, "owner_team_id", ownerTeamId);
  putIf(m, "billable", billable);
  return m;
}

nlohmann::ordered_json TimeEntry::toInsertMap() const {
  OJson m = object(11);
  m["user_id"] = userId;
  m["task_id"] = taskId;
  m["task_name"] = taskName;
  putListFields(m, *this);
  m["started_at"] = formatIsoTimeUtc(startedAt);
  if (comment && !comment->empty()) m["comment"] = *comment;
  putIf(m, "billable", billable);
  return m;
}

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

int64_t TimeEntry::pausedSecondsAt(int64_t momentMs) const {
  int64_t total = pausedSeconds;
  if (isPaused()) {
    int64_t extra = wholeSeconds(*pausedAt, momentMs);
    if (extra >= 1) total += extra;
  }
  return total;
}

int64_t TimeEntry::workedAt(int64_t momentMs) const {
  if (stoppedAt && durationSeconds) return *durationSeconds;
  int64_t end = stoppedAt ? *stoppedAt : pausedAt ? *pausedAt : momentMs;
  int64_t worked = wholeSeconds(startedAt, end) - pausedSeconds;
  return worked < 0 ? 0 : worked;
}

std::string formatStopwatch(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[48];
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
