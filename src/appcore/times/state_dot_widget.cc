#include "times/state_dot_widget.h"

#include <utility>

#include "times/timer_badge_view.h"

namespace tamlo::times {

namespace {
constexpr int kSize = 8;
}

StateDot::StateDot(platform::Clock& clock, bool paused) : clock_(clock), paused_(!paused) {
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_name("tamlo-timer-dot");
  setPaused(paused);
}

StateDot::~StateDot() {
  stopPulse();
}

void StateDot::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  stopPulse();
  if (paused_) {
    opacity_ = kPausedDotOpacity;
  } else {
    pulseStart_ = clock_.nowMs();
    step();
  }
  queue_draw();
}

void StateDot::stopPulse() {
  if (timer_) clock_.cancel(std::exchange(timer_, 0));
}

void StateDot::step() {
  opacity_ = runningDotOpacity(clock_.nowMs() - pulseStart_);
  queue_draw();
  timer_ = clock_.schedule(kDotStepMs, [this] {
    timer_ = 0;
    step();
  });
}

bool StateDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  Gdk::RGBA color;
  if (paused_) {
    if (!get_style_context()->lookup_color("tamlo_textFaint", color)) color.set_rgba(0.5, 0.5, 0.5);
  } else {
    color.set_rgba(((kRunningGreen >> 16) & 0xFF) / 255.0, ((kRunningGreen >> 8) & 0xFF) / 255.0,
                   (kRunningGreen & 0xFF) / 255.0);
  }
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha() * opacity_);
  cr->arc(w / 2, h / 2, kSize / 2.0, 0, 2 * G_PI);
  cr->fill();
  return true;
}

}  // namespace tamlo::times
