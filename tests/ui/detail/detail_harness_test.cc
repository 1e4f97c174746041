// The detail page through the screens harness, with real X input: it shows
// in light and dark, typing into a note makes leaving ask, and Escape with
// nothing changed closes the page at once.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::X11Session;

std::string writeFixture(X11Session& x) {
  const std::string path = x.tempPath("detail-fixture.json");
  std::ofstream(path)
      << R"({"title":"Quarterly review","dueInHours":20,"notes":[)"
         R"("[{\"insert\":\"Agenda\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":2}},)"
         R"({\"insert\":\"Numbers \"},{\"insert\":\"first\",\"attributes\":{\"bold\":true}},)"
         R"({\"insert\":\"\\n\"},{\"insert\":{\"image\":\"{\\\"src\\\":\\\"data:image/png;base64,)"
         R"(iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAIElEQVR4nGOwylsKRB+22AARAwonalUUEJ0ICAAiFA4Ae54XzQe41TAAAAAASUVORK5CYII=)"
         R"(\\\",\\\"w\\\":160}\"}},)"
         R"({\"insert\":\"\\n\"},{\"insert\":\"Book the room\"},)"
         R"({\"insert\":\"\\n\",\"attributes\":{\"list\":\"checked\"}}]",)"
         R"("[{\"insert\":\"Last round.\\n\"}]"]})";
  return path;
}

TEST(DetailHarness, ShowsInBothThemesAndAsksOnlyWhenChanged) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto fixture = writeFixture(x);
  for (const std::string theme : {"light", "dark"}) {
    auto p = x.startScreens("detail-page",
                            {"--fixture", fixture, "--width", "900", "--height", "700", "--theme", theme});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    EXPECT_TRUE(x.screenshot(x.screenshotPath("detail-page-" + theme + ".png"), *window));
    ASSERT_TRUE(X11Session::widgetBox(p, "tamlo-detail-note-1")) << p.stdoutText();
    ASSERT_TRUE(X11Session::widgetBox(p, "tamlo-detail-toolbar"));
    if (theme == "light") {
      // Untouched: Escape leaves without a question.
      x.pressKey(*window, "Escape");
      EXPECT_TRUE(p.waitForLine("[screens] detail closed", 5000)) << p.stdoutText();
      EXPECT_FALSE(X11Session::widgetBox(p, "tamlo-detail-leave-dialog"));
    } else {
      // A click into the note counts as a change: the back button asks.
      x.clickIn(*window, *X11Session::widgetBox(p, "tamlo-detail-note-0"));
      x.clickIn(*window, *X11Session::widgetBox(p, "tamlo-back-button"));
      EXPECT_TRUE(p.waitForLine("[screens] widget tamlo-detail-leave-dialog", 5000)) << p.stdoutText();
    }
    p.terminate();
  }
}

// The repeat and billable toggles of the due row take a real click (their
// drawing sits in a window of its own above the part that takes taps).
TEST(DetailHarness, DueRowTogglesOpenTheirSheetsOnARealClick) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto fixture = writeFixture(x);
  for (const auto& [toggle, sheet] : {std::pair{"tamlo-detail-recurrence", "tamlo-recurrence-sheet"},
                                      std::pair{"tamlo-detail-billable", "tamlo-billable-sheet"}}) {
    auto p = x.startScreens("detail-page", {"--fixture", fixture, "--width", "900", "--height", "700"});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    auto box = X11Session::widgetBox(p, toggle);
    ASSERT_TRUE(box) << toggle << "\n" << p.stdoutText();
    x.clickIn(*window, *box);
    EXPECT_TRUE(p.waitForLine(std::string("[screens] widget ") + sheet, 5000)) << toggle << "\n"
                                                                               << p.stdoutText();
    p.terminate();
  }
}

}  // namespace
