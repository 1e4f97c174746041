// The recurrence sheet's decisions: which preset a stored rule opens on, the
// rule each state stands for, the custom editor's limits, and what applying
// a pick does to a task.
#include "pickers/recurrence_choice.h"

#include <gtest/gtest.h>

namespace tamlo::pickers {
namespace {

LocalDateTime at(int y, int mo, int d, int h = 9, int mi = 0) {
  return LocalDateTime::of(y, mo, d, h, mi);
}

std::optional<Recurrence> parse(const char* text) {
  return Recurrence::tryParse(text);
}

TEST(RecurrenceChoiceTest, StoredRulesOpenOnTheirPreset) {
  const auto tuesday = at(2026, 6, 9);  // a Tuesday, 9th of June
  struct Case {
    std::optional<Recurrence> rule;
    RecurPreset preset;
  };
  const Case cases[] = {
      {std::nullopt, RecurPreset::none},
      {parse("FREQ=DAILY"), RecurPreset::daily},
      {Recurrence(RecurFreq::weekly, 1, {1, 2, 3, 4, 5}), RecurPreset::workdays},
      {Recurrence::weeklyOn(tuesday), RecurPreset::weekly},
      {Recurrence::monthlyOn(tuesday), RecurPreset::monthly},
      {Recurrence::yearlyOn(tuesday), RecurPreset::yearly},
      {Recurrence::weeklyOn(at(2026, 6, 8)), RecurPreset::custom},  // Monday, anchor Tuesday
      {Recurrence(RecurFreq::daily, 3), RecurPreset::custom},
  };
  for (const auto& c : cases) {
    RecurrenceChoice choice(c.rule, tuesday);
    EXPECT_EQ(choice.preset, c.preset) << (c.rule ? c.rule->encode() : "none");
    // Opening and applying unchanged gives the stored rule back.
    EXPECT_EQ(choice.rule(), c.rule) << (c.rule ? c.rule->encode() : "none");
  }
}

TEST(RecurrenceChoiceTest, CustomStateComesFromTheStoredRule) {
  const auto tuesday = at(2026, 6, 9);
  RecurrenceChoice monday(Recurrence::weeklyOn(at(2026, 6, 8)), tuesday);
  EXPECT_EQ(monday.weekdays(), std::set<int>{1});

  const auto daily = Recurrence(RecurFreq::daily).copyWith(true, false);
  RecurrenceChoice fromCompletion(daily, tuesday);
  EXPECT_EQ(fromCompletion.preset, RecurPreset::daily);
  EXPECT_TRUE(fromCompletion.fromCompletion);
  EXPECT_EQ(fromCompletion.resetAssignee, false);
  EXPECT_EQ(fromCompletion.rule(), daily);

  RecurrenceChoice nth(Recurrence(RecurFreq::monthly, 2, {}, std::nullopt, NthWeekday{2, 2}), tuesday);
  EXPECT_EQ(nth.monthMode, MonthMode::nth);
  EXPECT_EQ(nth.interval(), 2);
  RecurrenceChoice last(Recurrence(RecurFreq::monthly, 1, {}, -1), tuesday);
  EXPECT_EQ(last.monthMode, MonthMode::last);
  EXPECT_EQ(last.rule()->monthDay(), -1);
}

TEST(RecurrenceChoiceTest, CustomRulesTakeTheAnchorsDay) {
  // The 30th lies in no "n-th" week: the weekday rule says "last".
  const auto thirtieth = at(2026, 6, 30);  // a Tuesday
  RecurrenceChoice c(std::nullopt, thirtieth);
  c.preset = RecurPreset::custom;
  c.freq = RecurFreq::monthly;
  c.monthMode = MonthMode::nth;
  EXPECT_EQ(c.rule()->nthWeekday(), (NthWeekday{-1, 2}));
  EXPECT_EQ(anchorNth(at(2026, 6, 28)), 4);
  EXPECT_EQ(anchorNth(at(2026, 6, 1)), 1);

  // A stored yearly rule on another date is rewritten to the anchor's.
  RecurrenceChoice yearly(Recurrence(RecurFreq::yearly, 2, {}, 5, std::nullopt, 3), thirtieth);
  ASSERT_EQ(yearly.preset, RecurPreset::custom);
  EXPECT_EQ(yearly.rule()->month(), 6);
  EXPECT_EQ(yearly.rule()->monthDay(), 30);
}

TEST(RecurrenceChoiceTest, IntervalAndWeekdayLimits) {
  RecurrenceChoice c(std::nullopt, at(2026, 6, 9));
  EXPECT_FALSE(c.canDecrease());
  c.decrease();
  EXPECT_EQ(c.interval(), 1);
  for (int i = 0; i < 120; ++i) c.increase();
  EXPECT_EQ(c.interval(), 99);
  EXPECT_FALSE(c.canIncrease());
  EXPECT_TRUE(c.canDecrease());

  c.toggleWeekday(2);  // the only day: stays
  EXPECT_EQ(c.weekdays(), std::set<int>{2});
  c.toggleWeekday(5);
  c.toggleWeekday(2);
  EXPECT_EQ(c.weekdays(), std::set<int>{5});
  c.toggleWeekday(9);  // no such day
  EXPECT_EQ(c.weekdays(), std::set<int>{5});

  c.preset = RecurPreset::custom;
  c.resetAssignee = true;
  EXPECT_EQ(c.rule()->resetAssignee(), true);
  c.resetAssignee.reset();
  EXPECT_FALSE(c.rule()->resetAssignee().has_value());
}

TEST(RecurrenceChoiceTest, ApplyingWritesTheRuleAndAlignsTheDueTime) {
  const auto anchor = at(2026, 6, 9);  // Tuesday 09:00
  auto task = TodoNode::make("t", "Task", false);
  const auto friday = Recurrence(RecurFreq::weekly, 1, {5});
  ASSERT_TRUE(applyRecurrence(*task, friday, anchor));
  EXPECT_EQ(task->recurrence, friday.encode());
  EXPECT_EQ(task->dueAt, at(2026, 6, 12).epochMs());

  task->dueAt = at(2026, 7, 1).epochMs();
  EXPECT_FALSE(applyRecurrence(*task, friday, anchor));  // same text: nothing, not even the due time
  EXPECT_EQ(task->dueAt, at(2026, 7, 1).epochMs());

  EXPECT_TRUE(applyRecurrence(*task, std::nullopt, anchor));  // removing keeps the due time
  EXPECT_FALSE(task->recurrence);
  EXPECT_EQ(task->dueAt, at(2026, 7, 1).epochMs());
  EXPECT_FALSE(applyRecurrence(*task, std::nullopt, anchor));
}

TEST(RecurrenceChoiceTest, AnchorIsTheDueTimeElseNineOClock) {
  auto task = TodoNode::make("t", "Task", false);
  EXPECT_EQ(recurrenceAnchorFor(*task, at(2026, 6, 9, 8, 59).epochMs()), at(2026, 6, 9));
  EXPECT_EQ(recurrenceAnchorFor(*task, at(2026, 6, 9, 9, 0).epochMs()), at(2026, 6, 10));
  task->dueAt = at(2026, 8, 1, 14, 30).epochMs();
  EXPECT_EQ(recurrenceAnchorFor(*task, at(2026, 6, 9).epochMs()), at(2026, 8, 1, 14, 30));
}

}  // namespace
}  // namespace tamlo::pickers
