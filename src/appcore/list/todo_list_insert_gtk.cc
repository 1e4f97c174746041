// The list page's insert gestures on widgets: the pull past either end (the
// wheel, the touchpad, a mouse or touch drag) and the two-finger spread. The
// rules come from list/insert_gestures; the handlers only observe, so the
// rows under them keep every press.
#include <algorithm>

#include "list/todo_list_page.h"

namespace tamlo {

namespace {

// A scroll that sends no stop event has ended this long after its last step.
constexpr unsigned kWheelEndMs = 180;
constexpr double kWheelStep = 50;

// A wheel steps without a hand on the list; a touchpad or a finger pulls it.
bool pullsTheList(GdkEventScroll* e) {
  auto* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(e));
  const auto source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
  return source == GDK_SOURCE_TOUCHPAD || source == GDK_SOURCE_TOUCHSCREEN;
}

}  // namespace

bool TodoListPage::onListScroll(GdkEventScroll* e) {
  auto& s = *state_;
  const bool blocked = s.addRowOpen || s.reorderDragActive || !pullsTheList(e);
  if (s.addRowOpen) {
    s.pull.overscroll(0, true);
    return true;
  }
  double dy = 0;
  if (e->direction == GDK_SCROLL_SMOOTH) {
    dy = e->delta_y * kWheelStep;
  } else if (e->direction == GDK_SCROLL_UP) {
    dy = -kWheelStep;
  } else if (e->direction == GDK_SCROLL_DOWN) {
    dy = kWheelStep;
  }
  // The user takes over from a smooth scroll under way.
  if (scrollAnim_.tickId) {
    remove_tick_callback(scrollAnim_.tickId);
    scrollAnim_.tickId = 0;
  }
  const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  const double wanted = adjustment_->get_value() + dy;
  adjustment_->set_value(std::clamp(wanted, 0.0, end));
  if (wanted < 0) s.pull.overscroll(wanted, blocked);
  if (wanted > end) s.pull.overscroll(wanted - end, blocked);
  scrollEndTimer_.disconnect();
  if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(e))) {
    settlePull(s.pull.scrollEnd(s.addRowOpen));
  } else if (s.pull.down() > 0 || s.pull.up() > 0) {
    scrollEndTimer_ = Glib::signal_timeout().connect(
        [this] {
          settlePull(state_->pull.scrollEnd(state_->addRowOpen));
          return false;
        },
        kWheelEndMs);
  }
  return true;
}

void TodoListPage::settlePull(PullOpen open) {
  if (state_->reorderDragActive || !state_->canAddHere()) return;
  if (state_->applyPull(open)) showOpenedAddRow();
}

double TodoListPage::preItemsHeight() const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind == ListRowKind::openTask || rows_[i].kind == ListRowKind::openList) return offsets_[i];
  }
  return 0;
}

void TodoListPage::insertInlineAtGap(int gap) {
  if (state_->addRowOpen || !state_->canAddHere()) return;
  const auto node = state_->insertInlineAt(gap);
  if (!node) return;
  rebuild();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node == node) animateScrollTo(offsets_[i] - adjustment_->get_page_size() / 3);
  }
}

void TodoListPage::buildInsertGestures() {
  // A primary-button drag with the list at an end pulls it; so does a finger.
  rowsLayout_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK |
                         Gdk::TOUCH_MASK);
  pullDrag_ = Gtk::GestureDrag::create(rowsLayout_);
  pullDrag_->set_button(GDK_BUTTON_PRIMARY);
  pullDrag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  pullDrag_->signal_drag_begin().connect([this](double, double y) {
    if (state_->reorderDragActive) return;
    const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
    state_->pull.mouseDown(y, adjustment_->get_value(), end);
  });
  pullDrag_->signal_drag_update().connect([this](double, double dy) {
    double x = 0, y = 0;
    pullDrag_->get_start_point(x, y);
    state_->pull.mouseMove(y + dy, state_->reorderDragActive || state_->addRowOpen);
  });
  pullDrag_->signal_drag_end().connect([this](double, double) {
    if (!state_->reorderDragActive) settlePull(state_->pull.mouseUp(state_->addRowOpen));
  });
  pullDrag_->signal_cancel().connect([this](GdkEventSequence*) { state_->pull.mouseCancel(); });

  pinch_ = PinchSpreadDetector([this, alive = lifetime_.token()](Point centre) {
    // Out of the touch handler: the insert rebuilds the rows under the fingers.
    Glib::signal_idle().connect_once([this, alive, centre] {
      if (!alive || state_->addRowOpen) return;
      const double y = std::max(0.0, centre.y + adjustment_->get_value());
      const auto geometry = state_->gapGeometry(preItemsHeight());
      insertInlineAtGap(std::clamp(contentYToGap(geometry, y), 0, geometry.openCount));
    });
  });
  // Two fingers: the zoom gesture only reports where they are, it claims nothing.
  spread_ = Gtk::GestureZoom::create(rowsLayout_);
  spread_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  auto feed = [this](GdkEventSequence*) {
    for (auto* sequence : spread_->get_sequences()) {
      double x = 0, y = 0;
      if (!spread_->get_point(const_cast<GdkEventSequence*>(sequence), x, y)) continue;
      const int finger = static_cast<int>(reinterpret_cast<intptr_t>(sequence));
      pinch_.pointerDown(finger, {x, y}, true);
    }
  };
  spread_->signal_begin().connect(feed);
  spread_->signal_update().connect([this](GdkEventSequence* sequence) {
    double x = 0, y = 0;
    if (spread_->get_point(sequence, x, y))
      pinch_.pointerMove(static_cast<int>(reinterpret_cast<intptr_t>(sequence)), {x, y}, true);
  });
  auto lift = [this](GdkEventSequence* sequence) {
    pinch_.pointerEnd(static_cast<int>(reinterpret_cast<intptr_t>(sequence)));
  };
  spread_->signal_end().connect(lift);
  spread_->signal_cancel().connect(lift);
}

}  // namespace tamlo
