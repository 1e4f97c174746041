/*
 * Draws a fixed 8-pixel round dot whose colour follows the paused flag and whose opacity is set
 * from outside: a fixed paused opacity, or one taken from the worked second while running. A
 * redraw is queued only when the opacity actually changes.
 */
#include "times/state_dot_widget.h"

#include "times/timer_badge_view.h"

namespace tamlo::times {

namespace {
constexpr int kSize = 8;
}

StateDot::StateDot(bool paused) : paused_(paused), opacity_(paused ? kPausedDotOpacity : 1.0) {
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_name("tamlo-timer-dot");
}

void StateDot::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  setOpacity(paused_ ? kPausedDotOpacity : 1.0);
}

void StateDot::breathe(int64_t workedSeconds) {
  // A paused dot ignores breaths, so it keeps its paused opacity until it is resumed.
  if (!paused_) setOpacity(runningDotOpacity(workedSeconds));
}

void StateDot::setOpacity(double opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  queue_draw();
}

bool StateDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  Gdk::RGBA color;
  if (paused_) {
    if (!get_style_context()->lookup_color("tamlo_textFaint", color)) color.set_rgba(0.5, 0.5, 0.5);
  } else {
    // kRunningGreen is unpacked as 0xRRGGBB, with each byte scaled to 0..1. A paused dot falls
    // back to mid grey when the theme lacks the named colour.
    color.set_rgba(((kRunningGreen >> 16) & 0xFF) / 255.0, ((kRunningGreen >> 8) & 0xFF) / 255.0,
                   (kRunningGreen & 0xFF) / 255.0);
  }
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha() * opacity_);
  cr->arc(w / 2, h / 2, kSize / 2.0, 0, 2 * G_PI);
  cr->fill();
  return true;
}

}  // namespace tamlo::times
