/*
 * The driver holds at most one drag. begin records where the row was grabbed and starts a frame
 * tick, and move stores the pointer and re-lays the rows. updateTarget and displayedTop work out
 * positions from the stored pointer and the scroll value. end stops the tick and returns the drop.
 * The tick only scrolls, and the rows follow because they are placed relative to the adjustment.
 */
#include "widgets/row_drag_gtk.h"

#include <algorithm>
#include <vector>

namespace tamlo {

RowDragDriver::RowDragDriver(Host host) : host_(std::move(host)) {}

RowDragDriver::~RowDragDriver() {
  stopTicking();
}

void RowDragDriver::stopTicking() {
  if (!drag_ || !drag_->tickId) return;
  // The tick is removed only while the view's object is still a widget.
  if (host_.view && GTK_IS_WIDGET(host_.view->gobj())) host_.view->remove_tick_callback(drag_->tickId);
  drag_->tickId = 0;
}

double RowDragDriver::viewportYOf(double rootY) const {
  int ox = 0, oy = 0;
  if (auto window = host_.view->get_window()) window->get_origin(ox, oy);
  // Only the vertical origin matters: rootY 500 with the window at 120 gives 380.
  return rootY - oy;
}

void RowDragDriver::begin(std::string key, widgets::TaskRowWidget* widget, DragSection section, size_t row,
                          double rootY) {
  // A second begin, or a row outside the section, is ignored.
  if (drag_ || !section.contains(row)) return;
  Drag d;
  d.key = std::move(key);
  d.widget = widget;
  d.section = section;
  d.oldIndex = d.target = static_cast<int>(row - section.first);
  d.pointerY = viewportYOf(rootY);
  // Grab offset example: pointer at 380, row top at 1000 and scroll at 700 put the row at 300 in
  // the view, giving an offset of 80.
  d.grabOffset = d.pointerY - (host_.rowTop(row) - host_.adjustment->get_value());
  drag_ = d;
  drag_->tickId = host_.view->add_tick_callback(
      [this](const Glib::RefPtr<Gdk::FrameClock>& clock) { return tick(clock); });
  host_.placeRows();
}

void RowDragDriver::move(double rootY) {
  if (!drag_) return;
  drag_->pointerY = viewportYOf(rootY);
  host_.placeRows();
}

std::optional<RowDragDriver::Drop> RowDragDriver::end(bool drop) {
  if (!drag_) return std::nullopt;
  stopTicking();
  const Drop d{drag_->oldIndex, drag_->target};
  drag_.reset();
  if (!drop || d.target == d.oldIndex) return std::nullopt;
  return d;
}

void RowDragDriver::resync(DragSection section, size_t row) {
  if (!drag_) return;
  drag_->section = section;
  drag_->oldIndex = static_cast<int>(row - section.first);
  // If the section shrank, the target is pulled back into range.
  drag_->target = std::min(drag_->target, static_cast<int>(section.count) - 1);
}

void RowDragDriver::updateTarget() {
  if (!drag_) return;
  auto& d = *drag_;
  // One entry more than the row count, so that the last row's end is included.
  std::vector<double> tops(d.section.count + 1);
  for (size_t i = 0; i < tops.size(); ++i) tops[i] = host_.rowTop(d.section.first + i);
  const double height = rowHeight(draggedRow());
  const double centre = host_.adjustment->get_value() + d.pointerY - d.grabOffset + height / 2;
  d.target = dragTargetIndex(tops, d.oldIndex, centre);
}

double RowDragDriver::displayedTop(size_t i) const {
  if (!drag_ || !drag_->section.contains(i)) return host_.rowTop(i);
  const auto& d = *drag_;
  const int index = static_cast<int>(i - d.section.first);
  if (index == d.oldIndex) return host_.adjustment->get_value() + d.pointerY - d.grabOffset;
  return host_.rowTop(i) + dragShiftOf(index, d.oldIndex, d.target, rowHeight(draggedRow()));
}

bool RowDragDriver::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  if (!drag_) return false;
  const gint64 now = clock->get_frame_time();
  // The first frame moves nothing, and a stalled frame counts as at most 0.1 s.
  const double dt = drag_->lastFrameUs ? std::min(0.1, (now - drag_->lastFrameUs) / 1e6) : 0;
  drag_->lastFrameUs = now;
  auto& adj = *host_.adjustment.operator->();
  // The height is kept at least 1 so the speed rule never gets a zero-height view.
  const double view = std::max(1, host_.view->get_allocated_height());
  const double speed = autoScrollSpeed(autoScroll_, drag_->pointerY, view);
  const double end = std::max(0.0, adj.get_upper() - adj.get_page_size());
  // The value stays between 0 and the last scrollable position, upper minus page size.
  const double value = std::clamp(adj.get_value() + speed * dt, 0.0, end);
  // The row stays under the pointer while the content moves beneath it.
  if (value != adj.get_value()) adj.set_value(value);
  return true;
}

}  // namespace tamlo
