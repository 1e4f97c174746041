/*
 * Tests the header layout rules. Widths below 420 switch to compact metrics with a smaller button
 * slot. layoutHeaderActions splits actions into an inline row and an overflow menu by the width
 * available, keeping pinned actions inline.
 */
#include "widgets/rules/page_chrome_layout.h"

#include <gtest/gtest.h>

namespace tamlo {
namespace {

std::vector<std::string> labels(const std::vector<HeaderAction>& v) {
  std::vector<std::string> out;
  for (const auto& a : v) out.push_back(a.label);
  return out;
}

std::vector<HeaderAction> actions(std::initializer_list<std::pair<const char*, bool>> given) {
  std::vector<HeaderAction> v;
  // The actions differ only by label and by the last flag, which marks them pinned. The callback
  // does nothing.
  for (auto [label, pinned] : given) v.push_back(HeaderAction{"icon", label, [] {}, false, pinned});
  return v;
}

TEST(PageChromeLayout, CompactBelow420) {
  EXPECT_TRUE(headerMetricsForWidth(419).compact);
  EXPECT_FALSE(headerMetricsForWidth(420).compact);
  EXPECT_EQ(headerMetricsForWidth(419).headerButtonSlot, 38);
  EXPECT_EQ(headerMetricsForWidth(420).headerButtonSlot, 52);
  EXPECT_EQ(headerMetricsForWidth(419).headerBarPadding, (EdgeInsets{12, 19, 8, 8}));
  EXPECT_EQ(pageDotsTop(0), 79);
  EXPECT_EQ(navEdgeTop(10), 105);
}

TEST(PageChromeLayout, SplitsActionsIntoInlineAndMenu) {
  struct Case {
    std::vector<HeaderAction> in;
    double width;
    std::vector<std::string> inlineLabels, overflowLabels;
  } cases[] = {
      {{}, 200, {}, {}},
      // 4 x 52 = 208 > 200: capacity floor(148/52) = 2.
      {actions({{"a", false}, {"b", false}, {"c", false}, {"d", false}}), 200, {"a", "b"}, {"c", "d"}},
      {actions({{"a", false}, {"b", false}, {"c", false}, {"d", false}}), 208, {"a", "b", "c", "d"}, {}},
      // Capacity 1 (width 110): both pinned stay inline, nothing else does.
      {actions({{"a", false}, {"b", true}, {"c", false}, {"d", true}}), 110, {"b", "d"}, {"a", "c"}},
      // Pinned keep their place in the given order among the free ones.
      {actions({{"a", false}, {"b", true}, {"c", false}, {"d", false}}), 200, {"a", "b"}, {"c", "d"}},
  };
  for (const auto& c : cases) {
    auto layout = layoutHeaderActions(c.in, c.width, 52);
    EXPECT_EQ(labels(layout.inlineActions), c.inlineLabels) << "width " << c.width;
    EXPECT_EQ(labels(layout.overflow), c.overflowLabels) << "width " << c.width;
    // A menu is reported exactly when something overflowed.
    EXPECT_EQ(layout.hasMenu(), !c.overflowLabels.empty());
  }
}

}  // namespace
}  // namespace tamlo
