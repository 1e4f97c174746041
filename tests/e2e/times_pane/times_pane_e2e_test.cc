// The times pane in the real program against the stand-in, as a user works:
// open the pane, step back a week, walk the periods, open the calendar and a
// day, add a manual entry, edit its comment, export the month to CSV and
// read the file.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"

namespace {

using namespace tamlo::testing;

// The times pane is the last of the five page dots (slots of 24, the
// current one 36 wide, centred).
bool openTimes(X11Session& x, JourneyApp& app) {
  const auto dots = app.box("tamlo-page-dots", 8000, false);
  if (!dots) return false;
  app.forget();
  x.clickAt(app.window(), dots->x + dots->w / 2 + 54, dots->y + dots->h / 2);
  return waitFor(
      [&] {
        const auto b = app.box("tamlo-times-pane-body", 0, false);
        return b && b->x == 0;
      },
      8000);
}

// A local day as the pane names it: days from today, or from this week's
// Monday, this month's or this year's first day.
enum class From { today, monday, month, year };
std::string localDay(From from, int days = 0) {
  GDateTime* now = g_date_time_new_now_local();
  int y = 0, m = 0, d = 0;
  g_date_time_get_ymd(now, &y, &m, &d);
  if (from == From::monday) d -= g_date_time_get_day_of_week(now) - 1;
  if (from == From::month || from == From::year) d = 1;
  if (from == From::year) m = 1;
  g_date_time_unref(now);
  GDate* date = g_date_new_dmy(1, static_cast<GDateMonth>(m), static_cast<GDateYear>(y));
  g_date_add_days(date, static_cast<guint>(d - 1));
  if (days < 0)
    g_date_subtract_days(date, static_cast<guint>(-days));
  else
    g_date_add_days(date, static_cast<guint>(days));
  char text[16];
  g_date_strftime(text, sizeof text, "%Y-%m-%d", date);
  g_date_free(date);
  return text;
}

// The period button moves on to the next filter, and the body shows it.
bool nextFilter(JourneyApp& app, const std::string& shows) {
  app.forget();
  return app.click("tamlo-times-period-button") && app.box("tamlo-times-shows-" + shows).has_value();
}

nlohmann::json entries(const Account& account) {
  return asUser(account, "/rest/v1/time_entries?select=id,comment,task_name,stopped_at&is_deleted=eq.false");
}

TEST(TimesPaneE2e, StepCalendarAddEditAndExportTheMonth) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("times-pane");
  ASSERT_TRUE(account);
  JourneyApp app(x, freshDataDir(x, "times-pane"), "times-pane");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Report")) << app.errors();
  app.keys({"Escape"});
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Report").has_value(); }, 15000)) << "task not pushed";
  const std::string report = *taskId(*account, "Report");

  ASSERT_TRUE(openTimes(x, app)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-shows-week-" + localDay(From::monday))) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-times-previous")) << app.errors();
  app.shot("times-pane-1-week.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-previous"));
  ASSERT_TRUE(app.box("tamlo-times-shows-week-" + localDay(From::monday, -7))) << app.errors();
  const std::pair<const char*, std::string> periods[] = {{"month", "month-" + localDay(From::month)},
                                                         {"year", "year-" + localDay(From::year)},
                                                         {"all", "all-all"}};
  for (const auto& [filter, shows] : periods) {
    ASSERT_TRUE(nextFilter(app, shows)) << filter << "\n" << app.errors();
    app.shot(std::string("times-pane-2-") + filter + ".png");
  }
  ASSERT_TRUE(nextFilter(app, "calendar-" + localDay(From::month))) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-day-" + localDay(From::today))) << app.errors();
  app.shot("times-pane-3-calendar.png");

  // The day from the calendar, then a manual entry for it.
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-day-" + localDay(From::today)));
  ASSERT_TRUE(app.box("tamlo-times-back-to-calendar")) << app.errors();
  app.shot("times-pane-4-day.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-day-add"));
  ASSERT_TRUE(app.click("tamlo-times-option-" + report)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-task-card")) << app.errors();
  app.shot("times-pane-5-sheet.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-sheet-save"));
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = entries(*account);
        return rows.is_array() && rows.size() == 1;
      },
      8000))
      << rows.dump() << app.errors();
  EXPECT_EQ(rows[0]["task_name"], "Report");
  const std::string id = rows[0]["id"];

  // Its comment, edited from the day view's row.
  ASSERT_TRUE(app.gone("tamlo-times-entry-sheet")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-times-entry-" + id)) << app.errors();
  ASSERT_TRUE(app.type("tamlo-times-comment", "checked, twice")) << app.errors();
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-sheet-save"));
  ASSERT_TRUE(waitFor(
      [&] {
        rows = entries(*account);
        return rows.is_array() && rows.size() == 1 && rows[0]["comment"] == "checked, twice";
      },
      8000))
      << rows.dump() << app.errors();

  // The month, exported and read back.
  ASSERT_TRUE(app.gone("tamlo-times-entry-sheet")) << app.errors();
  ASSERT_TRUE(nextFilter(app, "week-" + localDay(From::monday))) << app.errors();
  ASSERT_TRUE(nextFilter(app, "month-" + localDay(From::month))) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-entry-" + id)) << app.errors();
  app.shot("times-pane-6-month-with-entry.png");
  // The dialog offers the period's file name with its base name selected:
  // a user types over it and keeps ".csv".
  const std::string file = x.tempPath("times-month.csv");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-times-export"));
  ASSERT_TRUE(app.chooseFile(x.tempPath("times-month"))) << "no save dialog\n" << app.errors();
  ASSERT_TRUE(app.box("tamlo-snackbar")) << app.errors();
  app.shot("times-pane-7-exported.png");
  std::string text;
  ASSERT_TRUE(waitFor(
      [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        return !text.empty() && text.back() == '\n' && text.find("Report") != std::string::npos;
      },
      8000))
      << text << app.errors();
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF"
                       "Date,Task,List,From,To,Duration,Duration (hours),Billable,Comment\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"checked, twice\"\n"), std::string::npos) << text;

  // The longer periods with the entry in them.
  ASSERT_TRUE(nextFilter(app, "year-" + localDay(From::year))) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-entry-" + id)) << app.errors();
  app.shot("times-pane-8-year-with-entry.png");
  ASSERT_TRUE(nextFilter(app, "all-all")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-times-entry-" + id)) << app.errors();
  app.shot("times-pane-9-all-with-entry.png");
}

}  // namespace
