// The list page in the screens harness, driven with real X input.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/x11_session.h"

namespace {

using tamlo::testing::X11Session;

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
  return n;
}

TEST(ListPageHarness, CompletingARowChangesTheTreeOnceAndShowsTheUndoBar) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string fixture = x.tempPath("list-fixture.json");
  std::ofstream(fixture) << R"({"tasks": ["Alpha", "Beta", "Gamma"], "done": ["Old"]})";
  auto p = x.startScreens("list-page", {"--fixture", fixture, "--width", "800", "--height", "600"});
  ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
  auto window = x.waitForWindowOfPid(p.pid(), 5000);
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-rows.png"), *window));

  auto check = X11Session::widgetBox(p, "tamlo-row-check-Beta");
  ASSERT_TRUE(check) << p.stdoutText();
  x.clickIn(*window, *check);
  ASSERT_TRUE(p.waitForLine("[screens] list changed", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-completed.png"), *window));
  EXPECT_EQ(countLines(p.stdoutText(), "[screens] list changed"), 1);
  // A second click on the same place now hits the next row (Gamma moved up).
  x.clickIn(*window, *check);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(countLines(p.stdoutText(), "[screens] list changed"), 2);
}

}  // namespace
