#include "widgets/rules/row_drag.h"

#include <algorithm>

namespace tamlo {

// The dragged row goes below every other row whose middle lies above its centre.
int dragTargetIndex(const std::vector<double>& tops, int oldIndex, double centreY) {
  const int count = static_cast<int>(tops.size()) - 1;
  int target = 0;
  for (int i = 0; i < count; ++i) {
    if (i == oldIndex) continue;
    if ((tops[static_cast<size_t>(i)] + tops[static_cast<size_t>(i) + 1]) / 2 < centreY) ++target;
  }
  return std::clamp(target, 0, std::max(0, count - 1));
}

double dragShiftOf(int index, int oldIndex, int target, double draggedHeight) {
  if (index > oldIndex && index <= target) return -draggedHeight;
  if (index < oldIndex && index >= target) return draggedHeight;
  return 0;
}

double autoScrollSpeed(const AutoScroll& rule, double pointerY, double viewHeight) {
  // A view too short for two bands scrolls from its middle.
  const double edge = std::min(rule.edge, viewHeight / 2);
  if (edge <= 0) return 0;
  if (pointerY < edge) return -rule.maxSpeed * std::min(1.0, (edge - pointerY) / edge);
  if (pointerY > viewHeight - edge)
    return rule.maxSpeed * std::min(1.0, (pointerY - (viewHeight - edge)) / edge);
  return 0;
}

}  // namespace tamlo
