// The floating timer badge and its sheet on the real service (over an
// in-memory backend) inside the app shell: the stopwatch, pause and resume,
// the sheet's billable switch and stop, and how they look light and dark.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include "l10n/app_texts.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "times/floating_timer_badge_widget.h"
#include "times/time_tracking_service.h"
#include "times/timer_comment_sheet.h"
#include "unit/times/fake_time_entry_backend.h"
#include "widgets/app_shell.h"

namespace tamlo::times {
namespace {

using tamlo::testing::findNamed;
using tamlo::testing::runSync;

// Each test gets a fresh window whose AppShell shows one page, an overlay with the badge on top of
// a "Tasks" label. The service, the fake backend and the badge all read the one FakeClock, so
// advancing it moves every stopwatch. The task tree is root › Clients › Acme › Quarterly report.
class TimerBadgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display no widget can be realised, so the whole test is skipped rather than
    // failed.
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    testing::themeWorld();
    window = std::make_unique<Gtk::Window>();
    shell = Gtk::make_managed<widgets::AppShell>(clock);
    window->add(*shell);
    auto* page = Gtk::make_managed<Gtk::Overlay>();
    page->add(*Gtk::make_managed<Gtk::Label>("Tasks"));
    // The stop action only spawns the service's stop and does not wait for it. The go-to action
    // records the task id in wentTo so a test can check where the sheet navigated.
    badge = Gtk::make_managed<FloatingTimerBadge>(
        clock, trackerActions(
                   service, [this] { platform::spawn(service.stopTimer(), "stop"); },
                   [this](const std::string& id) { wentTo = id; }));
    page->add_overlay(*badge);
    shell->navigator().push(page);
    window->set_default_size(520, 640);
    window->show_all();
    // The subscription keeps the badge in step with the service's active entry; it is held in a
    // field so it lives as long as the test does.
    following = followTracker(*badge, service);
    root = TodoNode::make("root", "", false);
    auto list = TodoNode::make("L", "Clients", true);
    auto inner = TodoNode::make("M", "Acme", true);
    task = TodoNode::make("T", "Quarterly report", false);
    inner->children = {task};
    list->children = {inner};
    root->children = {list};
    // Runs the idle work queued by show_all and the subscription before any test looks at the
    // badge.
    testing::drainMainContext();
  }
  void TearDown() override {
    // The subscription refers to the badge, and the badge is owned by the window, so the
    // subscription is released before the window destroys the badge.
    following.reset();
    window.reset();
  }
  Gtk::Widget& named(const std::string& name) { return testing::requireNamed(*shell, name); }
  void click(const std::string& name) { testing::clickNamed(*shell, name); }
  // Starts the timer on the node with the whole tree as context, which is where the sheet's path
  // comes from. It then drains so the badge has caught up before the caller checks it.
  void startOn(TodoNodePtr node) {
    ASSERT_TRUE(runSync(service.startTimer(node, root, "u1", std::nullopt, std::nullopt)));
    testing::drainMainContext();
  }

  // Members are initialised in declaration order, and the backend, the write store and the service
  // take references to earlier members. The clock, the preferences and the write store must
  // therefore stay above them.
  platform::FakeClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  testing::FakeTimeEntryBackend backend{clock};
  std::unique_ptr<TimerWriteStore> writes = makePreferenceTimerWriteStore(*prefs);
  TimeTrackingService service{backend, clock, *prefs, *writes};
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  FloatingTimerBadge* badge = nullptr;
  ListenerSubscription following;
  TodoNodePtr root, task;
  std::string wentTo;
};

TEST_F(TimerBadgeTest, RunningBadgeCountsAndPausesFromItsButton) {
  EXPECT_FALSE(badge->get_visible()) << "no timer, no bar";
  startOn(task);
  ASSERT_TRUE(badge->get_visible());
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-timer-badge-name")).get_text(), "Quarterly report");
  // 3 599 000 ms is 3 599 s, shown as minutes and seconds ("59:59"). One more second reaches 3 600
  // s, and the text switches to the hours form "1:00:00".
  clock.advance(3599'000);
  EXPECT_EQ(badge->stopwatchText(), "59:59");
  clock.advance(1000);
  EXPECT_EQ(badge->stopwatchText(), "1:00:00");
  EXPECT_EQ(named("tamlo-timer-badge-pause-resume").get_tooltip_text(), ui::texts().timerPause());
  testing::themeScreenshots(*window, "timer-badge-running",
                            {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  // The same button pauses and resumes; its tooltip names what the next click will do.
  click("tamlo-timer-badge-pause-resume");
  EXPECT_TRUE(service.activeEntry()->isPaused());
  EXPECT_TRUE(badge->showsPaused());
  EXPECT_EQ(named("tamlo-timer-badge-pause-resume").get_tooltip_text(), ui::texts().timerResume());
  // Five seconds pass while paused and pending ticks are drained, yet the text must not move past
  // the hour.
  clock.advance(5000);
  testing::drainMainContext();
  EXPECT_EQ(badge->stopwatchText(), "1:00:00") << "a paused stopwatch stands still";
  testing::themeScreenshots(*window, "timer-badge-paused",
                            {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  // Resume, then stop from the badge: with no active entry left the badge hides itself.
  click("tamlo-timer-badge-pause-resume");
  EXPECT_FALSE(service.activeEntry()->isPaused());
  click("tamlo-timer-badge-stop");
  EXPECT_FALSE(service.activeEntry());
  EXPECT_FALSE(badge->get_visible());
}

// What the screen shows of the bar after a pause is a whole bar: the same
// pixels as painting the window afresh (the frame's lower edge was once left
// out of the repaint).
TEST_F(TimerBadgeTest, BarIsRepaintedWholeAfterAPause) {
  startOn(task);
  // Counts the window's after-paint signals so the test can wait for frames that were really
  // painted instead of guessing a delay.
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
  int painted = 0;
  const gulong paints = g_signal_connect(
      frameClock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }), &painted);
  // Forces one full paint first, waiting at most 3 000 ms, so the counter starts from a settled
  // screen.
  window->queue_draw();
  ASSERT_TRUE(testing::spinUntil([&] { return painted > 0; }, 3000));
  testing::drainMainContext();
  // The pause's own frame: the test asks for no repaint of its own.
  const int before = painted;
  // The signal is emitted directly and no redraw is queued here, so the next counted frame comes
  // only from what the pause itself invalidated.
  dynamic_cast<Gtk::Button&>(named("tamlo-timer-badge-pause-resume")).clicked();
  ASSERT_TRUE(testing::spinUntil([&] { return painted > before; }, 3000));
  testing::drainMainContext();
  // Disconnected before returning, because the handler writes into the local counter.
  g_signal_handler_disconnect(frameClock, paints);
  ASSERT_TRUE(badge->showsPaused());
  int x = 0, y = 0;
  // The badge's origin in window coordinates picks the rectangle to read back from the screen.
  ASSERT_TRUE(badge->translate_coordinates(*window, 0, 0, x, y));
  const int w = badge->get_allocated_width(), h = badge->get_allocated_height();
  // Reads back what the window currently shows in the badge's rectangle, the pixels produced by
  // the pause's partial repaint.
  GdkPixbuf* shown = gdk_pixbuf_get_from_window(window->get_window()->gobj(), x, y, w, h);
  ASSERT_NE(shown, nullptr);
  // A whole-window offscreen painting made now serves as the reference. It covers the full window,
  // so it is indexed with the badge's offset (y + r, x + c).
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_RGB24, window->get_allocated_width(),
                                                      window->get_allocated_height());
  cairo_t* cr = cairo_create(fresh);
  gtk_widget_draw(GTK_WIDGET(window->gobj()), cr);
  cairo_destroy(cr);
  cairo_surface_flush(fresh);
  const int stride = cairo_image_surface_get_stride(fresh);
  const unsigned char* paint = cairo_image_surface_get_data(fresh);
  const int rowstride = gdk_pixbuf_get_rowstride(shown), channels = gdk_pixbuf_get_n_channels(shown);
  const unsigned char* screen = gdk_pixbuf_get_pixels(shown);
  std::vector<int> differingPerRow(static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const unsigned char* s = screen + r * rowstride + c * channels;
      // Cairo's RGB24 keeps each pixel as a native 32-bit word, on little-endian machines bytes B,
      // G, R, X. That is why screen red is compared with p[2] and screen blue with p[0].
      const unsigned char* p = paint + (y + r) * stride + (x + c) * 4;  // B, G, R, X
      // A pixel counts as different only when the summed absolute channel difference exceeds 48,
      // which tolerates small antialiasing shifts.
      if (std::abs(s[0] - p[2]) + std::abs(s[1] - p[1]) + std::abs(s[2] - p[0]) > 48)
        ++differingPerRow[static_cast<size_t>(r)];
    }
  }
  g_object_unref(shown);
  cairo_surface_destroy(fresh);
  // A row fails once a quarter or more of its pixels differ. For a badge 200 px wide, up to 49
  // differing pixels per row pass.
  for (int r = 0; r < h; ++r) EXPECT_LT(differingPerRow[static_cast<size_t>(r)], w / 4) << "pixel row " << r;
}

TEST_F(TimerBadgeTest, SheetShowsThePathRevertsARefusedBillableAndStops) {
  startOn(task);
  // 61 s of running is "1:01" on the sheet's stopwatch. Pausing first makes the sheet show its
  // paused marker.
  clock.advance(61'000);
  runSync(service.pauseTimer());
  badge->openSheet();
  ASSERT_TRUE(shell->sheetOpen());
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-timer-sheet-path")).get_text(), "Clients \u203A Acme");
  EXPECT_TRUE(findNamed(*shell, "tamlo-timer-sheet-paused"));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-timer-sheet-stopwatch")).get_text(), "1:01");
  testing::themeScreenshots(*window, "timer-badge-sheet",
                            {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  backend.updatesMatchNothing = true;  // the rules let the change through to no row
  // With the backend matching no row, switching billable on must end with the switch back off,
  // still usable, and a snack bar naming the failed save.
  auto& billable = dynamic_cast<Gtk::Switch&>(named("tamlo-timer-sheet-billable-switch"));
  billable.set_active(true);
  testing::drainMainContext();
  EXPECT_FALSE(billable.get_active()) << "a refused value flips back";
  EXPECT_TRUE(billable.get_sensitive());
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().timerBillableSaveFailed());
  // Restored so the later navigation and stop steps write normally.
  backend.updatesMatchNothing = false;

  // "Go" closes the sheet and hands the task's id, "T", to the go-to action.
  click("tamlo-timer-sheet-go");
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_EQ(wentTo, "T");

  badge->openSheet();
  click("tamlo-timer-sheet-stop");
  EXPECT_FALSE(shell->sheetOpen()) << "the sheet closes first";
  EXPECT_FALSE(service.activeEntry());
  EXPECT_FALSE(badge->get_visible());
}

TEST_F(TimerBadgeTest, TopLevelTaskShowsNoPathLine) {
  // A task placed directly under root has no list above it, so the sheet leaves out the path line.
  // It was never paused, so it leaves out the paused marker too.
  auto top = TodoNode::make("top", "Inbox task", false);
  root->children.push_back(top);
  startOn(top);
  badge->openSheet();
  ASSERT_TRUE(shell->sheetOpen());
  EXPECT_FALSE(findNamed(*shell, "tamlo-timer-sheet-path"));
  EXPECT_FALSE(findNamed(*shell, "tamlo-timer-sheet-paused"));
}

TEST_F(TimerBadgeTest, CommentSheetSuggestsTheListsBillableAndAnswers) {
  root->children[0]->billable = true;  // the task inherits it
  // The outer optional is empty while the callback has not run; an empty inner value means the
  // sheet was dismissed.
  std::optional<std::optional<TimerChoice>> answer;
  showTimerCommentSheet(*shell, *task, *root, [&](std::optional<TimerChoice> c) { answer = c; });
  ASSERT_TRUE(shell->sheetOpen());
  auto& billable = dynamic_cast<Gtk::Switch&>(named("tamlo-timer-start-billable"));
  EXPECT_TRUE(billable.get_active());
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-timer-start-suggestion")).get_text(),
            ui::texts().billableSuggested(ui::texts().billableYesShort()));
  auto& comment = dynamic_cast<Gtk::Entry&>(named("tamlo-timer-start-comment"));
  EXPECT_TRUE(comment.is_focus()) << "the comment field takes the focus";
  // Turning the switch off changes only the choice; the subtitle still shows the list's suggested
  // value.
  billable.set_active(false);
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(named("tamlo-timer-start-suggestion")).get_text(),
            ui::texts().billableSuggested(ui::texts().billableYesShort()))
      << "the subtitle keeps the suggestion";
  testing::themeScreenshots(*window, "timer-comment-sheet",
                            {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  // Enter in the comment field submits. The comment is passed untrimmed, with the billable value
  // as last set (off).
  comment.set_text("  call ");
  comment.activate();
  testing::drainMainContext();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, (TimerChoice{false, "  call "}));
  EXPECT_FALSE(shell->sheetOpen());

  answer.reset();
  // A fresh sheet starts again from the suggested billable value and an empty comment, so "Start"
  // answers {true, ""}.
  showTimerCommentSheet(*shell, *task, *root, [&](std::optional<TimerChoice> c) { answer = c; });
  click("tamlo-timer-start");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, (TimerChoice{true, ""}));

  answer.reset();
  showTimerCommentSheet(*shell, *task, *root, [&](std::optional<TimerChoice> c) { answer = c; });
  // Escape dismisses the sheet, and the callback gets an empty choice rather than not being
  // called.
  shell->handleEscape();
  testing::drainMainContext();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer) << "dismissed";
}

}  // namespace
}  // namespace tamlo::times
