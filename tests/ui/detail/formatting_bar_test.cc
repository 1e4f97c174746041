// The detail page's formatting bar at the narrowest window width: in every
// theme its buttons stay one row of small squares inside the window (the
// accessible theme's large buttons once wrapped it past the bottom edge).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/x11_session.h"

namespace {

using tamlo::testing::X11Session;

TEST(FormattingBar, FitsOneRowAtTheNarrowestWidthInEveryTheme) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string fixture = x.tempPath("formatting-bar.json");
  std::ofstream(fixture) << R"({"title":"Narrow","notes":["[{\"insert\":\"Text\\n\"}]"]})";
  const char* buttons[] = {"undo",    "redo",   "bold",  "italic", "underline", "clear",
                           "ordered", "bullet", "check", "link",   "sketch"};
  for (const std::string theme : {"light", "dark", "accessible"}) {
    SCOPED_TRACE(theme);
    auto p = x.startScreens("detail-page",
                            {"--fixture", fixture, "--width", "480", "--height", "640", "--theme", theme});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    if (auto window = x.waitForWindowOfPid(p.pid(), 5000))
      x.screenshot(x.screenshotPath("formatting-bar-480-" + theme + ".png"), *window);
    const auto first = X11Session::widgetBox(p, "tamlo-toolbar-undo");
    ASSERT_TRUE(first) << p.stdoutText();
    for (const char* name : buttons) {
      const auto b = X11Session::widgetBox(p, std::string("tamlo-toolbar-") + name);
      ASSERT_TRUE(b) << name;
      EXPECT_EQ(b->y, first->y) << name << " is on another row";
      EXPECT_LE(b->w, 40) << name;
      EXPECT_LE(b->x + b->w, 480) << name;
      EXPECT_LE(b->y + b->h, 640) << name << " is below the window";
    }
    p.terminate();
  }
}

}  // namespace
