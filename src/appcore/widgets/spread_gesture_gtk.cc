/*
 * Feeds the touch points of a GTK zoom gesture into a PinchSpreadDetector and reports a detected
 * spread through onSpread on the next idle rather than inside the touch handler. The idle callback
 * carries a lifetime token, so a SpreadGesture destroyed before the idle runs reports nothing.
 */
#include "widgets/spread_gesture_gtk.h"

#include <cstdint>
#include <utility>

namespace tamlo::widgets {

namespace {

int fingerOf(const GdkEventSequence* sequence) {
  // The sequence pointer's value, cut to int, serves as the finger id.
  return static_cast<int>(reinterpret_cast<intptr_t>(sequence));
}

}  // namespace

SpreadGesture::SpreadGesture(Gtk::Widget& area, std::function<void(Point)> onSpread)
    : onSpread_(std::move(onSpread)), detector_([this](Point centre) {
        Glib::signal_idle().connect_once([this, alive = lifetime_.token(), centre] {
          if (alive && onSpread_) onSpread_(centre);
        });
      }) {
  area.add_events(Gdk::TOUCH_MASK);
  // The zoom gesture only reports where the two fingers are.
  zoom_ = Gtk::GestureZoom::create(area);
  zoom_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  zoom_->signal_begin().connect([this](GdkEventSequence*) {
    // The gesture begins with its touches already down, so each current sequence is reported as a
    // new pointer here.
    for (auto* sequence : zoom_->get_sequences()) {
      double x = 0, y = 0;
      if (zoom_->get_point(const_cast<GdkEventSequence*>(sequence), x, y))
        detector_.pointerDown(fingerOf(sequence), {x, y}, true);
    }
  });
  zoom_->signal_update().connect([this](GdkEventSequence* sequence) {
    double x = 0, y = 0;
    if (zoom_->get_point(sequence, x, y)) detector_.pointerMove(fingerOf(sequence), {x, y}, true);
  });
  // End and cancel both lift the finger, so a cancelled touch never stays down in the detector.
  auto lift = [this](GdkEventSequence* sequence) { detector_.pointerEnd(fingerOf(sequence)); };
  zoom_->signal_end().connect(lift);
  zoom_->signal_cancel().connect(lift);
}

}  // namespace tamlo::widgets
