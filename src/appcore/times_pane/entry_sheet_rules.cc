#include "times_pane/entry_sheet_rules.h"

#include <algorithm>

#include "tree/todo_tree_ops.h"

namespace tamlo::times_pane {

namespace {

void walk(const TodoNode& node, std::vector<const TodoNode*>& path, std::vector<TaskOption>& out) {
  for (const auto& child : node.children) {
    if (!child) continue;
    if (child->isList) {
      path.push_back(child.get());
      walk(*child, path, out);
      path.pop_back();
      continue;
    }
    TaskOption o;
    o.id = child->id;
    o.title = child->text;
    o.isDone = child->isDone;
    std::vector<std::optional<bool>> values{child->billable};
    for (auto it = path.rbegin(); it != path.rend(); ++it) values.push_back((*it)->billable);
    o.billable = resolveBillable(std::span<const std::optional<bool>>(values));
    if (!path.empty()) {
      std::string names;
      std::vector<std::string> ids;
      for (const TodoNode* list : path) {
        if (!names.empty()) names += " \u203A ";
        names += list->text;
        ids.push_back(list->id);
      }
      o.context = {path.back()->id, path.back()->text, path.front()->id, path.front()->text, names, ids};
    }
    out.push_back(std::move(o));
  }
}

std::string lower(std::string s) {
  // ASCII folding is enough for ASCII; other letters go through unchanged
  // (bytes of UTF-8 sequences are never in A..Z).
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
}

}  // namespace

std::vector<TaskOption> collectTasks(const TodoNode& root) {
  std::vector<TaskOption> out;
  std::vector<const TodoNode*> path;
  walk(root, path, out);
  return out;
}

TaskOption optionFromEntry(const models::TimeEntry& e) {
  TaskOption o;
  o.id = e.taskId;
  o.title = e.taskName;
  o.context = e.listContext();
  return o;
}

std::vector<const TaskOption*> matchingOptions(const std::vector<TaskOption>& options,
                                               const std::string& query, bool showDone) {
  const std::string q = lower(trim(query));
  std::vector<const TaskOption*> out;
  for (const auto& o : options) {
    if (out.size() >= 25) break;
    if (o.isDone && !showDone) continue;
    if (!q.empty() && lower(o.title).find(q) == std::string::npos &&
        lower(o.context.listHierarchy.value_or("")).find(q) == std::string::npos)
      continue;
    out.push_back(&o);
  }
  return out;
}

EntrySpan addModeSpan(std::optional<Day> day, int64_t nowMs, const LocalZone& zone) {
  const LocalTime now = zone.toLocal(nowMs);
  if (!day || *day == now.day) {
    LocalTime start = now;
    start.hour = std::max(0, now.hour - 1);
    start.second = 0;
    return {zone.toEpochMs(start), nowMs};
  }
  return {zone.toEpochMs({*day, 9, 0, 0}), zone.toEpochMs({*day, 10, 0, 0})};
}

EntrySpan pickDate(const EntrySpan& s, const Day& day, const LocalZone& zone) {
  LocalTime start = zone.toLocal(s.start);
  LocalTime end = zone.toLocal(s.end);
  start.day = day;
  end.day = day;
  EntrySpan out{zone.toEpochMs(start), zone.toEpochMs(end)};
  if (out.end < out.start) {
    end.day = addDays(day, 1);
    out.end = zone.toEpochMs(end);
  }
  return out;
}

EntrySpan pickStartTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone) {
  const LocalTime start = zone.toLocal(s.start);
  EntrySpan out{zone.toEpochMs({start.day, hour, minute, 0}), s.end};
  if (out.end < out.start) out.end = out.start + 3600 * 1000;
  return out;
}

EntrySpan pickEndTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone) {
  const Day startDay = zone.dayOf(s.start);
  EntrySpan out{s.start, zone.toEpochMs({startDay, hour, minute, 0})};
  if (out.end < out.start) out.end = zone.toEpochMs({addDays(startDay, 1), hour, minute, 0});
  return out;
}

int64_t editedDuration(const models::TimeEntry& e, const EntrySpan& s) {
  if (e.durationSeconds && e.stoppedAt && s.start == e.startedAt && s.end == *e.stoppedAt)
    return *e.durationSeconds;
  return std::max<int64_t>(0, s.seconds() - e.pausedSeconds);
}

}  // namespace tamlo::times_pane
