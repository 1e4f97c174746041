/*
 * Picks a layout and child size: each axis below its minimum scrolls at that minimum, while the
 * other axis keeps the window's size.
 */
#include "widgets/rules/min_size_rule.h"

namespace tamlo {

MinSizeDecision minSizeLayout(double width, double height, double minWidth, double minHeight) {
  const bool narrow = width < minWidth;  // false for NaN
  const bool low = minHeight > 0 && height < minHeight;
  if (narrow && low) return {MinSizeLayout::bothScroll, minWidth, minHeight};
  if (narrow) return {MinSizeLayout::horizontalScroll, minWidth, height};
  if (low) return {MinSizeLayout::verticalScroll, width, minHeight};
  return {MinSizeLayout::asIs, width, height};
}

}  // namespace tamlo
