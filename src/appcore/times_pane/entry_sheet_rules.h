// The entry sheet's rules: the tasks offered by the picker, the starting
// times, what the date and time pickers do to start and end, the billable
// switch and what an edit writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "times_pane/period.h"
#include "tree/todo_node.h"

namespace tamlo::times_pane {

struct TaskOption {
  std::string id;
  std::string title;
  models::ListContext context;  // none of it at the top level
  bool isDone = false;
  bool billable = false;  // in effect: the task's, else the nearest list's
};

// Tasks of the tree depth-first through lists, in stored order; tasks below
// tasks and the lists themselves are not offered.
std::vector<TaskOption> collectTasks(const TodoNode& root);
// An option for an entry whose task is no longer offered.
TaskOption optionFromEntry(const models::TimeEntry& e);

// The first 25 matches of the trimmed query in title or list path, case
// folded as every search of the app; done tasks only when shown.
std::vector<const TaskOption*> matchingOptions(const std::vector<TaskOption>& options,
                                               const std::string& query, bool showDone);

// Start and end in epoch milliseconds.
struct EntrySpan {
  int64_t start = 0;
  int64_t end = 0;
  // Whole seconds, negative when the end lies before the start.
  int64_t seconds() const { return (end - start) / 1000; }
};

// Today: the last hour up to now (from 00:mm in the first hour); another day: 09:00 to 10:00.
EntrySpan addModeSpan(std::optional<Day> day, int64_t nowMs, const LocalZone& zone);
// Both clock times move to the day; an end whose clock time is before the
// start's moves to the next day.
EntrySpan pickDate(const EntrySpan& s, const Day& day, const LocalZone& zone);
// An end now before the start becomes the start plus one hour.
EntrySpan pickStartTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone);
// On the start's day; a clock time before the start's means the next day
// (22:00 to 01:00 is 3 h). The start's own minute stays on its day: a span
// under a second, which the sheet refuses, never a silent day.
EntrySpan pickEndTime(const EntrySpan& s, int hour, int minute, const LocalZone& zone);

// Calendar days from the start's local day to the end's (the "+1" of "To").
int endDayOffset(const EntrySpan& s, const LocalZone& zone);

// Spans from this long on are called out beside Save like next-day ends.
inline constexpr int64_t kLongSpanSeconds = 12 * 3600;
// What the line under the times says: refused, called out, or the duration.
enum class SpanNotice { plain, endNotAfterStart, longOrNextDay };
SpanNotice spanNotice(const EntrySpan& s, const LocalZone& zone);

// The billable switch: a chosen task sets it until the user has.
struct BillableSwitch {
  bool value = false;
  bool touched = false;
  void chooseTask(const TaskOption& o) {
    if (!touched) value = o.billable;
  }
  void set(bool v) {
    value = v;
    touched = true;
  }
};

// The worked seconds an edit stores: unchanged start and stop keep the stored
// duration, any other span still has the entry's pauses deducted.
int64_t editedDuration(const models::TimeEntry& e, const EntrySpan& s);

// Save is offered with a task and at least one second.
inline bool canSave(bool hasTask, const EntrySpan& s, bool saving) {
  return hasTask && s.seconds() >= 1 && !saving;
}

}  // namespace tamlo::times_pane
