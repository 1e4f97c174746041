// The minute check that announces tasks that fell due since the last check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

struct DueTask {
  std::string id;
  std::string title;
};

// Open tasks (not lists, not done; trash not visited) whose due time lies in
// (fromMs, nowMs], depth-first in list order. The window is open at its
// start, so a task due exactly at a check is announced by that check only.
std::vector<DueTask> tasksFallenDue(const TodoNode& root, int64_t fromMs, int64_t nowMs);

struct DueAnnouncement {
  std::string message;
  std::optional<std::string> taskId;  // set when exactly one task fell due
};

}  // namespace tamlo
