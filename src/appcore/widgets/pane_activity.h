// What the list screen's side panes and pages keep alike: one rebuild at the
// next idle however many changes asked for it, and whether the pane is the
// axis' current one, which decides whether it takes the keyboard.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <utility>

#include "platform/task.h"

namespace tamlo::widgets {

class IdleRebuild {
 public:
  explicit IdleRebuild(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}
  // Asks for one rebuild; none runs once this is gone.
  void schedule();

 private:
  std::function<void()> rebuild_;
  bool queued_ = false;
  platform::Lifetime lifetime_;
};

class PaneActivity {
 public:
  explicit PaneActivity(Gtk::Widget& pane) : pane_(pane) {}
  bool active() const { return active_; }
  // False when nothing changed. The pane may take the focus only while active.
  bool change(bool active);
  // After the frame that shows it, the pane takes the focus if still active.
  void focusSoon();

 private:
  Gtk::Widget& pane_;
  bool active_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::widgets
