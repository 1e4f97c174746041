// The pickers and the sketch pad through the screens harness with real X
// input: each shows in light and dark (screenshots), a preset click answers
// the sheet, and a stroke drawn with the pointer comes back as a PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::runCommand;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

// The latest report of a widget: pages slide in, so early reports are stale.
WidgetBox lastBox(const Process& p, const std::string& name) {
  // Reads all of stdout on every call and keeps the last matching line. The trailing space in
  // prefix stops "tamlo-recur-preset-1" from matching preset-10. With no match, a default
  // WidgetBox is returned.
  std::istringstream in(p.stdoutText());
  const std::string prefix = "[screens] widget " + name + " ";
  WidgetBox b;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0)
      std::istringstream(line.substr(prefix.size())) >> b.x >> b.y >> b.w >> b.h;
  }
  return b;
}

// The latest report once the widget has a real place: a rebuilt sheet first
// reports its new children unallocated (1x1 at -1,-1).
WidgetBox placedBox(const Process& p, const std::string& name, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  WidgetBox b = lastBox(p, name);
  // Polls every 20 ms until the box has a width above 1 and x of 0 or more, or the deadline
  // passes; the last box read is returned either way.
  while ((b.w <= 1 || b.x < 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b = lastBox(p, name);
  }
  return b;
}

// Each case writes its fixture and starts the screens harness once per theme. The harness must
// report ready, show a window and report the click widget before the screenshot is taken. Only
// cases with an answer line are clicked.
TEST(PickersHarness, EachPickerShowsInBothThemesAndAnswers) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    std::string screen;
    std::string fixture;
    std::string click;   // a widget that answers the sheet
    std::string answer;  // the event line that answer gives
  };
  const Case cases[] = {
      {"recurrence-picker", R"({"recurrence":"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH","team":true})",
       "tamlo-recur-preset-1", ""},
      {"billable-picker", R"({"billable":true})", "tamlo-billable-option-0", "[screens] billable inherit"},
      {"gradient-picker", R"({"customTop":"#eedd00","customBottom":"#1155cc"})", "tamlo-gradient-preset-9",
       "[screens] gradient preset 9"},
  };
  for (const auto& c : cases) {
    const std::string fixture = x.tempPath(c.screen + ".json");
    // printf '%s' writes the JSON as it is, with no trailing newline.
    runCommand({"sh", "-c", "printf '%s' '" + c.fixture + "' > " + fixture});
    // Each string literal from the braced list becomes a std::string for that run.
    for (const std::string theme : {"light", "dark"}) {
      auto p = x.startScreens(c.screen,
                              {"--fixture", fixture, "--width", "700", "--height", "820", "--theme", theme});
      ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
      auto window = x.waitForWindowOfPid(p.pid(), 5000);
      ASSERT_TRUE(window);
      ASSERT_TRUE(p.waitForLine("[screens] widget " + c.click, 5000)) << c.screen << p.stdoutText();
      EXPECT_TRUE(x.screenshot(x.screenshotPath(c.screen + "-" + theme + ".png"), *window));
      if (!c.answer.empty()) {
        x.clickIn(*window, lastBox(p, c.click));
        EXPECT_TRUE(p.waitForLine(c.answer, 5000)) << c.screen << p.stdoutText();
      }
      // Each process is ended before the next theme or case starts its own.
      p.terminate();
    }
  }
}

// Preset 1 rebuilds the sheet: once tamlo-recur-next is reported, apply is found through
// placedBox, because the new children first report 1 x 1 at -1,-1. The rule then has to come out
// as FREQ=DAILY.
TEST(PickersHarness, RecurrencePresetAndApplyWriteTheRule) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto p = x.startScreens("recurrence-picker", {"--width", "700", "--height", "820"});
  ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
  auto window = x.waitForWindowOfPid(p.pid(), 5000);
  ASSERT_TRUE(window);
  ASSERT_TRUE(p.waitForLine("[screens] widget tamlo-recur-preset-1", 5000));
  x.clickIn(*window, lastBox(p, "tamlo-recur-preset-1"));
  ASSERT_TRUE(p.waitForLine("[screens] widget tamlo-recur-next", 5000)) << p.stdoutText();
  x.clickIn(*window, placedBox(p, "tamlo-recur-apply", 5000));
  EXPECT_TRUE(p.waitForLine("[screens] recurrence FREQ=DAILY", 5000)) << p.stdoutText();
  p.terminate();
}

// The stroke is dragged with xdotool and then confirmed; the exported PNG must be twice the canvas
// in each direction.
TEST(PickersHarness, AStrokeOnTheSketchPadComesBackAsPng) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  for (const std::string theme : {"light", "dark"}) {
    auto p = x.startScreens("sketch-pad", {"--width", "600", "--height", "500", "--theme", theme});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    // The pad has to be reported at 0 0 before the canvas box is read.
    ASSERT_TRUE(p.waitForLine("[screens] widget tamlo-sketch-pad 0 0", 5000)) << p.stdoutText();
    const auto canvas = lastBox(p, "tamlo-sketch-canvas");
    // One xdotool command presses at (60, 60) inside the canvas, makes ten moves of 25 right and
    // 12 down with 0.02 s pauses, then releases, so the stroke ends at (310, 180).
    std::vector<std::string> drag = {"xdotool",
                                     "mousemove",
                                     "--window",
                                     *window,
                                     std::to_string(canvas.x + 60),
                                     std::to_string(canvas.y + 60),
                                     "mousedown",
                                     "1"};
    for (int i = 1; i <= 10; ++i) {
      for (const std::string& s :
           {std::string("sleep"), std::string("0.02"), std::string("mousemove"), std::string("--window"),
            *window, std::to_string(canvas.x + 60 + i * 25), std::to_string(canvas.y + 60 + i * 12)})
        drag.push_back(s);
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    runCommand(drag);
    // Colour 1 is chosen, then a second short stroke runs from (80, 200) to (300, 180).
    x.clickIn(*window, lastBox(p, "tamlo-sketch-color-1"));
    runCommand({"xdotool", "mousemove", "--window", *window, std::to_string(canvas.x + 80),
                std::to_string(canvas.y + 200), "mousedown", "1", "sleep", "0.02", "mousemove", "--window",
                *window, std::to_string(canvas.x + 300), std::to_string(canvas.y + 180), "mouseup", "1"});
    EXPECT_TRUE(x.screenshot(x.screenshotPath("sketch-pad-" + theme + ".png"), *window));
    x.clickIn(*window, lastBox(p, "tamlo-sketch-confirm"));
    const auto line = p.waitForLine("[screens] sketch png", 5000);
    ASSERT_TRUE(line) << p.stdoutText();
    // For a 500 x 400 canvas the expected line reads 1000x800. The line has to equal this prefix
    // exactly, with nothing after "base64,".
    const std::string expected = "[screens] sketch png " + std::to_string(canvas.w * 2) + "x" +
                                 std::to_string(canvas.h * 2) + " data:image/png;base64,";
    EXPECT_EQ(*line, expected);
    p.terminate();
  }
}

}  // namespace
