// The timer's state dot: a green pulse while running, faint and still while
// paused. The pulse steps on the app clock, coarsely, so a timer left on
// screen costs little.
#pragma once

#include <gtkmm.h>

#include "platform/clock.h"

namespace tamlo::times {

class StateDot : public Gtk::DrawingArea {
 public:
  // clock must outlive the dot.
  StateDot(platform::Clock& clock, bool paused);
  ~StateDot() override;

  void setPaused(bool paused);
  bool paused() const { return paused_; }
  double opacity() const { return opacity_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void step();
  void stopPulse();

  platform::Clock& clock_;
  bool paused_;
  double opacity_ = 1.0;
  int64_t pulseStart_ = 0;
  platform::TimerId timer_ = 0;
};

}  // namespace tamlo::times
