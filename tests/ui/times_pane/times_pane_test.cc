// The times pane on the real list screen in a shell of this process, over a
// time-tracking service with a fake backend: the grouped week, collapsing a
// day, the periods, the calendar into the day view and back, the entry
// sheet's save (kept open when the write fails), and a keyboard delete that
// the backend refuses.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <set>
#include <string>

#include "list/todo_list_page.h"
#include "models/iso_time.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "theme/theme_css.h"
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

// One hour in milliseconds.
constexpr int64_t kHour = 3'600'000;

// Popovers are the window's internal children: found only with them.
GtkWidget* deepNamed(GtkWidget* w, const std::string& name) {
  // A match is on the widget name given to the GTK widget, compared as a string.
  if (name == gtk_widget_get_name(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  // Carries the searched name in, and the first hit out, through the C callback's data pointer.
  struct Search {
    const std::string& name;
    GtkWidget* found = nullptr;
  } search{name};
  // gtk_container_forall also visits internal children, unlike foreach; once a hit is found the
  // remaining siblings are skipped by the check below.
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = deepNamed(child, s->name);
      },
      &search);
  return search.found;
}

// The shell, page, window, clock, preference store, settings and theme state used here come from
// TeamListShellTest. This fixture adds a local time zone, a fake entries backend and a real
// time-tracking service.
class TimesPaneScreenTest : public tamlo::testing::TeamListShellTest {
 protected:
  // The language of the screens while the pane is built.
  virtual const char* language() const { return "en"; }

  void SetUp() override {
    TeamListShellTest::SetUp();
    // When the base fixture skipped (for example, without a display), none of the pane set-up may
    // run.
    if (IsSkipped()) return;
    // The locale is set before anything is built, so every label of the pane is made in
    // language().
    ui::setTextsLocale(language());
    // Wednesday 15 November 2023, noon, local.
    clock.setNow(zone.toEpochMs({{2023, 11, 15}, 12, 0, 0}));
    root = makeEmptyRoot();
    auto work = TodoNode::make("work", "Work", true);
    // The themeIndex is what later gives entries with list "work" their path colour.
    work->themeIndex = 15;  // a blue that reads on the light rows
    work->children = {TodoNode::make("report", "Report", false)};
    root->children = {work};
    // Three stopped entries for task "report": Monday 09:00 for 1 h, Tuesday 10:00 for 30 min and
    // Tuesday 14:00 for 10 min. Tuesday therefore totals 40 min.
    put("monday", {2023, 11, 13}, 9, 3600);
    put("tuesday", {2023, 11, 14}, 10, 1800);
    put("tuesday2", {2023, 11, 14}, 14, 600);
    openShell(800, 700, root);
    // The pane lives in the page's side pane and always reports user "u1", the owner of every fake
    // row.
    TimesPaneWidget::Options options;
    options.host = page;
    options.service = &service;
    options.userId = [] { return std::optional<std::string>("u1"); };
    pane = Gtk::make_managed<TimesPaneWidget>(options, deps());
    page->addSidePane(*pane);
    // The page is slid to the times axis, then the test waits for the first load.
    ASSERT_TRUE(showTimes());
    ASSERT_TRUE(settle());
  }

  TimeRow& put(const std::string& id, Day day, int hour, int64_t seconds) {
    // The start comes from a local day and hour. The stop is written in UTC ISO form at start +
    // seconds × 1000, so 3 600 s gives a stop one hour later.
    const int64_t start = zone.toEpochMs({day, hour, 0, 0});
    // Returns the stored row so a test can add or change fields after the fact.
    return entriesBackend.put(id, "u1", start,
                              {{"stopped_at", models::formatIsoTimeUtc(start + seconds * 1000)},
                               {"duration_seconds", seconds},
                               {"task_id", "report"},
                               {"task_name", "Report " + id}});
  }
  bool showTimes() {
    std::optional<int> settled;
    // Connected before animating so the settled signal cannot be missed. Disconnected before
    // return, because the handler writes a local.
    sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
    page->animateAxisTo(PageAxis::kTimes);
    const bool ok = tamlo::testing::spinUntil([&] { return settled == PageAxis::kTimes; }, 3000);
    c.disconnect();
    drain();
    return ok;
  }
  bool settle() {
    // Waits up to 3 s for loading to end. The comma expression drains only on success and still
    // yields true.
    return tamlo::testing::spinUntil([&] { return !pane->state().loading(); }, 3000) && (drain(), true);
  }
  // Returns nullptr when no widget by that name is found, which the tests use to check that
  // something is absent.
  Gtk::Widget* named(const std::string& name) { return shownNamed(*shell, name); }
  void click(const std::string& name) {
    Gtk::Widget* w = named(name);
    ASSERT_NE(w, nullptr) << name;
    // Header icon buttons are tapped through their own onTap. Any other name must be a
    // Gtk::Button, or the cast to a reference throws std::bad_cast.
    if (auto* header = dynamic_cast<widgets::HeaderIconButton*>(w))
      header->options().onTap();
    else
      dynamic_cast<Gtk::Button&>(*w).clicked();
    drain();
  }
  void key(guint keyval) {
    // The key press is built by hand and sent straight to the pane widget. The window is
    // referenced because freeing the event drops a reference to it, and the device is the default
    // seat's keyboard.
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

  // Screenshots of the window light and dark, the pane's own painting included.
  void screenshots(const std::string& stem) {
    // Shoots light first, switches the settings to dark and tells the theme state, shoots again,
    // then restores light for the steps that follow.
    tamlo::testing::themeScreenshots(*window, stem, {theme::AppThemeMode::light});
    settings.setThemeMode(theme::AppThemeMode::dark);
    themeState.settingsChanged();
    tamlo::testing::themeScreenshots(*window, stem, {theme::AppThemeMode::dark});
    settings.setThemeMode(theme::AppThemeMode::light);
    themeState.settingsChanged();
  }
  const TimeEntry* entry(const std::string& id) {
    // Searches the pane's loaded entries by id; nullptr when absent.
    for (const auto& e : pane->state().entries())
      if (e.id == id) return &e;
    return nullptr;
  }
  // Whether the widget lies wholly inside the window.
  bool inWindow(const std::string& name) {
    // Only the vertical extent is checked, and a widget of zero height counts as outside.
    Gtk::Widget* w = named(name);
    int x = 0, y = 0;
    if (!w || !w->translate_coordinates(*window, 0, 0, x, y)) return false;
    return y >= 0 && y + w->get_allocated_height() <= window->get_allocated_height() &&
           w->get_allocated_height() > 0;
  }

  LocalZone zone;
  // The backend reads the base fixture's clock, and the timer write store keeps its data in the
  // base fixture's preference store.
  tamlo::testing::FakeTimeEntryBackend entriesBackend{clock};
  std::unique_ptr<times::TimerWriteStore> timerWrites = times::makePreferenceTimerWriteStore(*store);
  times::TimeTrackingService service{entriesBackend, clock, *store, *timerWrites};
  TodoNodePtr root;
  TimesPaneWidget* pane = nullptr;
};

TEST_F(TimesPaneScreenTest, WeekGroupsCollapseAndPeriodsCycle) {
  // 15 November 2023 falls in ISO week 46.
  EXPECT_EQ(text("tamlo-times-anchor"), "Week 46 \u00B7 2023");
  ASSERT_NE(named("tamlo-times-sum-2023-11-14"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-tuesday2"), nullptr);
  // Collapsing Tuesday hides only Tuesday's entries; Monday's stay.
  click("tamlo-times-collapse-2023-11-14");
  EXPECT_EQ(named("tamlo-times-entry-tuesday2"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-monday"), nullptr);

  // Each press moves to the next period: week, month, year, all, and further on calendar and day.
  click("tamlo-times-period-button");  // month
  ASSERT_TRUE(settle());
  EXPECT_EQ(text("tamlo-times-anchor"), "November 2023");
  // In the month view a sum is keyed by the month together with the ISO week.
  EXPECT_NE(named("tamlo-times-sum-2023-11|2023-W46"), nullptr);
  EXPECT_NE(named("tamlo-times-entry-tuesday2"), nullptr) << "a filter change opens every day";
  click("tamlo-times-period-button");  // year
  ASSERT_TRUE(settle());
  click("tamlo-times-period-button");  // all
  ASSERT_TRUE(settle());
  EXPECT_NE(named("tamlo-times-sum-2023"), nullptr);
  // At "all" there is no earlier period: the button is fully transparent, and clicking it leaves
  // the filter unchanged.
  EXPECT_EQ(named("tamlo-times-previous")->get_opacity(), 0);
  click("tamlo-times-previous");
  EXPECT_EQ(pane->state().filter(), TimeFilter::all);
}

TEST_F(TimesPaneScreenTest, CalendarDayOpensTheDayViewAndEscapeReturns) {
  // Presses until the calendar is reached, at most five times, so a changed order fails at the
  // assert below instead of looping.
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
  // Tuesday's 30 min + 10 min gives "40m 0s"; Monday's entry is not in this day.
  EXPECT_EQ(text("tamlo-times-day-total"), "Total: 40m 0s");
  EXPECT_NE(named("tamlo-times-entry-tuesday"), nullptr);
  EXPECT_EQ(named("tamlo-times-entry-monday"), nullptr);
  screenshots("times-day-view");
  // Escape leaves the day view for the calendar it came from.
  key(GDK_KEY_Escape);
  ASSERT_TRUE(settle());
  EXPECT_EQ(pane->state().filter(), TimeFilter::calendar);
}

// With hundreds of entries only the rows in view exist; scrolled to the end,
// the oldest entry is shown, and the rows built lie one under the other.
TEST_F(TimesPaneScreenTest, LongListBuildsTheRowsInViewAndScrollsToTheEnd) {
  for (int i = 0; i < 300; ++i) {
    // 300 entries of 10 min each, spread over 1–28 October from 08:00 to 17:00; every odd one also
    // gets a list path.
    TimeRow& row = put("bulk" + std::to_string(i), {2023, 10, 1 + i % 28}, 8 + i % 10, 600);
    if (i % 2) row["list_hierarchy"] = "Work";
  }
  // With this entry added the backend holds 3 + 300 + 1 = 304 rows, the oldest in September.
  put("oldest", {2023, 9, 1}, 8, 600);
  // The reload is detached; settle() waits for it to finish.
  pane->state().load().detach("test");
  ASSERT_TRUE(settle());
  for (int i = 0; i < 6 && pane->state().filter() != TimeFilter::all; ++i) {
    click("tamlo-times-period-button");
    ASSERT_TRUE(settle());
  }
  ASSERT_EQ(pane->state().filter(), TimeFilter::all);
  ASSERT_EQ(pane->state().entries().size(), 304u);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return pane->builtRows() > 0; }, 3000));
  // Under 40 built rows out of 304 shows that only the rows in view exist; the oldest, at the far
  // end, is not yet built.
  EXPECT_LT(pane->builtRows(), 40u);
  EXPECT_EQ(named("tamlo-times-entry-oldest"), nullptr);
  auto adj = pane->listScroll();
  ASSERT_TRUE(adj);
  // upper − page_size is the largest scroll value, the very end of the list.
  adj->set_value(adj->get_upper() - adj->get_page_size());
  auto* rows = dynamic_cast<Gtk::Layout*>(named("tamlo-times-rows"));
  ASSERT_NE(rows, nullptr);
  // Rows come over a few turns and are laid out at the next frame.
  auto laidOut = [&] {
    if (!named("tamlo-times-entry-oldest")) return false;
    for (auto* row : rows->get_children())
      if (row->get_allocated_height() <= 1 || row->get_allocation().get_y() < 0) return false;
    return true;
  };
  ASSERT_TRUE(tamlo::testing::spinUntil(laidOut, 3000));
  drain();
  EXPECT_LT(pane->builtRows(), 40u);
  auto* oldest = named("tamlo-times-entry-oldest");
  auto* list = named("tamlo-times-list");
  int x = 0, y = 0;
  // The oldest row must lie wholly within the list's visible height.
  ASSERT_TRUE(oldest->translate_coordinates(*list, 0, 0, x, y));
  EXPECT_GE(y, 0);
  EXPECT_LE(y + oldest->get_allocated_height(), list->get_allocated_height());
  std::vector<std::pair<int, int>> spans;
  for (auto* row : rows->get_children()) {
    const auto a = row->get_allocation();
    spans.emplace_back(a.get_y(), a.get_y() + a.get_height());
  }
  // Sorted by top edge, each row's bottom must not pass the next row's top, so no two built rows
  // overlap.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << i;
}

// German and Greek write the week, the durations and the calendar's heads
// themselves; the screenshots are for looking at.
class TimesPaneLanguageTest : public TimesPaneScreenTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // language() is virtual and called from SetUp after construction, so the parameter's locale is
  // in force while the pane is built.
  const char* language() const override { return GetParam(); }
};

TEST_P(TimesPaneLanguageTest, WeekAndCalendarInTheLanguage) {
  const auto& t = ui::texts();
  // The expected texts come from the same locale's strings, so one test body serves both
  // languages.
  EXPECT_EQ(text("tamlo-times-anchor"), t.timesWeekLabel("46", "2023"));
  EXPECT_EQ(std::string(named("tamlo-times-previous")->get_tooltip_text()), t.timesPreviousPeriod());
  screenshots(std::string("times-pane-week-") + GetParam());
  for (int i = 0; i < 5 && pane->state().filter() != TimeFilter::calendar; ++i) {
    click("tamlo-times-period-button");
    ASSERT_TRUE(settle());
  }
  ASSERT_EQ(pane->state().filter(), TimeFilter::calendar);
  screenshots(std::string("times-pane-calendar-") + GetParam());
  // Puts the strings back to English for the tests that follow.
  ui::setTextsLocale("en");
}

// One instance in German and one in Greek.
INSTANTIATE_TEST_SUITE_P(Languages, TimesPaneLanguageTest, ::testing::Values("de", "el"));

// A failed insert keeps the sheet and what was typed; the next try stores it.
TEST_F(TimesPaneScreenTest, SheetSavesAManualEntryAndStaysOpenWhenTheWriteFails) {
  // "+" on the pane opens the sheet for a new manual entry.
  key(GDK_KEY_plus);
  ASSERT_TRUE(shell->sheetOpen());
  auto* save = dynamic_cast<Gtk::Button*>(named("tamlo-times-sheet-save"));
  ASSERT_NE(save, nullptr);
  // Save stays disabled until a task is chosen from the options.
  EXPECT_FALSE(save->get_sensitive()) << "no task chosen yet";
  click("tamlo-times-option-report");
  drain();
  ASSERT_TRUE(save->get_sensitive());
  // The first insert fails: a snack bar appears and the sheet stays open with its choice. The
  // second succeeds, giving 3 + 1 = 4 rows in the backend and in the pane.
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
  // Down selects a row, whose id is kept to look for it after the failed delete.
  key(GDK_KEY_Down);
  const auto selected = pane->state().selectedId();
  ASSERT_TRUE(selected);
  // With updates refused, a confirmed delete fails. The row must come back and the count stay at
  // 3.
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

// Every period and both sorts draw a picture the icon theme has: a missing one
// shows as an empty circle.
TEST_F(TimesPaneScreenTest, HeaderIconsExistForEveryPeriodAndBothSorts) {
  tamlo::testing::themeWorld();  // the app's own icons
  auto icons = Gtk::IconTheme::get_default();
  // Looked up: has_icon does not see the app's icons outside a theme folder.
  auto found = [&](const std::string& icon) {
    return bool(icons->lookup_icon(icon, 16, Gtk::IconLookupFlags(0)));
  };
  auto iconOf = [&](const char* name) {
    auto* b = dynamic_cast<widgets::HeaderIconButton*>(named(name));
    return b ? b->options().icon : std::string("<none>");
  };
  std::set<std::string> seen;
  // Six presses cover every period; each icon must resolve, and all six must differ.
  for (int i = 0; i < 6; ++i) {
    const std::string icon = iconOf("tamlo-times-period-button");
    EXPECT_TRUE(found(icon)) << icon;
    seen.insert(icon);
    click("tamlo-times-period-button");
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(seen.size(), 6u) << "each period its own picture";
  // The sort button toggles between two states, and both icons must resolve.
  for (int i = 0; i < 2; ++i) {
    const std::string icon = iconOf("tamlo-times-sort");
    EXPECT_TRUE(found(icon)) << icon;
    click("tamlo-times-sort");
  }
}

// A coloured entry's list path is in its list's colour; a running entry's
// title is the strong text, not the timer's green.
TEST_F(TimesPaneScreenTest, ListPathTakesItsListColourAndRunningTitleIsStrong) {
  // This entry points at list "work" and so takes that list's colour. The entry "run" has no stop
  // or duration, so it is still running.
  put("pathed", {2023, 11, 15}, 8, 1200)
      .update({{"list_id", "work"}, {"root_list_id", "work"}, {"list_hierarchy", "Work"}});
  entriesBackend.put("run", "u1", zone.toEpochMs({{2023, 11, 15}, 11, 0, 0}),
                     {{"task_id", "report"}, {"task_name", "Running report"}});
  pane->state().load().detach("test");
  ASSERT_TRUE(settle());
  auto* path = dynamic_cast<Gtk::Label*>(named("tamlo-times-path-pathed"));
  ASSERT_NE(path, nullptr);
  // The expected colour is the top colour the theme gives the "work" node.
  const theme::Argb expected = themeState.nodeColors(*root->children[0]).top;
  bool coloured = false;
  // Reads the foreground attribute at the start of the label's attribute list. Pango colours are
  // 16-bit, so >> 8 gives 8-bit channels, and alpha is forced to FF on both sides.
  if (PangoAttrList* attrs = gtk_label_get_attributes(path->gobj())) {
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    if (auto* a = pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND)) {
      const PangoColor& c = reinterpret_cast<PangoAttrColor*>(a)->color;
      coloured = theme::argb(0xFF, static_cast<uint8_t>(c.red >> 8), static_cast<uint8_t>(c.green >> 8),
                             static_cast<uint8_t>(c.blue >> 8)) == (expected | 0xFF000000u);
    }
    pango_attr_iterator_destroy(it);
  }
  EXPECT_TRUE(coloured) << theme::hexArgb(expected);
  auto* title = named("tamlo-times-task-run");
  ASSERT_NE(title, nullptr);
  // A running entry's title carries the strong-text foreground class, not the running class.
  EXPECT_FALSE(title->get_style_context()->has_class("tamlo-times-running"));
  EXPECT_TRUE(
      title->get_style_context()->has_class(theme::cssForegroundClass(theme::PaletteRole::textStrong)));
  screenshots("times-pane-week");
}

// A 5 000-character comment keeps to two lines and Billable, Delete and Save
// in the window; an entry over midnight shows "+1" and its duration called out.
TEST_F(TimesPaneScreenTest, EditSheetFitsTheWindowAndCallsOutANextDayEnd) {
  std::string comment;
  while (comment.size() < 5000) comment += "what was done today, ";
  // 22:00 on 13 November plus 3 h ends at 01:00 the next day, shown as "01:00 +1".
  put("late", {2023, 11, 13}, 22, 3 * 3600)["comment"] = comment;
  pane->state().load().detach("test");
  ASSERT_TRUE(settle());
  const TimeEntry* late = entry("late");
  ASSERT_NE(late, nullptr);
  pane->showEditSheet(*late);
  drain();
  ASSERT_TRUE(shell->sheetOpen());
  auto* to = dynamic_cast<Gtk::Button*>(named("tamlo-times-to"));
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(to->get_child())->get_text(), "01:00 +1");
  auto* line = dynamic_cast<Gtk::Label*>(named("tamlo-times-duration-line"));
  ASSERT_NE(line, nullptr);
  // rfind at position 0 tests that the line starts with the warning sign and a space.
  EXPECT_EQ(std::string(line->get_text()).rfind("\u26A0 ", 0), 0u) << line->get_text();
  EXPECT_TRUE(line->get_style_context()->has_class("tamlo-times-warning"));
  // Under 90 px means the long comment is held to about two lines.
  EXPECT_LT(named("tamlo-times-comment-box")->get_allocated_height(), 90);
  for (const char* name : {"tamlo-times-billable", "tamlo-times-sheet-delete", "tamlo-times-sheet-save"})
    EXPECT_TRUE(inWindow(name)) << name;
  screenshots("times-entry-sheet");
}

// The date picker starts its weeks on Monday as the pane's calendar does,
// whatever the language's custom, and offers nothing after tomorrow.
TEST_F(TimesPaneScreenTest, DatePickerStartsOnMondayAndEndsTomorrow) {
  key(GDK_KEY_plus);
  ASSERT_TRUE(shell->sheetOpen());
  click("tamlo-times-date");
  // The picker sits in a popover, an internal child of the window, so only deepNamed reaches it.
  GtkWidget* picker = deepNamed(GTK_WIDGET(window->gobj()), "tamlo-times-date-picker");
  ASSERT_NE(picker, nullptr);
  auto* monday = GTK_LABEL(deepNamed(picker, "tamlo-due-weekday-0"));
  ASSERT_NE(monday, nullptr);
  // Weekday cell 0 is Monday whatever the locale.
  EXPECT_STREQ(gtk_label_get_text(monday), "Mon");
  struct Case {
    const char* cell;
    bool offered;
  } cases[] = {{"tamlo-due-day-15", true}, {"tamlo-due-day-16", true}, {"tamlo-due-day-17", false}};
  for (const auto& c : cases) {
    GtkWidget* cell = deepNamed(picker, c.cell);
    ASSERT_NE(cell, nullptr) << c.cell;
    EXPECT_EQ(gtk_widget_get_sensitive(cell), c.offered) << c.cell;
  }
}

}  // namespace
}  // namespace tamlo::times_pane
