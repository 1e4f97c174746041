// A row dragged by its handle over a list of recycled rows, for the list
// pane and the tasks pane alike: the row follows the pointer, the rows of its
// section step aside, and the view scrolls while the pointer rests near an
// end. The host lays the rows out at displayedTop and writes the drop back;
// the geometry is the row_drag rules'.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "widgets/rules/row_drag.h"

namespace tamlo {

namespace widgets {
class TaskRowWidget;
}

class RowDragDriver {
 public:
  struct Host {
    Gtk::Widget* view = nullptr;  // the layout the rows stand in
    Glib::RefPtr<Gtk::Adjustment> adjustment;
    // Content top of row i; i one past a section's last row gives its end.
    std::function<double(size_t)> rowTop;
    // Lays the rows out again (at displayedTop).
    std::function<void()> placeRows;
  };
  explicit RowDragDriver(Host host);
  ~RowDragDriver();
  RowDragDriver(const RowDragDriver&) = delete;
  RowDragDriver& operator=(const RowDragDriver&) = delete;

  bool active() const { return drag_.has_value(); }
  const std::string& key() const { return drag_->key; }
  widgets::TaskRowWidget* widget() const { return drag_->widget; }
  const DragSection& section() const { return drag_->section; }
  size_t draggedRow() const { return drag_->section.first + static_cast<size_t>(drag_->oldIndex); }

  // widget shows row (of section), pressed at the screen's rootY.
  void begin(std::string key, widgets::TaskRowWidget* widget, DragSection section, size_t row, double rootY);
  void move(double rootY);
  // Where a drop lands: section indices before and after the move.
  struct Drop {
    int oldIndex = 0;
    int target = 0;
  };
  // Ends the drag; the drop when asked for and the row moved.
  std::optional<Drop> end(bool drop);
  // After the rows were made anew: the dragged row's section and place now.
  void resync(DragSection section, size_t row);
  // Where the dragged row would land, from the pointer; before placing rows.
  void updateTarget();
  // Where row i stands in the content while the drag goes on.
  double displayedTop(size_t i) const;

 private:
  struct Drag {
    std::string key;
    widgets::TaskRowWidget* widget = nullptr;
    DragSection section;
    int oldIndex = 0;  // in the section
    int target = 0;
    double grabOffset = 0;  // pointer minus the row's top, in the view
    double pointerY = 0;    // in the view
    gint64 lastFrameUs = 0;
    guint tickId = 0;
  };
  double viewportYOf(double rootY) const;
  double rowHeight(size_t i) const { return host_.rowTop(i + 1) - host_.rowTop(i); }
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void stopTicking();

  Host host_;
  AutoScroll autoScroll_;
  std::optional<Drag> drag_;
};

}  // namespace tamlo
