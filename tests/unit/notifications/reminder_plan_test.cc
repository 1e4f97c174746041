// The reminder plan: due tasks with their list paths, ids, titles and the
// overdue days in the local zone across a clock change.
#include "notifications/reminder_plan.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tamlo::reminders {
namespace {

// Builds a wall-clock time in the local zone and returns it as Unix milliseconds: GLib's seconds
// times 1000.
int64_t localMs(int y, int mo, int d, int h, int mi) {
  GDateTime* at = g_date_time_new_local(y, mo, d, h, mi, 0);
  const int64_t ms = g_date_time_to_unix(at) * 1000;
  g_date_time_unref(at);
  return ms;
}

TEST(ReminderPlanTest, DueTasksCarryTheirListPathSubTasksIncluded) {
  auto root = TodoNode::make("root", "", false);
  auto work = TodoNode::make("L1", "Work", true);
  auto client = TodoNode::make("L2", "Client", true);
  auto parent = TodoNode::make("T1", "Report", false, {.dueAt = 5});
  auto sub = TodoNode::make("T2", "Figures", false, {.dueAt = 6});
  auto loose = TodoNode::make("T3", "Call", false, {.dueAt = 7});
  auto undated = TodoNode::make("T4", "Someday", false);
  parent->children = {sub};
  client->children = {parent, undated};
  work->children = {client};
  root->children = {work, loose};
  std::vector<std::pair<std::string, std::string>> got;
  // Only nodes with a dueAt come out, in tree order. A sub-task takes its parent's list path, not
  // the parent's title, and a task directly under the root gets an empty path.
  for (const DueTask& t : collectDueTasks(*root)) got.emplace_back(t.node->id, t.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"T1", "Work › Client"}, {"T2", "Work › Client"}, {"T3", ""}}));
}

TEST(ReminderPlanTest, TitlesAreCutAfterSixtyCharactersAndIdsStayInRange) {
  // 60 characters stay whole; 61 become 57 plus an ellipsis, 58 in all.
  const std::string sixty(60, 'a');
  EXPECT_EQ(reminderTitle(sixty), sixty);
  EXPECT_EQ(reminderTitle(sixty + "b"), std::string(57, 'a') + "…");
  std::string umlauts;
  // "ü" takes two bytes in UTF-8, so 61 of them are 122 bytes, yet the title is still cut to 57
  // characters.
  for (int i = 0; i < 61; ++i) umlauts += "ü";
  std::string cut;
  for (int i = 0; i < 57; ++i) cut += "ü";
  EXPECT_EQ(reminderTitle(umlauts), cut + "…") << "characters, not bytes";

  // Each text, the empty one included, gets an id in [0, 2^31), and the const char* and
  // std::string forms agree.
  for (const char* text : {"", "T1", "mail_T1", "team_invitation"}) {
    EXPECT_GE(notifId(text), 0);
    EXPECT_LT(notifId(text), int64_t{1} << 31);
    EXPECT_EQ(notifId(text), notifId(std::string(text)));
  }
  EXPECT_NE(notifId("mail_T1"), notifId("mail_T2"));
}

class OverdueDaysTest : public ::testing::Test {
 protected:
  // Sets a zone that has a spring clock change, and restores the previous TZ, or its absence,
  // afterwards.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
  }
  std::optional<std::string> saved_;
};

TEST_F(OverdueDaysTest, SevenCalendarDaysAtTheLocalMinuteAcrossAClockChange) {
  // Friday 27 March 2026 10:00; clocks go forward on Sunday the 29th.
  const int64_t now = localMs(2026, 3, 27, 10, 0);
  // T1 is due one second before now, and T3 likewise but done, so only T1 counts at first.
  auto overdue = TodoNode::make("T1", "Old", false, {.dueAt = now - 1000});
  auto later = TodoNode::make("T2", "Monday", false, {.dueAt = localMs(2026, 3, 30, 8, 0)});
  auto done = TodoNode::make("T3", "Done", false, {.isDone = true, .dueAt = now - 1000});
  const std::vector<DueTask> tasks{{overdue, ""}, {later, ""}, {done, ""}};
  std::vector<std::pair<std::string, int64_t>> got;
  // Reminders fall at 09:00 local on each of the six days after now. T2 is due before the third
  // day's reminder, so the count rises from 1 to 2 there, and the hour stays at 09:00 across the
  // clock change.
  for (const OverdueDay& day : overdueDays(tasks, now, 540))
    got.emplace_back(localDateTime(day.atMs), day.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"2026-03-28 09:00:00.000", 1},
                                                               {"2026-03-29 09:00:00.000", 1},
                                                               {"2026-03-30 09:00:00.000", 2},
                                                               {"2026-03-31 09:00:00.000", 2},
                                                               {"2026-04-01 09:00:00.000", 2},
                                                               {"2026-04-02 09:00:00.000", 2}}));
  // With only T2, the two days before it falls due drop out, which leaves the other four.
  EXPECT_TRUE(overdueDays({{later, ""}}, now, 540).size() == 4u) << "no undone task due before: no reminder";
}

}  // namespace
}  // namespace tamlo::reminders
