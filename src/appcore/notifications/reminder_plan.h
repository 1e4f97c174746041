// What the reminder planning works out before it asks the layer: the due
// tasks of a tree with their list paths, the notification ids, the reminder
// title and the days of the overdue reminder. Plain data, tested headless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo::reminders {

struct DueTask {
  TodoNodePtr node;
  std::string path;  // list texts joined by " › "; the root is not part of it
};

// Every task (not list) with a due time, in walk order, sub-tasks included.
// Walks with its own stack: a deep tree cannot overflow the call stack.
std::vector<DueTask> collectDueTasks(const TodoNode& root);

// A non-negative id below 2^31 that a text always gives.
int64_t notifId(std::string_view text);

// The task text, or its first 57 characters and "…" when longer than 60.
std::string reminderTitle(std::string_view text);

struct OverdueDay {
  int64_t atMs = 0;  // the reminder moment
  int64_t count = 0;
};

// For the seven calendar days from today in the local zone: the moment at
// minuteOfDay, when it lies after nowMs and undone tasks are due before it.
std::vector<OverdueDay> overdueDays(const std::vector<DueTask>& tasks, int64_t nowMs, int minuteOfDay);

// A moment as local date and time ("2026-03-29 09:00:00.000").
std::string localDateTime(int64_t ms);

}  // namespace tamlo::reminders
