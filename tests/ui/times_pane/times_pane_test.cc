// The times pane on the real list screen in a shell of this process, over a
// time-tracking service with a fake backend: the grouped week, collapsing a
// day, the periods, the calendar into the day view and back, the entry
// sheet's save (kept open when the write fails), and a keyboard delete that
// the backend refuses.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "list/todo_list_page.h"
#include "models/iso_time.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/widget_tree.h"
#include "times/time_tracking_service.h"
#include "times_pane/times_pane_widget.h"
#include "unit/times/fake_time_entry_backend.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::times_pane {
namespace {

using tamlo::testing::drain;
using tamlo::testing::shownNamed;

constexpr int64_t kHour = 3'600'000;

class TimesPaneScreenTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    if (IsSkipped()) return;
    // Wednesday 15 November 2023, noon, local.
    clock.setNow(zone.toEpochMs({{2023, 11, 15}, 12, 0, 0}));
    root = makeEmptyRoot();
    auto work = TodoNode::make("work", "Work", true);
    work->children = {TodoNode::make("report", "Report", false)};
    root->children = {work};
    put("monday", {2023, 11, 13}, 9, 3600);
    put("tuesday", {2023, 11, 14}, 10, 1800);
    put("tuesday2", {2023, 11, 14}, 14, 600);
    openShell(800, 700, root);
    TimesPaneWidget::Options options;
    options.host = page;
    options.service = &service;
    options.userId = [] { return std::optional<std::string>("u1"); };
    pane = Gtk::make_managed<TimesPaneWidget>(options, deps());
    page->addSidePane(*pane);
    ASSERT_TRUE(showTimes());
    ASSERT_TRUE(settle());
  }

  void put(const std::string& id, Day day, int hour, int64_t seconds) {
    const int64_t start = zone.toEpochMs({day, hour, 0, 0});
    entriesBackend.put(id, "u1", start,
                       {{"stopped_at", models::formatIsoTimeUtc(start + seconds * 1000)},
                        {"duration_seconds", seconds},
                        {"task_id", "report"},
                        {"task_name", "Report " + id}});
  }
  bool showTimes() {
    std::optional<int> settled;
    sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
    page->animateAxisTo(PageAxis::kTimes);
    const bool ok = tamlo::testing::spinUntil([&] { return settled == PageAxis::kTimes; }, 3000);
    c.disconnect();
    drain();
    return ok;
  }
  bool settle() {
    return tamlo::testing::spinUntil([&] { return !pane->state().loading(); }, 3000) && (drain(), true);
  }
  Gtk::Widget* named(const std::string& name) { return shownNamed(*shell, name); }
  void click(const std::string& name) {
    Gtk::Widget* w = named(name);
    ASSERT_NE(w, nullptr) << name;
    if (auto* header = dynamic_cast<widgets::HeaderIconButton*>(w))
      header->options().onTap();
    else
      dynamic_cast<Gtk::Button&>(*w).clicked();
    drain();
  }
  void key(guint keyval) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(pane->get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.send_event = TRUE;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(pane->gobj()), e);
    gdk_event_free(e);
    drain();
  }
  std::string text(const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(named(name));
    return label ? std::string(label->get_text()) : "<none>";
  }

  LocalZone zone;
  tamlo::testing::FakeTimeEntryBackend entriesBackend{clock};
  std::unique_ptr<times::TimerWriteStore> timerWrites = times::makePreferenceTimerWriteStore(*store);
  times::TimeTrackingService service{entriesBackend, clock, *store, *timerWrites};
  TodoNodePtr root;
  TimesPaneWidget* pane = nullptr;
};

TEST_F(TimesPaneScreenTest, WeekGroupsCollapseAndPeriodsCycle) {
  EXPECT_EQ(text("tamlo-times-anchor"), "KW 46 \u00B7 2023");
  ASSERT_NE(named("tamlo-times-sum-2023-11-14"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-tuesday2"), nullptr);
  click("tamlo-times-collapse-2023-11-14");
  EXPECT_EQ(named("tamlo-times-entry-tuesday2"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-monday"), nullptr);

  click("tamlo-times-period-button");  // month
  ASSERT_TRUE(settle());
  EXPECT_EQ(text("tamlo-times-anchor"), "November 2023");
  EXPECT_NE(named("tamlo-times-sum-2023-11|2023-W46"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-tuesday2"), nullptr) << "a filter change opens every day";
  click("tamlo-times-period-button");  // year
  ASSERT_TRUE(settle());
  click("tamlo-times-period-button");  // all
  ASSERT_TRUE(settle());
  EXPECT_NE(named("tamlo-times-sum-2023"), nullptr);
  EXPECT_EQ(named("tamlo-times-previous")->get_opacity(), 0);
  click("tamlo-times-previous");
  EXPECT_EQ(pane->state().filter(), TimeFilter::all);
}

TEST_F(TimesPaneScreenTest, CalendarDayOpensTheDayViewAndEscapeReturns) {
  for (int i = 0; i < 5; ++i) {
    if (pane->state().filter() == TimeFilter::calendar) break;
    click("tamlo-times-period-button");
    ASSERT_TRUE(settle());
  }
  ASSERT_EQ(pane->state().filter(), TimeFilter::calendar);
  ASSERT_NE(named("tamlo-times-calendar"), nullptr);
  click("tamlo-times-day-2023-11-14");
  ASSERT_TRUE(settle());
  EXPECT_EQ(pane->state().filter(), TimeFilter::day);
  EXPECT_NE(named("tamlo-times-back-to-calendar"), nullptr);
  EXPECT_EQ(text("tamlo-times-day-total"), "Total: 40m 00s");
  EXPECT_NE(named("tamlo-times-entry-tuesday"), nullptr);
  EXPECT_EQ(named("tamlo-times-entry-monday"), nullptr);
  key(GDK_KEY_Escape);
  ASSERT_TRUE(settle());
  EXPECT_EQ(pane->state().filter(), TimeFilter::calendar);
}

// A failed insert keeps the sheet and what was typed; the next try stores it.
TEST_F(TimesPaneScreenTest, SheetSavesAManualEntryAndStaysOpenWhenTheWriteFails) {
  key(GDK_KEY_plus);
  ASSERT_TRUE(shell->sheetOpen());
  auto* save = dynamic_cast<Gtk::Button*>(named("tamlo-times-sheet-save"));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->get_sensitive()) << "no task chosen yet";
  click("tamlo-times-option-report");
  drain();
  ASSERT_TRUE(save->get_sensitive());
  entriesBackend.insertFails = true;
  save->clicked();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->snackBars().isShowing(); }, 3000));
  EXPECT_EQ(shell->snackBars().currentText(), "Couldn't save the time entry. Please try again.");
  EXPECT_TRUE(shell->sheetOpen());
  entriesBackend.insertFails = false;
  save->clicked();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !shell->sheetOpen(); }, 3000));
  ASSERT_TRUE(settle());
  EXPECT_EQ(entriesBackend.rows.size(), 4u);
  EXPECT_EQ(pane->state().entries().size(), 4u);
}

TEST_F(TimesPaneScreenTest, RefusedKeyboardDeleteBringsTheRowBack) {
  key(GDK_KEY_Down);
  const auto selected = pane->state().selectedId();
  ASSERT_TRUE(selected);
  entriesBackend.updatesRefused = true;
  key(GDK_KEY_Delete);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 3000));
  shell->answerDialog(true);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->snackBars().isShowing(); }, 3000));
  drain();
  EXPECT_EQ(shell->snackBars().currentText(), "Couldn't delete the time entry. Please try again.");
  EXPECT_NE(named("tamlo-times-entry-" + *selected), nullptr);
  EXPECT_EQ(pane->state().entries().size(), 3u);
}

}  // namespace
}  // namespace tamlo::times_pane
