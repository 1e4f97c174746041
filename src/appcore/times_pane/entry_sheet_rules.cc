#include "times_pane/entry_sheet_rules.h"

#include <algorithm>

#include "tree/todo_tree_ops.h"
#include "widgets/rules/search_fold.h"

namespace tamlo::times_pane {

namespace {

// Recurses only into lists. A non-list child becomes an option, and its own children are never
// visited. path is pushed before each recursion and popped after it, so it always holds the lists
// from the top down to the current one.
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
    // The task's own value comes first, then the lists from nearest to outermost. For example, a
    // task with no setting inside Work › Client gives {task, Client, Work}.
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
      // The context holds the nearest list, the outermost list, the names joined with " › " from
      // the top down, and the list ids in the same order.
      o.context = {path.back()->id, path.back()->text, path.front()->id, path.front()->text, names, ids};
    }
    out.push_back(std::move(o));
  }
}

// Clock times to the minute: the seconds a timer's start carries must not make
// an end picked at the start's own minute look earlier and jump a day ahead.
bool clockBefore(const LocalTime& a, const LocalTime& b) {
  return a.hour * 60 + a.minute < b.hour * 60 + b.minute;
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
  const SearchQuery q(query);
  std::vector<const TaskOption*> out;
  for (const auto& o : options) {
    // The cap counts options kept after the done and query filters, so scanning stops at the 25th
    // match.
    if (out.size() >= 25) break;
    if (o.isDone && !showDone) continue;
    // An option with no list context is matched against an empty path, which leaves only its title
    // to match.
    if (!q.matches(o.title) && !q.matches(o.context.listHierarchy.value_or(""))) continue;
    out.push_back(&o);
  }
  return out;
}

EntrySpan addModeSpan(std::optional<Day> day, int64_t nowMs, const LocalZone& zone) {
  const LocalTime now = zone.toLocal(nowMs);
  if (!day || *day == now.day) {
    LocalTime start = now;
    // The hour clamps at 0 and the seconds are cleared, while the end keeps now's exact
    // milliseconds. At 00:40:15 the span is 00:40:00 to 00:40:15, fifteen seconds.
    start.hour = std::max(0, now.hour - 1);
    start.second = 0;
    return {zone.toEpochMs(start), nowMs};
  }
  return {zone.toEpochMs({*day, 9, 0, 0}), zone.toEpochMs({*day, 10, 0, 0})};
}

EntrySpan pickDate(const EntrySpan& s, const Day& day, const LocalZone& zone) {
  LocalTime start = zone.toLocal(s.start);
  LocalTime end = zone.toLocal(s.end);
  // The next-day decision is read from the old clock times before the day is replaced, so an
  // overnight 22:00 to 01:00 stays overnight on the new day.
  const bool nextDay = clockBefore(end, start);
  start.day = day;
  end.day = nextDay ? addDays(day, 1) : day;
  return {zone.toEpochMs(start), zone.toEpochMs(end)};
}

EntrySpan pickStartTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone) {
  const LocalTime start = zone.toLocal(s.start);
  // The start keeps its day and loses its seconds. Moving a 09:00 to 10:00 span's start to 11:30
  // leaves the end before it, so the end becomes 12:30.
  EntrySpan out{zone.toEpochMs({start.day, hour, minute, 0}), s.end};
  if (out.end < out.start) out.end = out.start + 3600 * 1000;
  return out;
}

EntrySpan pickEndTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone) {
  const LocalTime start = zone.toLocal(s.start);
  const LocalTime end{start.day, hour, minute, 0};
  const Day day = clockBefore(end, start) ? addDays(start.day, 1) : start.day;
  return {s.start, zone.toEpochMs({day, hour, minute, 0})};
}

int endDayOffset(const EntrySpan& s, const LocalZone& zone) {
  // Counts calendar days through dayNumber rather than elapsed time, so 23:30 to 00:10 gives 1.
  return static_cast<int>(dayNumber(zone.dayOf(s.end)) - dayNumber(zone.dayOf(s.start)));
}

SpanNotice spanNotice(const EntrySpan& s, const LocalZone& zone) {
  // Any negative span is refused here too. A same-day 08:00 to 20:00 is exactly 12 h and is called
  // out.
  if (s.seconds() < 1) return SpanNotice::endNotAfterStart;
  if (endDayOffset(s, zone) > 0 || s.seconds() >= kLongSpanSeconds) return SpanNotice::longOrNextDay;
  return SpanNotice::plain;
}

int64_t editedDuration(const models::TimeEntry& e, const EntrySpan& s) {
  // The stored duration is kept only when start and stop match to the millisecond. Otherwise 3600
  // s with 600 paused gives 3000, and pauses larger than the span give 0.
  if (e.durationSeconds && e.stoppedAt && s.start == e.startedAt && s.end == *e.stoppedAt)
    return *e.durationSeconds;
  return std::max<int64_t>(0, s.seconds() - e.pausedSeconds);
}

}  // namespace tamlo::times_pane
