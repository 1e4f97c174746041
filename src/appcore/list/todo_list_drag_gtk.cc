// The list page's row drag by the handle, with auto-scroll near the ends of
// the view, and its smooth scrolls. The geometry comes from list/row_drag.
#include <algorithm>

#include "list/todo_list_page.h"
#include "settings/settings_service.h"

namespace tamlo {

namespace {

constexpr double kScrollAnimationMs = 250;

double easeOutCubic(double t) {
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

double TodoListPage::viewportYOf(double rootY) {
  int ox = 0, oy = 0;
  if (auto window = rowsLayout_.get_window()) window->get_origin(ox, oy);
  return rootY - oy;
}

double TodoListPage::displayedTop(size_t i) const {
  if (!rowDrag_ || !rowDrag_->section.contains(i)) return offsets_[i];
  const auto& d = *rowDrag_;
  const int index = static_cast<int>(i - d.section.first);
  if (index == d.oldIndex) return adjustment_->get_value() + d.pointerY - d.grabOffset;
  const size_t dragged = d.section.first + static_cast<size_t>(d.oldIndex);
  return offsets_[i] + dragShiftOf(index, d.oldIndex, d.target, rows_[dragged].height);
}

void TodoListPage::onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase,
                                double rootY) {
  using Phase = widgets::TaskRowView::HandlePhase;
  if (phase == Phase::begin) {
    if (rowDrag_ || state_->addRowOpen || state_->renamingId) return;
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.key == key; });
    auto widget = std::find_if(pool_.begin(), pool_.end(),
                               [&](auto* w) { return w->get_visible() && w->boundKey() == key; });
    if (it == rows_.end() || widget == pool_.end()) return;
    const size_t row = static_cast<size_t>(it - rows_.begin());
    const auto section = dragSectionOf(rows_, row, deps_.settings.listsAtEnd());
    if (!section.count) return;
    RowDrag d;
    d.key = key;
    d.widget = *widget;
    d.section = section;
    d.oldIndex = d.target = static_cast<int>(row - section.first);
    d.pointerY = viewportYOf(rootY);
    d.grabOffset = d.pointerY - (offsets_[row] - adjustment_->get_value());
    rowDrag_ = d;
    rowDrag_->tickId =
        add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) { return tickRowDrag(clock); });
    state_->setReorderDragActive(true);
    bindVisibleRows();
    return;
  }
  if (!rowDrag_) return;
  if (phase == Phase::move) {
    rowDrag_->pointerY = viewportYOf(rootY);
    bindVisibleRows();
    return;
  }
  endRowDrag(phase == Phase::end);
}

void TodoListPage::updateDragTarget() {
  auto& d = *rowDrag_;
  const auto first = offsets_.begin() + static_cast<long>(d.section.first);
  const std::vector<double> tops(first, first + static_cast<long>(d.section.count) + 1);
  const double height = tops[static_cast<size_t>(d.oldIndex) + 1] - tops[static_cast<size_t>(d.oldIndex)];
  const double centre = adjustment_->get_value() + d.pointerY - d.grabOffset + height / 2;
  d.target = dragTargetIndex(tops, d.oldIndex, centre);
}

bool TodoListPage::tickRowDrag(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  if (!rowDrag_) return false;
  const gint64 now = clock->get_frame_time();
  const double dt = rowDrag_->lastFrameUs ? std::min(0.1, (now - rowDrag_->lastFrameUs) / 1e6) : 0;
  rowDrag_->lastFrameUs = now;
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  const double speed = autoScrollSpeed(autoScroll_, rowDrag_->pointerY, view);
  const double end = std::max(0.0, offsets_.back() - adjustment_->get_page_size());
  const double value = std::clamp(adjustment_->get_value() + speed * dt, 0.0, end);
  // The row stays under the pointer while the content moves beneath it.
  if (value != adjustment_->get_value()) adjustment_->set_value(value);
  return true;
}

void TodoListPage::syncRowDrag() {
  if (!rowDrag_) return;
  auto it =
      std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.key == rowDrag_->key; });
  const auto section = it == rows_.end() ? DragSection{}
                                         : dragSectionOf(rows_, static_cast<size_t>(it - rows_.begin()),
                                                         deps_.settings.listsAtEnd());
  if (!section.count) {
    // The row left (a sync removed it, say): the drag ends without a drop.
    if (rowDrag_->tickId) remove_tick_callback(rowDrag_->tickId);
    rowDrag_.reset();
    state_->setReorderDragActive(false);
    return;
  }
  rowDrag_->section = section;
  rowDrag_->oldIndex = static_cast<int>(static_cast<size_t>(it - rows_.begin()) - section.first);
  rowDrag_->target = std::min(rowDrag_->target, static_cast<int>(section.count) - 1);
}

void TodoListPage::endRowDrag(bool drop) {
  if (!rowDrag_) return;
  const auto d = *rowDrag_;
  const auto kind =
      drop ? rows_[d.section.first + static_cast<size_t>(d.oldIndex)].kind : ListRowKind::openTask;
  if (d.tickId) remove_tick_callback(d.tickId);
  rowDrag_.reset();
  state_->setReorderDragActive(false);
  if (drop && d.target != d.oldIndex) dropDraggedRow(kind, d.oldIndex, d.target);
  rebuild();
}

void TodoListPage::dropDraggedRow(ListRowKind kind, int oldIndex, int target) {
  const int slot = dropSlotOf(oldIndex, target);
  switch (dropSectionOf(kind, deps_.settings.listsAtEnd())) {
    case DropSection::tasks:
      state_->reorderTasks(oldIndex, slot);
      break;
    case DropSection::lists:
      state_->reorderLists(oldIndex, slot);
      break;
    case DropSection::mixed:
      state_->reorderItems(oldIndex, slot);
      break;
    default:
      break;
  }
}

void TodoListPage::animateScrollTo(double value) {
  const double end = std::max(0.0, offsets_.empty() ? 0.0 : offsets_.back() - adjustment_->get_page_size());
  scrollAnim_.to = std::clamp(value, 0.0, end);
  scrollAnim_.from = adjustment_->get_value();
  scrollAnim_.startUs = 0;
  if (scrollAnim_.tickId || scrollAnim_.from == scrollAnim_.to) return;
  scrollAnim_.tickId = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!scrollAnim_.startUs) scrollAnim_.startUs = now;
    const double t = std::min(1.0, (now - scrollAnim_.startUs) / 1000.0 / kScrollAnimationMs);
    adjustment_->set_value(scrollAnim_.from + (scrollAnim_.to - scrollAnim_.from) * easeOutCubic(t));
    if (t < 1) return true;
    scrollAnim_.tickId = 0;
    return false;
  });
}

}  // namespace tamlo
