/*
 * Maps between a stored Recurrence and the repeat picker's editable state, and writes the choice
 * back to a node. The constructor recognises a preset by comparing the rule without its options
 * against each preset built from the anchor. If nothing matches, it unpacks frequency, interval,
 * weekdays and month mode. baseRule rebuilds the rule from either the preset or those fields, and
 * rule() puts the options back. applyRecurrence stores the encoded rule and realigns dueAt to it.
 */
#include "pickers/recurrence_choice.h"

#include <algorithm>

namespace tamlo::pickers {

int anchorNth(const LocalDateTime& anchor) {
  // Which occurrence of its weekday the anchor is. Days 1–7 give 1 and day 15 gives 3. Days 29–31
  // would give 5 and become −1.
  const int n = (anchor.day() - 1) / 7 + 1;
  return n >= 5 ? -1 : n;
}

namespace {

const Recurrence& workdaysRule() {
  static const Recurrence rule(RecurFreq::weekly, 1, {1, 2, 3, 4, 5});
  return rule;
}

// The checks run in order and the first match wins. A rule that matches none of them is custom.
RecurPreset presetOf(const Recurrence& plain, const LocalDateTime& anchor) {
  if (plain == Recurrence(RecurFreq::daily)) return RecurPreset::daily;
  if (plain == workdaysRule()) return RecurPreset::workdays;
  if (plain == Recurrence::weeklyOn(anchor)) return RecurPreset::weekly;
  if (plain == Recurrence::monthlyOn(anchor)) return RecurPreset::monthly;
  if (plain == Recurrence::yearlyOn(anchor)) return RecurPreset::yearly;
  return RecurPreset::custom;
}

}  // namespace

RecurrenceChoice::RecurrenceChoice(const std::optional<Recurrence>& initial, const LocalDateTime& anchor)
    : anchor_(anchor), weekdays_{anchor.weekday()} {
  if (!initial) return;
  fromCompletion = initial->fromCompletion();
  resetAssignee = initial->resetAssignee();
  // The rule is reduced to the form rule() produces with fromCompletion false and no
  // resetAssignee, so those options don't stop a preset from being recognised.
  preset = presetOf(initial->copyWith(false, std::nullopt, true), anchor);
  if (preset != RecurPreset::custom) return;
  freq = initial->freq();
  interval_ = initial->interval();
  // An empty weekday set keeps the anchor's weekday as the default.
  if (!initial->weekdays().empty()) weekdays_ = initial->weekdays();
  if (initial->nthWeekday())
    monthMode = MonthMode::nth;
  else if (initial->monthDay() == -1)
    monthMode = MonthMode::last;
}

void RecurrenceChoice::decrease() {
  if (canDecrease()) --interval_;
}

void RecurrenceChoice::increase() {
  if (canIncrease()) ++interval_;
}

// Weekdays outside 1..7 are ignored. The last remaining weekday can't be removed, so toggling
// never empties the set.
void RecurrenceChoice::toggleWeekday(int weekday) {
  if (weekday < 1 || weekday > 7) return;
  if (!weekdays_.contains(weekday)) {
    weekdays_.insert(weekday);
  } else if (weekdays_.size() >= 2) {
    weekdays_.erase(weekday);
  }
}

std::optional<Recurrence> RecurrenceChoice::baseRule() const {
  switch (preset) {
    case RecurPreset::none:
      return std::nullopt;
    case RecurPreset::daily:
      return Recurrence(RecurFreq::daily);
    case RecurPreset::workdays:
      return workdaysRule();
    case RecurPreset::weekly:
      return Recurrence::weeklyOn(anchor_);
    case RecurPreset::monthly:
      return Recurrence::monthlyOn(anchor_);
    case RecurPreset::yearly:
      return Recurrence::yearlyOn(anchor_);
    case RecurPreset::custom:
      break;
  }
  // Only custom reaches this point, and the rule is built from the stored frequency, interval and
  // mode, with the day values taken from the anchor.
  switch (freq) {
    case RecurFreq::daily:
      return Recurrence(RecurFreq::daily, interval_);
    case RecurFreq::weekly:
      return Recurrence(RecurFreq::weekly, interval_,
                        weekdays_.empty() ? std::set<int>{anchor_.weekday()} : weekdays_);
    case RecurFreq::monthly:
      if (monthMode == MonthMode::nth)
        return Recurrence(RecurFreq::monthly, interval_, {}, std::nullopt,
                          NthWeekday{anchorNth(anchor_), anchor_.weekday()});
      return Recurrence(RecurFreq::monthly, interval_, {}, monthMode == MonthMode::last ? -1 : anchor_.day());
    case RecurFreq::yearly:
      return Recurrence(RecurFreq::yearly, interval_, {}, anchor_.day(), std::nullopt, anchor_.month());
  }
  return std::nullopt;
}

std::optional<Recurrence> RecurrenceChoice::rule() const {
  auto base = baseRule();
  if (!base) return std::nullopt;
  // The options are applied on top of the base rule. The third argument is true exactly when no
  // resetAssignee choice was made.
  return base->copyWith(fromCompletion, resetAssignee, !resetAssignee.has_value());
}

LocalDateTime recurrenceAnchorFor(const TodoNode& node, int64_t nowMs) {
  return LocalDateTime::fromEpochMs(node.dueAt ? *node.dueAt : defaultRecurrenceAnchor(nowMs));
}

bool applyRecurrence(TodoNode& node, const std::optional<Recurrence>& rule, const LocalDateTime& anchor) {
  std::optional<std::string> text;
  if (rule) text = rule->encode();
  // Comparing the encoded text makes an unchanged rule a no-op that returns false.
  if (text == node.recurrence) return false;
  node.recurrence = text;
  // dueAt is realigned only when a rule is set. Clearing the rule leaves dueAt as it was.
  if (rule) node.dueAt = alignToRule(*rule, anchor).epochMs();
  return true;
}

int64_t defaultRecurrenceAnchor(int64_t nowMs) {
  const auto now = LocalDateTime::fromEpochMs(nowMs);
  const auto today = LocalDateTime::of(now.year(), now.month(), now.day(), 9);
  // Returns 9:00 today if that is still ahead, otherwise 9:00 tomorrow. At 8:30 it gives today's
  // 9:00, and at 10:00 it gives tomorrow's.
  if (today.epochMs() > nowMs) return today.epochMs();
  return LocalDateTime::of(now.year(), now.month(), now.day() + 1, 9).epochMs();
}

}  // namespace tamlo::pickers
