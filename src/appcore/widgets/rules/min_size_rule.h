// The minimum-size rule that every screen is wrapped in: below the minimum the
// content keeps its minimum size and scrolls.
#pragma once

namespace tamlo {

inline constexpr double kAppMinWidth = 480;
inline constexpr double kAppMinHeight = 0;  // 0: no minimum height

enum class MinSizeLayout {
  asIs,              // the child fills the window
  horizontalScroll,  // child minWidth wide, full height, in a horizontal scroll view
  verticalScroll,    // child minHeight high, full width, in a vertical scroll view
  bothScroll,        // child minWidth x minHeight in a vertical scroll view inside a horizontal one
};

struct MinSizeDecision {
  MinSizeLayout layout = MinSizeLayout::asIs;
  double childWidth = 0;
  double childHeight = 0;
};

// For a window of width x height logical pixels. A width that is not a number
// is never too small; a height is too small only when minHeight > 0.
MinSizeDecision minSizeLayout(double width, double height, double minWidth = kAppMinWidth,
                              double minHeight = kAppMinHeight);

}  // namespace tamlo
