// The badge's stopwatch: a text that changes every second without asking the
// window for a new layout. It only redraws itself, unless its number of
// characters changes (59:59 to 1:00:00).
#pragma once

#include <gtkmm.h>

#include <string>

namespace tamlo::times {

class StopwatchText : public Gtk::DrawingArea {
 public:
  StopwatchText();
  void setText(const std::string& text);
  const std::string& text() const { return text_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;

 private:
  Glib::RefPtr<Pango::Layout> layoutOf(const std::string& text);
  void measure();
  std::string text_;
};

}  // namespace tamlo::times
