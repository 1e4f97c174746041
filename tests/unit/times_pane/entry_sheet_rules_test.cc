#include "times_pane/entry_sheet_rules.h"

#include <gtest/gtest.h>

namespace tamlo::times_pane {
namespace {

const LocalZone& berlin() {
  static const LocalZone zone("Europe/Berlin");
  return zone;
}

int64_t at(Day d, int h, int m = 0, int s = 0) {
  return berlin().toEpochMs({d, h, m, s});
}

TodoNodePtr node(std::string id, std::string text, bool isList, std::vector<TodoNodePtr> children = {},
                 std::optional<bool> billable = std::nullopt, bool done = false) {
  return std::make_shared<TodoNode>(
      id, text, isList,
      TodoNodeFields{.isDone = done, .billable = billable, .children = std::move(children)});
}

// Tasks through lists only, in order, with their list path; a list's
// billable value reaches its tasks unless the task sets its own.
TEST(TimesEntrySheet, TaskOptionsWalkListsOnly) {
  auto root = node("root", "", true,
                   {node("top", "Top task", false, {node("sub", "Nested", false)}),
                    node("work", "Work", true,
                         {node("clients", "Clients", true,
                               {node("t1", "Report", false), node("t2", "Unpaid", false, {}, false)}),
                          node("t3", "Done one", false, {}, std::nullopt, true)},
                         true)});
  const auto options = collectTasks(*root);
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].id, "top");
  EXPECT_FALSE(options[0].context.listHierarchy);
  EXPECT_EQ(options[1].context.listHierarchy, "Work \u203A Clients");
  EXPECT_EQ(options[1].context.listId, "clients");
  EXPECT_EQ(options[1].context.rootListName, "Work");
  EXPECT_EQ(options[1].context.listHierarchyIds, (std::vector<std::string>{"work", "clients"}));
  EXPECT_TRUE(options[1].billable);
  EXPECT_FALSE(options[2].billable);

  EXPECT_TRUE(matchingOptions(options, "done", false).empty());
  ASSERT_EQ(matchingOptions(options, " DONE ", true).size(), 1u);
  EXPECT_EQ(matchingOptions(options, "clients", false).size(), 2u);

  std::vector<TaskOption> many(40, options[1]);
  EXPECT_EQ(matchingOptions(many, "work", false).size(), 25u);
}

TEST(TimesEntrySheet, StartingSpans) {
  const int64_t now = at({2024, 3, 5}, 14, 35, 20);
  EXPECT_EQ(addModeSpan(std::nullopt, now, berlin()).start, at({2024, 3, 5}, 13, 35));
  EXPECT_EQ(addModeSpan(std::nullopt, now, berlin()).end, now);
  EXPECT_EQ(addModeSpan(std::nullopt, at({2024, 3, 5}, 0, 20, 30), berlin()).seconds(), 30);
  const EntrySpan other = addModeSpan(Day{2024, 3, 3}, now, berlin());
  EXPECT_EQ(other.start, at({2024, 3, 3}, 9));
  EXPECT_EQ(other.end, at({2024, 3, 3}, 10));
}

// An end picked before the start is on the next day: 22:00 to 01:00 is three
// hours; on the night the clocks go back 22:00 to 04:00 is seven (the next
// calendar day, not 24 hours on).
TEST(TimesEntrySheet, PickersKeepTheEndAfterTheStart) {
  const EntrySpan night = pickEndTime({at({2024, 3, 5}, 22), at({2024, 3, 5}, 23)}, 1, 0, berlin());
  EXPECT_EQ(night.end, at({2024, 3, 6}, 1));
  EXPECT_EQ(night.seconds(), 3 * 3600);
  const EntrySpan autumn = pickEndTime({at({2024, 10, 26}, 22), at({2024, 10, 26}, 23)}, 4, 0, berlin());
  EXPECT_EQ(autumn.end, at({2024, 10, 27}, 4));
  EXPECT_EQ(autumn.seconds(), 7 * 3600);

  const EntrySpan later = pickStartTime({at({2024, 3, 5}, 13), at({2024, 3, 5}, 14)}, 15, 0, berlin());
  EXPECT_EQ(later.start, at({2024, 3, 5}, 15));
  EXPECT_EQ(later.end, at({2024, 3, 5}, 16));

  const EntrySpan moved = pickDate({at({2024, 3, 5}, 22), at({2024, 3, 6}, 1)}, {2024, 3, 9}, berlin());
  EXPECT_EQ(moved.start, at({2024, 3, 9}, 22));
  EXPECT_EQ(moved.end, at({2024, 3, 10}, 1));
  EXPECT_FALSE(canSave(true, {at({2024, 3, 5}, 10), at({2024, 3, 5}, 10)}, false));
  EXPECT_FALSE(canSave(false, night, false));
  EXPECT_TRUE(canSave(true, night, false));
}

TEST(TimesEntrySheet, BillableFollowsTheTaskUntilTouched) {
  BillableSwitch s;
  TaskOption paid;
  paid.billable = true;
  s.chooseTask(paid);
  EXPECT_TRUE(s.value);
  s.set(false);
  s.chooseTask(paid);
  EXPECT_FALSE(s.value);
}

// Editing only the comment of an entry paused for ten minutes keeps the
// stored worked time; a changed span still has the pause deducted.
TEST(TimesEntrySheet, EditKeepsWorkedTimeAndPauses) {
  models::TimeEntry e;
  e.startedAt = at({2024, 3, 5}, 9);
  e.stoppedAt = at({2024, 3, 5}, 10);
  e.pausedSeconds = 600;
  e.durationSeconds = 3000;
  EXPECT_EQ(editedDuration(e, {e.startedAt, *e.stoppedAt}), 3000);
  EXPECT_EQ(editedDuration(e, {e.startedAt, at({2024, 3, 5}, 11)}), 7200 - 600);
  e.durationSeconds.reset();
  EXPECT_EQ(editedDuration(e, {e.startedAt, *e.stoppedAt}), 3000);
}

}  // namespace
}  // namespace tamlo::times_pane
