/*
 * Shows one SnackBar at a time as a row holding a label, an optional action button and an optional
 * close button. show replaces the current bar in one of two ways: a keepUnderOthers bar replaced
 * by an ordinary one is moved into held_ without its onClosed, and any other bar is closed. Every
 * close then asks restoreHeldWhenIdle to show the held bar again on the next idle, if nothing else
 * is showing by then. The display timer and the restore callback both go through the app clock and
 * are cancelled in the destructor.
 */
#include "widgets/snack_bar.h"

#include <stdexcept>

#include "l10n/app_texts.h"
#include "platform/log.h"
#include "theme/theme_css.h"
#include "widgets/rules/display_text.h"

namespace tamlo::widgets {

namespace {
// A snack bar quotes titles in a few lines at most.
constexpr DisplayTextLimits kSnackLimits{16, 200, 3, 300};
}  // namespace

SnackBarHost::SnackBarHost(platform::Clock& clock) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), clock_(clock) {
  set_name("tamlo-snackbar-host");
  set_valign(Gtk::ALIGN_END);
  set_halign(Gtk::ALIGN_FILL);
  setMargins(18, 18);
  bar_.get_style_context()->add_class(theme::kCssSnackBar);
  bar_.set_name("tamlo-snackbar");
  label_.set_line_wrap(true);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  label_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::snackText));
  action_.set_relief(Gtk::RELIEF_NONE);
  action_.get_style_context()->add_class(theme::kCssTextButton);
  action_.set_name("tamlo-snackbar-action");
  action_.signal_clicked().connect([this] { activateAction(); });
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  close_.set_name("tamlo-snackbar-close");
  close_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::snackText));
  close_.signal_clicked().connect([this] { dismissClosable(); });
  bar_.pack_start(label_, true, true);
  bar_.pack_end(close_, false, false);
  bar_.pack_end(action_, false, false);
  bar_.set_margin_start(0);
  pack_start(bar_, false, false);
  // Only the bar is shown and hidden: hiding the host, an overlay child of
  // the shell, re-laid out and repainted the whole window each time.
  bar_.set_no_show_all(true);
  // Qualified because this class's own show takes a SnackBar and hides the base one.
  Gtk::Box::show();
}

SnackBarHost::~SnackBarHost() {
  if (timer_) clock_.cancel(timer_);
  if (restoreTimer_) clock_.cancel(restoreTimer_);
}

void SnackBarHost::setMargins(int side, int bottom) {
  set_margin_start(side);
  set_margin_end(side);
  set_margin_bottom(bottom);
}

void SnackBarHost::show(SnackBar bar) {
  if (!get_toplevel() || !get_toplevel()->get_is_toplevel())
    throw std::logic_error("snack bar host is not in a window");
  // A new keepUnderOthers bar discards any held one, so at most one such bar waits.
  if (bar.keepUnderOthers) held_.reset();
  // A keepUnderOthers bar replaced by an ordinary bar is only put aside, with no onClosed. Any
  // other shown bar is closed and its onClosed runs.
  if (showing_ && current_.keepUnderOthers && !bar.keepUnderOthers) {
    putAside();
  } else if (showing_) {
    close(false);
  }
  current_ = std::move(bar);
  showing_ = true;
  label_.set_text(displayText(current_.text, kSnackLimits));
  // The previous message's class is removed before the new one is added, so classes never pile up
  // on the bar across messages.
  if (!shownClass_.empty()) bar_.get_style_context()->remove_class(shownClass_);
  shownClass_ = current_.styleClass;
  if (!shownClass_.empty()) bar_.get_style_context()->add_class(shownClass_);
  if (current_.actionLabel) {
    action_.set_label(*current_.actionLabel);
    action_.show();
  } else {
    action_.hide();
  }
  close_.set_visible(current_.closable);
  if (current_.closable) close_.set_tooltip_text(ui::texts().close());
  label_.show();
  bar_.show();
  // A durationMs of 0 or less schedules nothing: the bar stays until its action, its close button,
  // hide or a newer bar.
  if (current_.durationMs > 0) {
    timer_ = clock_.schedule(current_.durationMs, [this] {
      timer_ = 0;
      close(false);
    });
  }
}

void SnackBarHost::hide() {
  if (!showing_) return;
  // A keepUnderOthers bar is put aside and asked back on idle, so removing all bars never ends it.
  if (current_.keepUnderOthers) {
    putAside();
    restoreHeldWhenIdle();
  } else {
    close(false);
  }
}

void SnackBarHost::putAside() {
  if (timer_) clock_.cancel(timer_);
  timer_ = 0;
  showing_ = false;
  bar_.hide();
  // current_ is reset after the move, so the held bar's callbacks cannot fire from a later close.
  held_ = std::move(current_);
  current_ = SnackBar{};
}

// On idle, so that removing all bars and showing a new one in the same turn
// shows the new one without the held bar flashing in between.
void SnackBarHost::restoreHeldWhenIdle() {
  // At most one idle restore is scheduled at a time, and none when nothing is held.
  if (!held_ || restoreTimer_) return;
  restoreTimer_ = clock_.whenIdle([this] {
    restoreTimer_ = 0;
    if (showing_ || !held_) return;
    SnackBar bar = std::move(*held_);
    held_.reset();
    // show starts a fresh timer, so the restored bar gets its whole durationMs again.
    showSnackBarSafely(this, std::move(bar));
  });
}

void SnackBarHost::activateAction() {
  if (!showing_) return;
  // Copied first: close resets current_, and the action may itself show a new bar.
  auto action = current_.onAction;
  close(true);
  if (action) action();
}

bool SnackBarHost::dismissClosable() {
  if (!showing_ || !current_.closable) return false;
  close(false);
  return true;
}

void SnackBarHost::close(bool byAction) {
  if (timer_) clock_.cancel(timer_);
  timer_ = 0;
  showing_ = false;
  bar_.hide();
  // onClosed is moved out and current_ cleared before it runs, so a callback that shows a new bar
  // finds the host empty. With byAction true, onClosed is skipped, so a bar's action and its
  // onClosed never both run.
  auto closed = std::move(current_.onClosed);
  current_ = SnackBar{};
  if (!byAction && closed) closed();
  restoreHeldWhenIdle();
}

bool showSnackBarSafely(SnackBarHost* host, SnackBar bar) {
  if (!host) return false;
  try {
    host->show(std::move(bar));
    return true;
  } catch (const std::exception& e) {
    log::line("ui", std::string("snackbar not shown: ") + e.what());
  } catch (...) {
    log::line("ui", "snackbar not shown: unknown error");
  }
  return false;
}

}  // namespace tamlo::widgets
