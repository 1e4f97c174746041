/*
 * PullTracker keeps how far the list is pulled past its top (down_) and past its bottom (up_),
 * each clamped to 0..kPullMax. Three sources feed these values: overscroll deltas, offsets from
 * user-drag scroll updates, and a mouse drag from mouseDown to mouseUp. At the end of a gesture,
 * settle decides whether the add row opens and then zeroes both pulls. The gap functions treat the
 * open rows as equal heights after preItemsHeight, with one extra pixel after dividerAfter.
 */
#include "list/insert_gestures.h"

#include <algorithm>
#include <cmath>

namespace tamlo {

namespace {
double clampPull(double v) {
  return std::clamp(v, 0.0, kPullMax);
}
}  // namespace

void PullTracker::overscroll(double v, bool blocked) {
  if (blocked) {
    down_ = up_ = 0;
    return;
  }
  // A negative v pulls past the top and a positive v past the bottom. With down 40, v = -20 gives
  // 60, and further pulling stops at 100.
  if (v < 0) down_ = clampPull(down_ - v);
  if (v > 0) up_ = clampPull(up_ + v);
}

void PullTracker::scrollUpdate(double offset, double maxExtent, bool userDrag, bool blocked) {
  if (blocked) {
    down_ = up_ = 0;
    return;
  }
  if (!userDrag) return;
  // A negative offset lies past the top, and an offset beyond maxExtent lies past the bottom; a
  // negative maxExtent disables the bottom case. Only a larger pull replaces the stored one, and
  // it clears the other end.
  if (offset < 0) {
    const double candidate = clampPull(-offset);
    if (candidate > down_) {
      down_ = candidate;
      up_ = 0;
    }
  } else if (maxExtent >= 0 && offset > maxExtent) {
    const double candidate = clampPull(offset - maxExtent);
    if (candidate > up_) {
      up_ = candidate;
      down_ = 0;
    }
  }
}

PullOpen PullTracker::settle(bool addRowOpen) {
  PullOpen open = PullOpen::none;
  // The top is checked first. With down 60 and up 70, only the top opens, and both are reset
  // either way.
  if (down_ >= kPullToAddDistance && !addRowOpen) open = PullOpen::top;
  down_ = 0;
  // The row opened by the top pull blocks the bottom one.
  if (up_ >= kPullToAddDistance && !addRowOpen && open == PullOpen::none) open = PullOpen::bottom;
  up_ = 0;
  return open;
}

PullOpen PullTracker::scrollEnd(bool addRowOpen) {
  return settle(addRowOpen);
}

void PullTracker::mouseDown(double y, double offset, double maxExtent) {
  mouseActive_ = true;
  mouseStartY_ = y;
  // A half-pixel tolerance applies: offset 0.3 counts as at the top. A list with maxExtent of 0.5
  // or less counts as at both ends.
  fromTop_ = offset <= 0.5;
  fromBottom_ = maxExtent <= 0.5 || offset >= maxExtent - 0.5;
}

void PullTracker::mouseMove(double y, bool blocked) {
  if (blocked || !mouseActive_) return;
  const double d = y - mouseStartY_;
  // Moving back past the start point zeroes that side's pull. When both ends hold, a downward move
  // sets down_ and an upward move sets up_.
  if (fromTop_ && d > 0) {
    down_ = clampPull(d);
  } else if (fromBottom_ && d < 0) {
    up_ = clampPull(-d);
  } else if (fromTop_) {
    down_ = 0;
  } else if (fromBottom_) {
    up_ = 0;
  }
}

PullOpen PullTracker::mouseUp(bool addRowOpen) {
  if (!mouseActive_) return PullOpen::none;
  mouseActive_ = false;
  return settle(addRowOpen);
}

void PullTracker::mouseCancel() {
  if (!mouseActive_) return;
  mouseActive_ = false;
  down_ = up_ = 0;
}

void PullTracker::reset() {
  mouseActive_ = false;
  down_ = up_ = 0;
}

double gapContentY(const GapGeometry& g, int count) {
  // Count is clamped to the open rows, and the divider adds one pixel once the rows pass it. With
  // pre 10, row 76, dividerAfter 1 and count 3, the result is 10 + 228 + 1 = 239.
  const int rows = std::clamp(count, 0, g.openCount);
  double y = g.preItemsHeight + rows * g.rowHeight;
  if (g.dividerAfter >= 0 && rows > g.dividerAfter) y += 1;
  return y;
}

int contentYToGap(const GapGeometry& g, double y) {
  double a = g.preItemsHeight;
  for (int i = 0; i < g.openCount; ++i) {
    // Each row splits at its middle: the upper half maps to the gap before it and the lower half
    // to the gap after it. With pre 0 and row 76, y = 30 gives 0 and y = 50 gives 1.
    if (y < a + g.rowHeight / 2) return i;
    if (y < a + g.rowHeight) return i + 1;
    a += g.rowHeight;
    if (i == g.dividerAfter) a += 1;
  }
  return g.openCount;
}

int hoverGapAt(const GapGeometry& g, double y) {
  // Up to 16 px below the last boundary still counts, so the hover line can reach the end of the
  // list.
  if (y < g.preItemsHeight || y > gapContentY(g, g.openCount) + 16) return -1;
  return std::clamp(contentYToGap(g, y), 0, g.openCount);
}

PullPlaceholder pullPlaceholder(double pull, bool bottom) {
  // The band is 45% of the pull, capped at 42. A pull of 100 gives 42 with a plus. A pull of 20
  // gives 9 without one. A bottom pull of 2 gives 0.9 and is left out.
  const double height = std::clamp(pull * 0.45, 0.0, 42.0);
  if (bottom && height < 1) return {};
  return {height, height > 12};
}

}  // namespace tamlo
