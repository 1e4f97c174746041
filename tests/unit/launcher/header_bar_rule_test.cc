#include <gtest/gtest.h>

extern "C" {
#include "header_bar_rule.h"
}

TEST(HeaderBarRule, ChoosesHeaderBarByBackendAndWindowManager) {
  struct Case {
    bool x11;
    const char* wm;
    bool headerBar;
  } cases[] = {
      {true, "GNOME Shell", true},  {true, "Mutter", false}, {true, "unknown", false}, {true, nullptr, false},
      {true, "gnome shell", false}, {false, nullptr, true},  {false, "KWin", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(tamlo_use_header_bar(c.x11, c.wm)), c.headerBar)
        << "x11=" << c.x11 << " wm=" << (c.wm ? c.wm : "(none)");
  }
}
