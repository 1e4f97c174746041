// The recurrence sheet's decisions without widgets: which preset a stored
// rule opens on, the custom editor's limits, the rule the sheet stands for,
// and how a chosen rule is written into a task.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "tree/recurrence.h"
#include "tree/todo_node.h"

namespace tamlo::pickers {

enum class RecurPreset { none, daily, workdays, weekly, monthly, yearly, custom };
enum class MonthMode { day, nth, last };

// The sheet's answer: rule none means "does not repeat". A dismissed sheet
// gives no pick at all.
struct RecurrencePick {
  std::optional<Recurrence> rule;
};

// The anchor's week of the month: 1..4, or -1 (last) for days 29 to 31.
int anchorNth(const LocalDateTime& anchor);

class RecurrenceChoice {
 public:
  static constexpr int kMinInterval = 1;
  static constexpr int kMaxInterval = 99;

  RecurrenceChoice(const std::optional<Recurrence>& initial, const LocalDateTime& anchor);

  const LocalDateTime& anchor() const { return anchor_; }
  RecurPreset preset = RecurPreset::none;
  RecurFreq freq = RecurFreq::weekly;
  MonthMode monthMode = MonthMode::day;
  bool fromCompletion = false;
  std::optional<bool> resetAssignee;

  int interval() const { return interval_; }
  bool canDecrease() const { return interval_ > kMinInterval; }
  bool canIncrease() const { return interval_ < kMaxInterval; }
  void decrease();
  void increase();

  const std::set<int>& weekdays() const { return weekdays_; }
  // Adds a day, or removes it while another stays selected.
  void toggleWeekday(int weekday);

  // The rule the sheet stands for; none for the preset none.
  std::optional<Recurrence> rule() const;

 private:
  std::optional<Recurrence> baseRule() const;
  LocalDateTime anchor_;
  int interval_ = 1;
  std::set<int> weekdays_;
};

// The task's due time, else 09:00 today while that lies ahead, else 09:00
// the next calendar day.
LocalDateTime recurrenceAnchorFor(const TodoNode& node, int64_t nowMs);

// Stores the rule's text; a new rule also moves the due time onto the rule's
// first date at or after the anchor. False (and nothing changed) when the
// text is the stored one.
bool applyRecurrence(TodoNode& node, const std::optional<Recurrence>& rule, const LocalDateTime& anchor);

// 09:00 today while that lies ahead, else 09:00 tomorrow.
int64_t defaultRecurrenceAnchor(int64_t nowMs);

}  // namespace tamlo::pickers
