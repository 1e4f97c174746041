/*
 * Builds the floating timer bar as an event box around a horizontal row and routes its clicks to
 * the caller's actions. showEntry is its only input: it hides the bar for no entry or a stopped
 * one, sets name, dot, icon, tooltip and stopwatch colour only when the entry differs from the
 * last one, and refreshes the stopwatch from the clock on every call. followTracker drives
 * showEntry from a TimeTracker, and trackerActions builds actions that pause and resume through
 * it.
 */
#include "times/floating_timer_badge_widget.h"

#include <utility>

#include "l10n/app_texts.h"
#include "theme/theme_css.h"
#include "times/timer_badge_sheet.h"
#include "times/timer_badge_view.h"
#include "times/times_css_gtk.h"

namespace tamlo::times {
namespace {

void iconButton(Gtk::Button& button, Gtk::Image& image, const char* name, const char* icon,
                const std::string& tooltip) {
  // The image widget belongs to the badge; the button only shows it.
  image.set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  button.set_image(image);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_name(name);
  button.set_tooltip_text(tooltip);
  button.set_valign(Gtk::ALIGN_CENTER);
}

}  // namespace

FloatingTimerBadge::FloatingTimerBadge(platform::Clock& clock, TimerBadgeActions actions)
    : clock_(clock), actions_(std::move(actions)), dot_(false) {
  installTimesCss();
  set_name("tamlo-timer-badge");
  // A parent's show_all does not reveal the bar; only showEntry shows it.
  set_no_show_all(true);
  // No window of its own: the rounded ends show what lies behind the bar.
  set_visible_window(false);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_bottom(16);
  row_.get_style_context()->add_class("tamlo-timer-badge-bar");
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_max_width_chars(32);
  name_.set_xalign(0);
  name_.get_style_context()->add_class("tamlo-timer-name");
  name_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  name_.set_name("tamlo-timer-badge-name");
  stopwatch_.set_name("tamlo-timer-badge-stopwatch");
  iconButton(stop_, stopIcon_, "tamlo-timer-badge-stop", "media-playback-stop-symbolic",
             ui::texts().timerStop());
  iconButton(pauseResume_, pauseResumeIcon_, "tamlo-timer-badge-pause-resume",
             "media-playback-pause-symbolic", ui::texts().timerPause());
  // A bar that moved or changed size is painted whole, frame and shadow included.
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Equal allocations skip the redraw, so only a real move or resize repaints the whole bar.
    if (a == shownAt_) return;
    shownAt_ = a;
    queue_draw();
  });
  pauseResume_.signal_clicked().connect([this] {
    if (!entry_) return;
    // Follows the entry last shown: a paused entry resumes, a running one pauses; an unset action
    // is ignored.
    auto& action = entry_->isPaused() ? actions_.resume : actions_.pause;
    if (action) action();
  });
  stop_.signal_clicked().connect([this] {
    if (actions_.stop) actions_.stop();
  });
  row_.pack_start(dot_, false, false);
  row_.pack_start(name_, true, true);
  row_.pack_start(stopwatch_, false, false);
  row_.pack_start(pauseResume_, false, false);
  row_.pack_start(stop_, false, false);
  row_.show_all();
  add(row_);
  add_events(Gdk::BUTTON_RELEASE_MASK);
  // Connected ahead of the default handler (false), so the badge sees the release first.
  signal_button_release_event().connect(sigc::mem_fun(*this, &FloatingTimerBadge::onRelease), false);
}

FloatingTimerBadge::~FloatingTimerBadge() = default;

void FloatingTimerBadge::showEntry(const std::optional<models::TimeEntry>& entry) {
  // An entry with stoppedAt set is treated like none.
  if (!entry || entry->stoppedAt) {
    entry_.reset();
    hide();
    return;
  }
  // Computed before entry_ is overwritten; true only when an entry was shown and it equals the new
  // one.
  const bool same = entry_ && *entry_ == *entry;
  entry_ = entry;
  if (!same) {
    const TimerBadgeView view = TimerBadgeView::of(*entry, clock_.nowMs());
    if (name_.get_text() != view.taskName) name_.set_text(view.taskName);
    dot_.setPaused(view.paused);
    // Only the picture changes: giving the button its image again tore its
    // content down and built it anew, and only that part was repainted,
    // which once left the bar's lower edge undrawn.
    pauseResumeIcon_.set_from_icon_name(
        view.paused ? "media-playback-start-symbolic" : "media-playback-pause-symbolic",
        Gtk::ICON_SIZE_BUTTON);
    pauseResume_.set_tooltip_text(view.paused ? ui::texts().timerResume() : ui::texts().timerPause());
    auto style = stopwatch_.get_style_context();
    // Stopwatch colour is textMuted while running and textFaint while paused; removing the other
    // class first leaves exactly one of them.
    style->remove_class(theme::cssForegroundClass(view.paused ? theme::PaletteRole::textMuted
                                                              : theme::PaletteRole::textFaint));
    style->add_class(theme::cssForegroundClass(view.paused ? theme::PaletteRole::textFaint
                                                           : theme::PaletteRole::textMuted));
  }
  // Runs for the same entry too, so a tick moves the stopwatch and leaves the rest alone.
  updateStopwatch();
  show();
  if (!same) queue_draw();
}

void FloatingTimerBadge::updateStopwatch() {
  // entry_ is set here, since showEntry calls this only after storing an entry.
  const int64_t worked = entry_->workedAt(clock_.nowMs());
  dot_.breathe(worked);
  stopwatch_.setText(models::formatStopwatch(worked));
}

bool FloatingTimerBadge::onRelease(GdkEventButton* event) {
  // Only the primary button opens the sheet; other buttons propagate on.
  if (event->button != 1) return false;
  // A release on pause or stop is theirs: it reaches the bar too, and the
  // sheet would open over the badge the user just used.
  for (GtkWidget* w = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event)); w;
       w = gtk_widget_get_parent(w)) {
    if (w == GTK_WIDGET(pauseResume_.gobj()) || w == GTK_WIDGET(stop_.gobj())) return false;
  }
  openSheet();
  return true;
}

void FloatingTimerBadge::openSheet() {
  if (entry_) showTimerBadgeSheet(*this, clock_, *entry_, actions_);
}

ListenerSubscription followTracker(FloatingTimerBadge& badge, TimeTracker& tracker) {
  // Shows the current entry at once, then again on each tracker notification; badge and tracker
  // are captured by reference and must outlive the subscription.
  badge.showEntry(tracker.activeEntry());
  return ListenerSubscription(tracker, [&badge, &tracker] { badge.showEntry(tracker.activeEntry()); });
}

TimerBadgeActions trackerActions(TimeTracker& tracker, std::function<void()> stop,
                                 std::function<void(const std::string&)> goToTask) {
  TimerBadgeActions a;
  a.stop = std::move(stop);
  // Pause and resume start the tracker's task and do not wait for it; tracker is captured by
  // reference and must outlive the actions.
  a.pause = [&tracker] { platform::spawn(tracker.pauseTimer(), "timer pause"); };
  a.resume = [&tracker] { platform::spawn(tracker.resumeTimer(), "timer resume"); };
  a.goToTask = std::move(goToTask);
  // Billable hands back the tracker's task, whose result tells whether the value was saved.
  a.billable = [&tracker](bool value) { return tracker.setActiveBillable(value); };
  return a;
}

}  // namespace tamlo::times
