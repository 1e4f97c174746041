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

// The picker's search folds case beyond ASCII, in titles and list paths.
TEST(TimesEntrySheet, SearchFoldsCaseInEveryLanguage) {
  auto root = node("root", "", true,
                   {node("greek", "Αρχεία", true, {node("omega", "Ωmega task", false)}),
                    node("misc", "Misc", true,
                         {node("apfel", "Äpfel kaufen", false), node("uber", "Übersicht", false),
                          node("lodz", "Łódź trip", false), node("caj", "Čaj", false)})});
  const auto options = collectTasks(*root);
  struct Case {
    const char* query;
    const char* expectedId;
  } cases[] = {
      {"ωmega", "omega"}, {"ΩMEGA", "omega"}, {"αρχ", "omega"},  // the list path "Αρχεία"
      {"äpfel", "apfel"}, {"ÄPFEL", "apfel"}, {"übers", "uber"},
      {"łódź", "lodz"},   {"čaj", "caj"},     {" ČAJ ", "caj"},
  };
  for (const auto& c : cases) {
    const auto found = matchingOptions(options, c.query, false);
    ASSERT_EQ(found.size(), 1u) << c.query;
    EXPECT_EQ(found[0]->id, c.expectedId) << c.query;
  }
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

// An end before the start lands on the next day, as the sheet always did, but
// the sheet calls it out; an end at a timer start's own minute (the start has
// seconds) is refused, not stretched to nearly a day.
TEST(TimesEntrySheet, EndTimesAndWhatTheSheetSaysOfThem) {
  const Day d{2024, 3, 5};
  struct Case {
    const char* name;
    EntrySpan span;
    int hour, minute;
    int64_t end;
    SpanNotice notice;
    int laterDays;
  } cases[] = {
      {"same day", {at(d, 14), at(d, 15)}, 15, 30, at(d, 15, 30), SpanNotice::plain, 0},
      {"earlier clock", {at(d, 14), at(d, 15)}, 13, 0, at({2024, 3, 6}, 13), SpanNotice::longOrNextDay, 1},
      {"over midnight", {at(d, 22), at(d, 23)}, 1, 0, at({2024, 3, 6}, 1), SpanNotice::longOrNextDay, 1},
      {"start's own minute",
       {at(d, 14, 0, 37), at(d, 15)},
       14,
       0,
       at(d, 14),
       SpanNotice::endNotAfterStart,
       0},
      {"same minute, manual", {at(d, 14), at(d, 15)}, 14, 0, at(d, 14), SpanNotice::endNotAfterStart, 0},
      {"one minute on", {at(d, 14, 0, 37), at(d, 15)}, 14, 1, at(d, 14, 1), SpanNotice::plain, 0},
      {"long same day", {at(d, 6), at(d, 7)}, 19, 0, at(d, 19), SpanNotice::longOrNextDay, 0},
  };
  for (const auto& c : cases) {
    const EntrySpan out = pickEndTime(c.span, c.hour, c.minute, berlin());
    EXPECT_EQ(out.start, c.span.start) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name;
    EXPECT_EQ(spanNotice(out, berlin()), c.notice) << c.name;
    EXPECT_EQ(endDayOffset(out, berlin()), c.laterDays) << c.name;
    EXPECT_EQ(canSave(true, out, false), c.notice != SpanNotice::endNotAfterStart) << c.name;
  }
  // A new date keeps a short timer entry on one day however its seconds lie.
  const EntrySpan timer = pickDate({at(d, 14, 0, 37), at(d, 14, 0, 50)}, {2024, 3, 9}, berlin());
  EXPECT_EQ(timer.end, at({2024, 3, 9}, 14, 0, 50));
  EXPECT_EQ(timer.seconds(), 13);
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
