// Layout rules of the page chrome that every pane header uses: the normal and
// compact header metrics and the split of header actions into inline buttons
// and a "more" menu. Plain values, so the rules are tested without a display.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tamlo {

// Below this window width (logical pixels) headers use the compact metrics.
inline constexpr double kCompactHeaderBelowWidth = 420;

struct EdgeInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct HeaderMetrics {
  bool compact = false;
  EdgeInsets headerBarPadding;
  double headerTrailingGap = 0;
  double headerButtonSlot = 0;
  double buttonDiameter = 0;
  double iconSize = 0;
  double rimWidth = 0;
  double leadingGap = 0;
};

bool compactHeaderButtons(double windowWidth);
HeaderMetrics headerMetrics(bool compact);
inline HeaderMetrics headerMetricsForWidth(double windowWidth) {
  return headerMetrics(compactHeaderButtons(windowWidth));
}

// The fixed frame of a pane's header row, whatever the width.
inline constexpr EdgeInsets kPageHeaderBarInsets{22, 19, 16, 8};
inline constexpr double kPageHeaderBarHeight = 52;
double pageDotsTop(double topSafeInset);
double navEdgeTop(double topSafeInset);
inline double navEdgeBottom(double bottomSafeInset) {
  return bottomSafeInset;
}

struct HeaderAction {
  std::string icon;   // icon name
  std::string label;  // tooltip inline, text in the menu
  std::function<void()> onTap;
  bool active = false;
  bool pinned = false;
  // The inline button's widget name, for tools that find it; "" keeps the default.
  std::string name = {};
};

struct HeaderActionLayout {
  std::vector<HeaderAction> inlineActions;
  std::vector<HeaderAction> overflow;
  bool hasMenu() const { return !overflow.empty(); }
};

// Keeps as many actions inline as fit in maxWidth with slots of slotWidth,
// one slot kept for the "more" button when some must go; pinned actions stay
// inline whatever the room. Both lists keep the given order.
HeaderActionLayout layoutHeaderActions(const std::vector<HeaderAction>& actions, double maxWidth,
                                       double slotWidth);

}  // namespace tamlo
