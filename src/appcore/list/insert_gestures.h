// The list's insert gestures without widgets: the pull past either end that
// opens the add row and the gap arithmetic that maps a content offset to the
// boundary between open rows. The two-finger spread is widgets/rules/pinch_spread.
#pragma once

namespace tamlo {

// A pull this far past an end opens the add row there.
inline constexpr double kPullToAddDistance = 55;
inline constexpr double kPullMax = 100;

enum class PullOpen { none, top, bottom };

class PullTracker {
 public:
  double down() const { return down_; }
  double up() const { return up_; }
  bool mouseActive() const { return mouseActive_; }

  // Scroll notifications; blocked while a row is dragged or the add row is open.
  void overscroll(double v, bool blocked);
  // Only updates from a user drag count, so the largest pull of the drag wins.
  void scrollUpdate(double offset, double maxExtent, bool userDrag, bool blocked);
  PullOpen scrollEnd(bool addRowOpen);

  // A primary-button mouse drag: the pull follows the pointer both ways.
  void mouseDown(double y, double offset, double maxExtent);
  void mouseMove(double y, bool blocked);
  PullOpen mouseUp(bool addRowOpen);
  void mouseCancel();
  // A row drag started: no pull survives it.
  void reset();

 private:
  PullOpen settle(bool addRowOpen);
  double down_ = 0, up_ = 0;
  bool mouseActive_ = false;
  double mouseStartY_ = 0;
  bool fromTop_ = false, fromBottom_ = false;
};

// The open rows as the gap arithmetic sees them.
struct GapGeometry {
  double preItemsHeight = 0;
  double rowHeight = 76;
  int openCount = 0;
  // Index of the last open task when a divider follows it (lists at the end
  // with both kinds open), else -1.
  int dividerAfter = -1;
};

// Content offset of the boundary after the first count open rows.
double gapContentY(const GapGeometry& g, int count);
// The boundary nearest to content offset y, 0..openCount.
int contentYToGap(const GapGeometry& g, double y);
// The hover line's gap for a pointer at content offset y, or -1 outside the rows.
int hoverGapAt(const GapGeometry& g, double y);

// The band a pull opens at its end: a share of the pull, capped, with a plus
// once it is tall enough to hold one. The bottom band is left out below a pixel.
struct PullPlaceholder {
  double height = 0;
  bool plus = false;
};
PullPlaceholder pullPlaceholder(double pull, bool bottom);

}  // namespace tamlo
