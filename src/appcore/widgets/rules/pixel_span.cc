#include "widgets/rules/pixel_span.h"

#include <cmath>

namespace tamlo::widgets {

namespace {

// Halves round up on both sides of zero; lround would send -0.5 down and 0.5
// up, opening a gap between a row above the view's top and the next.
int edge(double contentY, double scroll) {
  return static_cast<int>(std::floor(contentY - scroll + 0.5));
}

}  // namespace

PixelSpan pixelSpan(double top, double bottom, double scroll) {
  const int y = edge(top, scroll);
  return {y, edge(bottom, scroll) - y};
}

}  // namespace tamlo::widgets
