/*
 * Sizes the header from the window width and splits header actions between the bar and an overflow
 * list. headerMetrics returns one of two fixed metric sets, chosen through compactHeaderButtons.
 */
#include "widgets/rules/page_chrome_layout.h"

#include <cmath>

namespace tamlo {

bool compactHeaderButtons(double windowWidth) {
  return windowWidth < kCompactHeaderBelowWidth;
}

HeaderMetrics headerMetrics(bool compact) {
  HeaderMetrics m;
  m.compact = compact;
  if (compact) {
    m.headerBarPadding = {12, 19, 8, 8};
    m.headerTrailingGap = 2;
    m.headerButtonSlot = 38;
    m.buttonDiameter = 30;
    m.iconSize = 18;
    m.rimWidth = 1.2;
    m.leadingGap = 8;
  } else {
    m.headerBarPadding = {22, 19, 16, 8};
    m.headerTrailingGap = 6;
    m.headerButtonSlot = 52;
    m.buttonDiameter = 36;
    m.iconSize = 22;
    m.rimWidth = 1.5;
    m.leadingGap = 16;
  }
  return m;
}

double pageDotsTop(double topSafeInset) {
  // With a 24 px top inset the dots start at 103.
  return topSafeInset + 19 + 52 + 8;
}
double navEdgeTop(double topSafeInset) {
  return pageDotsTop(topSafeInset) + 16;
}

HeaderActionLayout layoutHeaderActions(const std::vector<HeaderAction>& actions, double maxWidth,
                                       double slotWidth) {
  HeaderActionLayout out;
  const size_t n = actions.size();
  if (n == 0) return out;
  // When every slot fits, the actions stay inline in their given order.
  if (static_cast<double>(n) * slotWidth <= maxWidth) {
    out.inlineActions = actions;
    return out;
  }
  // One slot is held back: maxWidth 200 with 52 px slots gives floor(148/52) = 2. Pinned actions
  // go inline even past that capacity; unpinned ones fill what remains in order, and the rest
  // overflow.
  long capacity = slotWidth > 0 ? static_cast<long>(std::floor((maxWidth - slotWidth) / slotWidth)) : 0;
  long pinned = 0;
  for (const auto& a : actions) pinned += a.pinned ? 1 : 0;
  long free = capacity - pinned;
  for (const auto& a : actions) {
    if (a.pinned) {
      out.inlineActions.push_back(a);
    } else if (free > 0) {
      out.inlineActions.push_back(a);
      --free;
    } else {
      out.overflow.push_back(a);
    }
  }
  return out;
}

}  // namespace tamlo
