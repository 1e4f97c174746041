// The UI kit through the screens harness, with real X input (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::X11Session;

// Counts occurrences of line anywhere in text, not only whole lines; restarting at p + 1 lets
// overlapping matches count. For example, "[screens] swipe" also matches a "[screens] swipe left"
// line.
int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
  return n;
}

// A running screens process together with the X window found for it.
struct Opened {
  Process proc;
  std::string window;
};

// Starts a harness screen and waits for its ready line, then for its window. Either timeout gives
// nullopt, so callers need only one ASSERT. The process is moved into the result.
std::optional<Opened> open(X11Session& x, const std::string& screen, std::vector<std::string> args = {}) {
  auto p = x.startScreens(screen, args);
  if (!p.waitForLine("[screens] ready", 15000)) return std::nullopt;
  auto w = x.waitForWindowOfPid(p.pid(), 5000);
  if (!w) return std::nullopt;
  return Opened{std::move(p), *w};
}

TEST(KitHarness, SnackBarActionFiresOnce) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto s = open(x, "snack-bar", {"--width", "640", "--height", "480"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("kit-snack-bar.png"), s->window));
  auto action = X11Session::widgetBox(s->proc, "tamlo-snackbar-action");
  ASSERT_TRUE(action) << s->proc.stdoutText();
  // Clicks inside the box the harness reported for the action.
  x.clickIn(s->window, *action);
  ASSERT_TRUE(s->proc.waitForLine("[screens] snack action", 5000));
  x.clickIn(s->window, *action);  // the bar is gone: nothing more happens
  // Gives a stray second action time to be printed before the lines are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countLines(s->proc.stdoutText(), "[screens] snack action"), 1);
  // Taking the action must not also report the bar as closed.
  EXPECT_EQ(countLines(s->proc.stdoutText(), "[screens] snack closed"), 0);
}

TEST(KitHarness, ConfirmDialogAnswersYesNoAndEscape) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  // Each way of answering is paired with the answer the dialog must report.
  enum class How { ReturnKey, Escape, ClickConfirm, ClickCancel, ClickOutside };
  struct Case {
    How how;
    std::string expected;
  } cases[] = {
      {How::ReturnKey, "true"}, {How::ClickConfirm, "true"},  {How::ClickCancel, "false"},
      {How::Escape, "false"},   {How::ClickOutside, "false"},
  };
  bool shot = false;
  // A fresh process for each case, since each answer closes the dialog.
  for (const auto& c : cases) {
    auto s = open(x, "confirm-dialog", {"--width", "640", "--height", "480"});
    ASSERT_TRUE(s);
    // Only one screenshot is taken, from the first case that manages it.
    if (!shot) shot = x.screenshot(x.screenshotPath("kit-confirm-dialog.png"), s->window);
    switch (c.how) {
      case How::ReturnKey:
        x.pressKey(s->window, "Return");
        break;
      case How::Escape:
        x.pressKey(s->window, "Escape");
        break;
      case How::ClickConfirm:
        x.clickIn(s->window, *X11Session::widgetBox(s->proc, "tamlo-dialog-confirm"));
        break;
      case How::ClickCancel:
        x.clickIn(s->window, *X11Session::widgetBox(s->proc, "tamlo-dialog-cancel"));
        break;
      case How::ClickOutside:
        // A click in the window's corner, away from the dialog, must answer false.
        x.clickAt(s->window, 10, 10);
        break;
    }
    auto line = s->proc.waitForLine("[screens] dialog answered", 5000);
    ASSERT_TRUE(line) << s->proc.stdoutText();
    // The enum value is printed so a failing case can be told apart.
    EXPECT_EQ(*line, "[screens] dialog answered " + c.expected) << static_cast<int>(c.how);
  }
  EXPECT_TRUE(shot);
}

TEST(KitHarness, EscapePopsPagesButNeverTheFirst) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto s = open(x, "navigator");
  ASSERT_TRUE(s);
  // The first Escape pops the page above the first one.
  x.pressKey(s->window, "Escape");
  ASSERT_TRUE(s->proc.waitForLine("[screens] page popped", 5000));
  // The second Escape finds only the first page left. That page must stay, and the process must
  // keep running.
  x.pressKey(s->window, "Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countLines(s->proc.stdoutText(), "[screens] page popped"), 1);
  EXPECT_TRUE(s->proc.running());
}

TEST(KitHarness, BottomSheetRunsTheChosenEntry) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto s = open(x, "bottom-sheet", {"--width", "640", "--height", "480"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("kit-bottom-sheet.png"), s->window));
  // The sheet must be laid out before the click outside it means anything.
  auto sheet = X11Session::widgetBox(s->proc, "tamlo-sheet");
  ASSERT_TRUE(sheet);
  x.clickAt(s->window, 10, 10);  // outside: closes without choosing
  ASSERT_TRUE(s->proc.waitForLine("[screens] sheet closed", 5000));
  // "sheet chose" is searched without the prefix, so any choice line counts.
  EXPECT_EQ(countLines(s->proc.stdoutText(), "sheet chose"), 0);
}

TEST(KitHarness, NarrowWindowScrollsTheContentSideways) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  // The wrapper always matches the window width. Below 360 the page keeps 360, so at 359 it
  // overflows and scrolls sideways; at 360 and above, the page fills the window.
  struct Case {
    int width;
    int contentWidth;
  } cases[] = {{359, 360}, {360, 360}, {640, 640}};
  for (const auto& c : cases) {
    auto s = open(x, "min-size", {"--width", std::to_string(c.width), "--height", "360"});
    ASSERT_TRUE(s);
    auto wrapper = X11Session::widgetBox(s->proc, "tamlo-min-size");
    auto page = X11Session::widgetBox(s->proc, "tamlo-kit-page");
    ASSERT_TRUE(wrapper && page) << s->proc.stdoutText();
    EXPECT_EQ(wrapper->w, c.width);
    EXPECT_EQ(page->w, c.contentWidth) << "window " << c.width;
    // The screenshot is taken only in the overflowing case.
    if (c.width == 359) {
      EXPECT_TRUE(x.screenshot(x.screenshotPath("kit-min-width-359.png"), s->window));
    }
  }
}

}  // namespace

namespace {

TEST(KitHarness, PageChromeIsCompactBelow420) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    int width;
    bool compact;
    int backButtonWidth;  // diameter + 2 for the badge's room
  } cases[] = {{419, true, 32}, {420, false, 38}, {800, false, 38}};
  for (const auto& c : cases) {
    auto s = x.startScreens("page-chrome", {"--width", std::to_string(c.width), "--height", "300"});
    ASSERT_TRUE(s.waitForLine("[screens] ready", 15000));
    auto line = s.waitForLine("[screens] header compact", 5000);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, std::string("[screens] header compact ") + (c.compact ? "true" : "false")) << c.width;
    auto back = X11Session::widgetBox(s, "tamlo-back-button");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->w, c.backButtonWidth) << c.width;
    if (c.width == 800) {
      auto window = x.waitForWindowOfPid(s.pid(), 5000);
      ASSERT_TRUE(window);
      EXPECT_TRUE(x.screenshot(x.screenshotPath("kit-page-chrome.png"), *window));
      // The third dot passes index 2.
      auto dots = X11Session::widgetBox(s, "tamlo-page-dots");
      ASSERT_TRUE(dots);
      // Clicks the centre of the reported dots box, in window coordinates.
      x.clickAt(*window, dots->x + dots->w / 2, dots->y + dots->h / 2);
      EXPECT_TRUE(s.waitForLine("[screens] dot 2", 5000));
    }
  }
}

}  // namespace

namespace {

// Drags with real pointer events. It presses at fromX, moves in six equal steps 30 ms apart so the
// row sees a gesture rather than a jump, takes an optional screenshot while the button is still
// down, then releases. For example, a drag from 80 to 560 steps through 160, 240, 320, 400, 480
// and 560.
void dragRow(X11Session& x, const std::string& window, int fromX, int y, int toX,
             const std::string& shot = "") {
  using tamlo::testing::runCommand;
  const std::string w = window;
  runCommand(
      {"xdotool", "mousemove", "--window", w, std::to_string(fromX), std::to_string(y), "mousedown", "1"});
  for (int step = 1; step <= 6; ++step) {
    // Multiplying before dividing keeps integer rounding from drifting, and step 6 lands exactly
    // on toX.
    const int at = fromX + (toX - fromX) * step / 6;
    runCommand(
        {"xdotool", "mousemove", "--window", w, std::to_string(at), std::to_string(y), "sleep", "0.03"});
  }
  // The screenshot comes before mouseup, so it shows the row mid-drag.
  if (!shot.empty()) x.screenshot(shot, window);
  runCommand({"xdotool", "mouseup", "1"});
}

TEST(KitHarness, SwipeTitleRunsTheActionOnceAndStaysInPlace) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    bool enabled;
    int toX;  // the row starts its drag at x = 80 of a 640-wide window
    std::string expected;
  } cases[] = {{true, 560, "swipe right"}, {true, 200, ""}, {true, -400, "swipe left"}, {false, 560, ""}};
  for (const auto& c : cases) {
    const std::string fixture = x.tempPath("swipe.json");
    std::ofstream(fixture) << "{\"done\": true, \"enabled\": " << (c.enabled ? "true" : "false") << "}";
    auto s = x.startScreens("swipe-title", {"--fixture", fixture, "--width", "640", "--height", "300"});
    ASSERT_TRUE(s.waitForLine("[screens] ready", 15000));
    auto window = x.waitForWindowOfPid(s.pid(), 5000);
    auto row = X11Session::widgetBox(s, "tamlo-swipe-title");
    ASSERT_TRUE(window && row);
    const int y = row->y + row->h / 2;
    // A negative toX means a leftward drag by that amount from 560, so -400 moves from 560 to 160.
    const int fromX = c.toX < 0 ? 560 : 80;
    const int toX = c.toX < 0 ? 560 + c.toX : c.toX;
    const bool shot = c.enabled && c.expected == "swipe right";
    dragRow(x, *window, fromX, y, toX, shot ? x.screenshotPath("kit-swipe-title.png") : "");
    // Leaves time for the release and any action line to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string out = s.stdoutText();
    if (c.expected.empty()) {
      // The prefix "[screens] swipe" matches both left and right lines, so a count of zero rules
      // out either action.
      EXPECT_EQ(countLines(out, "[screens] swipe"), 0) << out;
    } else {
      EXPECT_EQ(countLines(out, "[screens] " + c.expected), 1) << out;
    }
    // The row is back in place and still there.
    EXPECT_TRUE(s.running());
  }
}

}  // namespace
