// The timer's state dot: green and breathing while running, faint and still
// while paused. It changes only when told, so it costs no frames of its own.
#pragma once

#include <gtkmm.h>

#include <cstdint>

namespace tamlo::times {

class StateDot : public Gtk::DrawingArea {
 public:
  explicit StateDot(bool paused);

  void setPaused(bool paused);
  // The breath of a running dot at a worked second.
  void breathe(int64_t workedSeconds);
  bool paused() const { return paused_; }
  double opacity() const { return opacity_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void setOpacity(double opacity);
  bool paused_;
  double opacity_ = 1.0;
};

}  // namespace tamlo::times
