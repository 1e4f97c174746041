// A signed-in user times a task with X input against the stand-in: start
// from the task's row through the comment sheet, see the badge count, pause,
// resume and stop from the badge; the entry is on the server with its time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"

namespace {

using namespace tamlo::testing;

TEST(TimerE2e, StartFromTheRowPauseResumeAndStopFromTheBadge) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("timer");
  ASSERT_TRUE(account);
  const std::string dir = freshDataDir(x, "timer-device");
  JourneyApp app(x, dir, "timer-a");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Report")) << app.errors();
  app.keys({"Escape"});

  // The row's timer asks for a comment first.
  ASSERT_TRUE(app.click("tamlo-row-timer-Report")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-timer-start-comment")) << app.errors();
  app.typeText("draft");
  ASSERT_TRUE(app.click("tamlo-timer-start")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-timer-badge-stopwatch")) << app.errors();
  // The stopwatch counts: its box is reported again as its text grows.
  ASSERT_TRUE(app.settled("tamlo-timer-badge")) << app.errors();
  app.shot("timer-1-badge-running.png");

  ASSERT_TRUE(app.click("tamlo-timer-badge-pause-resume")) << app.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto rows = asUser(*account, "/rest/v1/time_entries?select=paused_at,stopped_at");
        return rows.is_array() && rows.size() == 1 && !rows[0]["paused_at"].is_null();
      },
      8000));
  app.shot("timer-2-badge-paused.png");
  ASSERT_TRUE(app.click("tamlo-timer-badge-pause-resume")) << app.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto rows = asUser(*account, "/rest/v1/time_entries?select=paused_at");
        return rows.is_array() && rows.size() == 1 && rows[0]["paused_at"].is_null();
      },
      8000));

  ASSERT_TRUE(app.click("tamlo-timer-badge-stop")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-timer-badge-stopwatch")) << app.errors();
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/time_entries?select=comment,started_at,stopped_at,task_name");
        return rows.is_array() && rows.size() == 1 && !rows[0]["stopped_at"].is_null();
      },
      8000))
      << rows.dump();
  EXPECT_EQ(rows[0]["comment"], "draft");
  EXPECT_EQ(rows[0]["task_name"], "Report");
  app.shot("timer-3-stopped.png");
}

}  // namespace
