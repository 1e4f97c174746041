// The list page's row drag by the handle, with auto-scroll near the ends of
// the view, and its smooth scrolls. The geometry comes from widgets/rules/row_drag.
#include <algorithm>

#include "list/row_drag_sections.h"
#include "list/todo_list_page.h"
#include "settings/settings_service.h"

namespace tamlo {

// Converts a screen (root) y to a y within the rows layout's window by subtracting that window's
// screen origin. Before the layout has a window the origin stays 0, so the root y comes back
// unchanged.
double TodoListPage::viewportYOf(double rootY) {
  int ox = 0, oy = 0;
  if (auto window = rowsLayout_.get_window()) window->get_origin(ox, oy);
  return rootY - oy;
}

// A begin starts a drag only when none is running, the add row is closed and no rename is under
// way. It also needs the key both among the rows and on a visible pooled widget. Move forwards the
// pointer y, and any other phase ends the drag, with a drop only for Phase::end.
void TodoListPage::onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase,
                                double rootY) {
  using Phase = widgets::TaskRowView::HandlePhase;
  if (phase == Phase::begin) {
    if (rowDrag_.active() || state_->addRowOpen() || state_->renamingId()) return;
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.key == key; });
    auto widget = std::find_if(pool_.begin(), pool_.end(),
                               [&](auto* w) { return w->get_visible() && w->boundKey() == key; });
    if (it == rows_.end() || widget == pool_.end()) return;
    const size_t row = static_cast<size_t>(it - rows_.begin());
    const auto section = dragSectionOf(rows_, row, deps_.settings.listsAtEnd());
    // A zero-count section means the row has nowhere to move within its group, so the press is
    // ignored and no drag state is set.
    if (!section.count) return;
    state_->setReorderDragActive(true);
    rowDrag_.begin(key, *widget, section, row, rootY);
    return;
  }
  if (!rowDrag_.active()) return;
  if (phase == Phase::move) return rowDrag_.move(rootY);
  endRowDrag(phase == Phase::end);
}

// Runs after the rows change under a live drag: the dragged row is found again by key, since its
// index may have shifted.
void TodoListPage::syncRowDrag() {
  if (!rowDrag_.active()) return;
  const std::string key = rowDrag_.key();
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.key == key; });
  // When the key is gone, it equals end and row equals rows_.size(); that index only reaches
  // resync when the section is non-empty, which the check below rules out.
  const size_t row = static_cast<size_t>(it - rows_.begin());
  const auto section =
      it == rows_.end() ? DragSection{} : dragSectionOf(rows_, row, deps_.settings.listsAtEnd());
  if (!section.count) {
    // The row left (a sync removed it, say): the drag ends without a drop.
    rowDrag_.end(false);
    state_->setReorderDragActive(false);
    return;
  }
  rowDrag_.resync(section, row);
}

void TodoListPage::endRowDrag(bool drop) {
  if (!rowDrag_.active()) return;
  // The kind is read through draggedRow() while the drag is still active, before end() is called.
  const auto kind = rows_[rowDrag_.draggedRow()].kind;
  const auto landed = rowDrag_.end(drop);
  state_->setReorderDragActive(false);
  if (landed) dropDraggedRow(kind, landed->oldIndex, landed->target);
  // The rows are rebuilt whether or not the drop landed, so the dragged row's widget returns to
  // its laid-out place.
  rebuild();
}

void TodoListPage::dropDraggedRow(ListRowKind kind, int oldIndex, int target) {
  const int slot = dropSlotOf(oldIndex, target);
  // The row's kind and the listsAtEnd setting pick which of the state's reorders receives the old
  // index and slot; any other section leaves the order as it was.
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

void TodoListPage::animateScrollTo(double value, double durationMs) {
  // The target is clamped to [0, end], where end is the content height (the last offset) minus the
  // page size, floored at 0. For example, last offset 1200 and page 500 give end 700, so a request
  // for 900 scrolls to 700; an empty list always scrolls to 0.
  const double end = std::max(0.0, offsets_.empty() ? 0.0 : offsets_.back() - adjustment_->get_page_size());
  scrollAnim_.animateTo(adjustment_->get_value(), std::clamp(value, 0.0, end), durationMs);
}

}  // namespace tamlo
