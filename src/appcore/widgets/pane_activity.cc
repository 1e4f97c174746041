/*
 * Each idle callback carries a lifetime token, so it does nothing once its owner is gone; schedule
 * keeps queued_ set until its idle runs, so many asks before then yield one rebuild.
 */
#include "widgets/pane_activity.h"

namespace tamlo::widgets {

void IdleRebuild::schedule() {
  if (queued_) return;
  queued_ = true;
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive) return;
    queued_ = false;
    if (rebuild_) rebuild_();
  });
}

bool PaneActivity::change(bool active) {
  if (active == active_) return false;
  active_ = active;
  pane_.set_can_focus(active);
  return true;
}

void PaneActivity::focusSoon() {
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (alive && active_) pane_.grab_focus();
  });
}

}  // namespace tamlo::widgets
