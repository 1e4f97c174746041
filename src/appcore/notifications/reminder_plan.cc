/*
 * Planning helpers built on GLib's date-time and UTF-8 functions, with no notification layer
 * involved. DateTimeRef releases each GDateTime when its scope ends, including on the continue
 * paths of overdueDays.
 */
#include "notifications/reminder_plan.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace tamlo::reminders {
namespace {

struct DateTimeRef {
  GDateTime* value;
  ~DateTimeRef() {
    if (value) g_date_time_unref(value);
  }
};

// The division drops the milliseconds; localDateTime formats them from ms itself.
GDateTime* localAt(int64_t ms) {
  GDateTime* utc = g_date_time_new_from_unix_utc(ms / 1000);
  GDateTime* local = g_date_time_to_local(utc);
  g_date_time_unref(utc);
  return local;
}

int64_t toMs(GDateTime* moment) {
  return g_date_time_to_unix(moment) * 1000 + g_date_time_get_microsecond(moment) / 1000;
}

}  // namespace

std::vector<DueTask> collectDueTasks(const TodoNode& root) {
  struct Step {
    TodoNodePtr node;
    std::string path;
  };
  std::vector<DueTask> out;
  std::vector<Step> stack;
  // Reverse order makes the first child pop first, so the walk follows child order; null children
  // are skipped.
  auto pushChildren = [&stack](const TodoNode& parent, const std::string& path) {
    for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it) {
      if (*it) stack.push_back({*it, path});
    }
  };
  pushChildren(root, "");
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    const TodoNode& node = *step.node;
    std::string path = step.path;
    if (node.isList) {
      // A list extends the path its descendants get, e.g. "Home" under "Work" gives "Work › Home";
      // a list is never collected itself.
      path = path.empty() ? node.text : path + " › " + node.text;
    } else if (node.dueAt) {
      out.push_back({step.node, path});
    }
    pushChildren(node, path);
  }
  return out;
}

int64_t notifId(std::string_view text) {
  // FNV-1a: stable across runs and builds, unlike std::hash.
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Clearing the top bit keeps the id non-negative and below 2^31.
  return static_cast<int64_t>(hash & 0x7fffffffu);
}

std::string reminderTitle(std::string_view text) {
  const std::string whole(text);
  // Counted in UTF-8 characters, not bytes: a 61-character text keeps 57 plus the ellipsis.
  if (g_utf8_strlen(whole.c_str(), -1) <= 60) return whole;
  const char* cut = g_utf8_offset_to_pointer(whole.c_str(), 57);
  return whole.substr(0, cut - whole.c_str()) + "…";
}

std::vector<OverdueDay> overdueDays(const std::vector<DueTask>& tasks, int64_t nowMs, int minuteOfDay) {
  std::vector<OverdueDay> days;
  DateTimeRef now{localAt(nowMs)};
  for (int offset = 0; offset < 7; ++offset) {
    // Calendar days, not 24-hour steps: a day with a clock change still
    // gets its reminder at the set local time.
    DateTimeRef day{g_date_time_add_days(now.value, offset)};
    DateTimeRef at{g_date_time_new_local(g_date_time_get_year(day.value), g_date_time_get_month(day.value),
                                         g_date_time_get_day_of_month(day.value), minuteOfDay / 60,
                                         minuteOfDay % 60, 0)};
    // A moment GLib cannot build comes back null and that day is skipped.
    if (!at.value) continue;
    const int64_t atMs = toMs(at.value);
    // Today's moment at or before now gets no reminder.
    if (atMs <= nowMs) continue;
    int64_t count = 0;
    for (const DueTask& task : tasks) {
      // Tasks are measured against that day's moment, not now: one due at 08:00 tomorrow counts
      // for tomorrow's 09:00 reminder.
      if (!task.node->isDone && *task.node->dueAt < atMs) ++count;
    }
    if (count > 0) days.push_back({atMs, count});
  }
  return days;
}

std::string localDateTime(int64_t ms) {
  DateTimeRef local{localAt(ms)};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", g_date_time_get_year(local.value),
                g_date_time_get_month(local.value), g_date_time_get_day_of_month(local.value),
                g_date_time_get_hour(local.value), g_date_time_get_minute(local.value),
                g_date_time_get_second(local.value), static_cast<int>(((ms % 1000) + 1000) % 1000));
  return text;
}

}  // namespace tamlo::reminders
