// The list page in the screens harness, driven with real X input.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::runCommand;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

void pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
  return n;
}

// The latest place the harness reported for a widget (rows move as they rebind).
std::optional<WidgetBox> lastBox(const Process& p, const std::string& name) {
  std::istringstream in(p.stdoutText());
  const std::string prefix = "[screens] widget " + name + " ";
  std::optional<WidgetBox> found;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    WidgetBox b;
    std::istringstream fields(line.substr(prefix.size()));
    if (fields >> b.x >> b.y >> b.w >> b.h) found = b;
  }
  return found;
}

bool waitCount(const Process& p, const std::string& line, int count, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (countLines(p.stdoutText(), line) >= count) return true;
    pause(50);
  }
  return false;
}

// Presses at (x, y) in the window, moves dx sideways in small steps like a
// hand would, and releases.
void dragRow(const std::string& window, int px, int py, int dx, bool backBeforeRelease = false) {
  std::vector<std::string> argv{"xdotool",          "mousemove", "--window", window,      std::to_string(px),
                                std::to_string(py), "sleep",     "0.05",     "mousedown", "1"};
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    argv.insert(argv.end(), {"sleep", "0.02", "mousemove", "--window", window,
                             std::to_string(px + dx * i / steps), std::to_string(py)});
  }
  if (backBeforeRelease) {
    argv.insert(argv.end(),
                {"sleep", "0.05", "mousemove", "--window", window, std::to_string(px), std::to_string(py)});
  }
  argv.insert(argv.end(), {"sleep", "0.06", "mouseup", "1"});
  runCommand(argv);
}

// A swipe held still for a screenshot of what shows behind the row, then
// taken back before release (the screenshot tool may break the pointer
// sequence, so this swipe decides nothing).
void screenshotHeldSwipe(const X11Session& x, const std::string& window, int px, int py, int dx,
                         const std::string& shot) {
  std::vector<std::string> argv{"xdotool",          "mousemove", "--window", window,      std::to_string(px),
                                std::to_string(py), "sleep",     "0.05",     "mousedown", "1"};
  for (int i = 1; i <= 6; ++i) {
    argv.insert(argv.end(), {"sleep", "0.02", "mousemove", "--window", window,
                             std::to_string(px + dx * i / 6), std::to_string(py)});
  }
  runCommand(argv);
  pause(200);
  x.screenshot(x.screenshotPath(shot), window);
  runCommand({"xdotool", "mousemove", "--window", window, std::to_string(px), std::to_string(py), "sleep",
              "0.05", "mouseup", "1"});
  pause(300);
}

struct Harness {
  X11Session& x;
  Process p;
  std::string window;
};

std::optional<Harness> open(X11Session& x, const std::string& fixtureJson,
                            const std::string& theme = "dark") {
  const std::string fixture = x.tempPath("list-fixture-" + theme + ".json");
  // English texts, whatever the harness starts with.
  std::ofstream(fixture) << "{\"language\": \"en\", " << fixtureJson.substr(fixtureJson.find('{') + 1);
  auto p = x.startScreens("list-page",
                          {"--fixture", fixture, "--width", "800", "--height", "600", "--theme", theme});
  if (!p.waitForLine("[screens] ready", 15000)) {
    ADD_FAILURE() << p.stderrText();
    return std::nullopt;
  }
  auto window = x.waitForWindowOfPid(p.pid(), 5000);
  if (!window) return std::nullopt;
  pause(400);
  return Harness{x, std::move(p), *window};
}

// A row's title area: the place a swipe starts, clear of its buttons.
std::optional<WidgetBox> titleOf(const Process& p, const std::string& title) {
  return lastBox(p, "tamlo-row-title-" + title);
}

TEST(ListPageHarness, SwipeRightCompletesOnceShortSwipeSpringsBackEscUndoes) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha", "Beta", "Gamma"], "done": ["Old"]})");
  ASSERT_TRUE(h);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-rows.png"), h->window));
  auto beta = titleOf(h->p, "Beta");
  ASSERT_TRUE(beta) << h->p.stdoutText();
  const int y = beta->y + beta->h / 2;

  screenshotHeldSwipe(x, h->window, beta->x + 20, y, 300, "list-harness-swipe-complete.png");
  // A quarter of the row is not enough: the row springs back.
  dragRow(h->window, beta->x + 20, y, 150);
  pause(500);
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 0);

  dragRow(h->window, beta->x + 20, y, 420);
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 1)) << h->p.stdoutText();
  pause(400);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-completed.png"), h->window));
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 1);
  // Gamma moved up into Beta's place.
  auto gamma = titleOf(h->p, "Gamma");
  ASSERT_TRUE(gamma);
  EXPECT_EQ(gamma->y, beta->y);

  // Esc takes the completion back.
  x.pressKey(h->window, "Escape");
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 2));
  pause(400);
  auto back = titleOf(h->p, "Beta");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->y, beta->y);
  // Nothing is pending any more: a second Esc changes nothing.
  x.pressKey(h->window, "Escape");
  pause(400);
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 2);
}

TEST(ListPageHarness, SwipeLeftDeletesAndDoneRowsSwipeInTheirOwnColours) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha", {"title": "Trip", "list": true, "children": ["Tickets"]},
                       {"title": "Call Ana", "dueInHours": 20, "favorite": true}], "done": ["Old"]})",
                "light");
  ASSERT_TRUE(h);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-light-rows.png"), h->window));
  auto alpha = titleOf(h->p, "Alpha");
  ASSERT_TRUE(alpha);
  screenshotHeldSwipe(x, h->window, alpha->x + alpha->w - 40, alpha->y + alpha->h / 2, -300,
                      "list-harness-swipe-delete.png");
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 0);
  dragRow(h->window, alpha->x + alpha->w - 40, alpha->y + alpha->h / 2, -420);
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 1)) << h->p.stdoutText();
  pause(300);
  EXPECT_FALSE(h->p.stdoutText().find("[screens] confirm") != std::string::npos);

  // A list with an open child asks before it goes.
  auto trip = titleOf(h->p, "Trip");
  ASSERT_TRUE(trip);
  dragRow(h->window, trip->x + trip->w - 40, trip->y + trip->h / 2, -420);
  ASSERT_TRUE(h->p.waitForLine("[screens] confirm Delete list? | \"Trip\" still contains 1 sub-item.", 5000))
      << h->p.stdoutText();
  pause(300);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-confirm-children.png"), h->window));
  auto cancel = lastBox(h->p, "tamlo-dialog-cancel");
  ASSERT_TRUE(cancel);
  x.clickIn(h->window, *cancel);
  ASSERT_TRUE(h->p.waitForLine("[screens] confirm answered false", 5000));
  pause(300);
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 1);

  // Done rows: open the section, then a held swipe shows the faded "Reopen".
  auto showDone = lastBox(h->p, "tamlo-show_done");
  ASSERT_TRUE(showDone);
  x.clickIn(h->window, *showDone);
  pause(500);
  auto old = titleOf(h->p, "Old");
  ASSERT_TRUE(old) << h->p.stdoutText();
  screenshotHeldSwipe(x, h->window, old->x + 20, old->y + old->h / 2, 300, "list-harness-swipe-reopen.png");
  dragRow(h->window, old->x + 20, old->y + old->h / 2, 420);
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 2));
}

TEST(ListPageHarness, RunningTimerAsksBeforeCompletingAndStopsIt) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha", "Beta"], "timer": "Beta"})");
  ASSERT_TRUE(h);
  EXPECT_TRUE(lastBox(h->p, "tamlo-row-timer-Beta"));
  EXPECT_TRUE(lastBox(h->p, "tamlo-row-timer-Alpha"));
  auto beta = titleOf(h->p, "Beta");
  ASSERT_TRUE(beta);
  dragRow(h->window, beta->x + 20, beta->y + beta->h / 2, 420);
  ASSERT_TRUE(h->p.waitForLine("[screens] confirm Running | A timer is running for \"Beta\".", 5000))
      << h->p.stdoutText();
  pause(300);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-confirm-timer.png"), h->window));
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 0);
  auto yes = lastBox(h->p, "tamlo-dialog-confirm");
  ASSERT_TRUE(yes);
  x.clickIn(h->window, *yes);
  ASSERT_TRUE(h->p.waitForLine("[screens] timer stopped", 5000)) << h->p.stdoutText();
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 1));
  // The timer is gone: completing again would ask nothing (Alpha has none).
  auto alpha = titleOf(h->p, "Alpha");
  ASSERT_TRUE(alpha);
  dragRow(h->window, alpha->x + 20, alpha->y + alpha->h / 2, 420);
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 2));
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] confirm Running"), 1);
}

TEST(ListPageHarness, EdgeStripTapsStepOnePane) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha"]})");
  ASSERT_TRUE(h);
  auto right = lastBox(h->p, "tamlo-list-edge-right");
  auto left = lastBox(h->p, "tamlo-list-edge-left");
  ASSERT_TRUE(right && left) << h->p.stdoutText();
  // The chevron pad sits at the strip's vertical centre.
  x.clickIn(h->window, *right);
  ASSERT_TRUE(h->p.waitForLine("[screens] axis page 3", 3000)) << h->p.stdoutText();
  pause(300);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-tasks-pane.png"), h->window));
  // From the tasks pane its own back button returns; then the left strip steps to the templates pane.
  auto back = lastBox(h->p, "tamlo-pane-tasks-back");
  if (back) {
    x.clickIn(h->window, *back);
  } else {
    x.pressKey(h->window, "Escape");
  }
  ASSERT_TRUE(h->p.waitForLine("[screens] axis page 2", 3000)) << h->p.stdoutText();
  pause(200);
  x.clickIn(h->window, *left);
  ASSERT_TRUE(h->p.waitForLine("[screens] axis page 1", 3000)) << h->p.stdoutText();
}

// The empty area below the rows swipes the pages as the edge strips do; a
// row's own swipe keeps its gesture (the completion tests above).
TEST(ListPageHarness, ASidewaysDragBelowTheRowsMovesThePages) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha"]})");
  ASSERT_TRUE(h);
  auto alpha = titleOf(h->p, "Alpha");
  ASSERT_TRUE(alpha);
  dragRow(h->window, 600, 500, -420);
  ASSERT_TRUE(h->p.waitForLine("[screens] axis page 3", 5000)) << h->p.stdoutText();
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 0);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (done()) return true;
    pause(50);
  }
  return false;
}

bool shown(const std::optional<WidgetBox>& box) {
  return box && box->w > 1;
}

TEST(ListPageHarness, PlusStartsAnEntryEscDropsItAndTheStarMarksAFavourite) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha"]})");
  ASSERT_TRUE(h);
  // A letter typed on the list does nothing; + opens the add row, Return adds the entry.
  for (const char* key : {"y", "plus", "m", "i", "l", "k", "Return"}) x.pressKey(h->window, key);
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 1)) << h->p.stdoutText();
  // The rows settle with the new entry on top once the add row has gone.
  const auto settled = [&] {
    const auto milk = lastBox(h->p, "tamlo-row-star-milk");
    const auto alpha = lastBox(h->p, "tamlo-row-star-Alpha");
    return shown(milk) && shown(alpha) && milk->y < alpha->y;
  };
  ASSERT_TRUE(waitUntil(settled)) << h->p.stdoutText();
  x.clickIn(h->window, *lastBox(h->p, "tamlo-row-star-milk"));
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 2)) << h->p.stdoutText();
  // Esc drops what was typed; the next entry starts fresh.
  for (const char* key : {"plus", "z", "Escape", "plus", "q", "Return"}) x.pressKey(h->window, key);
  ASSERT_TRUE(waitUntil([&] { return shown(lastBox(h->p, "tamlo-row-title-q")); })) << h->p.stdoutText();
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 3);
  EXPECT_FALSE(lastBox(h->p, "tamlo-row-title-z"));
  EXPECT_FALSE(lastBox(h->p, "tamlo-row-title-zq"));
  EXPECT_FALSE(lastBox(h->p, "tamlo-row-title-ymilk"));
}

// The logo draws beside the event box that makes it a button: a real click
// on it must reach the tap, also after the header has rebuilt its buttons.
TEST(ListPageHarness, LogoClickOpensTheAccountPageOrResyncs) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const struct {
    const char* fixture;
    const char* heard;
    const char* shot;
  } cases[] = {
      {R"({"tasks": ["Alpha"]})", "[screens] account page", "list-harness-logo-signed-out.png"},
      {R"({"tasks": ["Alpha"], "signedIn": true, "syncing": true})", "[screens] resync",
       "list-harness-logo-syncing.png"},
  };
  for (const auto& c : cases) {
    auto h = open(x, c.fixture);
    ASSERT_TRUE(h);
    auto logo = lastBox(h->p, "tamlo-list-logo");
    ASSERT_TRUE(shown(logo)) << h->p.stdoutText();
    EXPECT_TRUE(x.screenshot(x.screenshotPath(c.shot), h->window));
    x.clickIn(h->window, *logo);
    EXPECT_TRUE(h->p.waitForLine(c.heard, 3000)) << c.fixture << "\n" << h->p.stdoutText();
    EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] account page") +
                  countLines(h->p.stdoutText(), "[screens] resync"),
              1);
  }
}

// The header's colour button opens the gradient sheet; a preset becomes the
// root's theme, which is handed on once and not saved a second time.
TEST(ListPageHarness, HeaderColourPickBecomesTheRootTheme) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha"]})");
  ASSERT_TRUE(h);
  auto color = lastBox(h->p, "tamlo-list-color");
  ASSERT_TRUE(shown(color)) << h->p.stdoutText();
  x.clickIn(h->window, *color);
  ASSERT_TRUE(waitUntil([&] { return shown(lastBox(h->p, "tamlo-gradient-preset-9")); }))
      << h->p.stdoutText();
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-harness-colour-sheet.png"), ""));
  x.clickIn(h->window, *lastBox(h->p, "tamlo-gradient-preset-9"));
  ASSERT_TRUE(h->p.waitForLine("[screens] theme 9", 3000)) << h->p.stdoutText();
  pause(200);
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] list changed"), 0);
}

// The header's compact sizes fit the window: every button lies inside it,
// and below 370 the overflow menu replaces favourites, colour and account.
TEST(ListPageHarness, CompactHeaderFitsNarrowWindows) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const struct {
    int width;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {360, {"tamlo-list-overflow", "tamlo-list-add", "tamlo-list-search-button"}, {"tamlo-list-account"}},
      {400, {"tamlo-list-account", "tamlo-list-color", "tamlo-list-add"}, {"tamlo-list-overflow"}},
  };
  for (const auto& c : cases) {
    const std::string fixture = x.tempPath("list-narrow.json");
    std::ofstream(fixture) << R"({"language": "en", "tasks": ["Alpha"]})";
    auto p = x.startScreens("list-page",
                            {"--fixture", fixture, "--width", std::to_string(c.width), "--height", "500"});
    ASSERT_TRUE(p.waitForLine("[screens] list rows", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    pause(300);
    EXPECT_TRUE(x.screenshot(x.screenshotPath("list-header-" + std::to_string(c.width) + ".png"), *window));
    for (const auto& name : c.shown) {
      auto box = lastBox(p, name);
      ASSERT_TRUE(shown(box)) << name << " at " << c.width;
      EXPECT_LE(box->x + box->w, c.width) << name << " at " << c.width;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(shown(lastBox(p, name))) << name << " at " << c.width;
  }
}

// The header band takes the list's first slot colour in every theme mode, so
// its white buttons never sit on a white page (light mode hid them).
TEST(ListPageHarness, HeaderBandIsDarkEnoughForWhiteButtonsInEveryMode) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  for (const char* theme : {"light", "dark", "accessible"}) {
    auto h = open(x, R"({"tasks": ["Alpha"]})", theme);
    ASSERT_TRUE(h);
    const std::string shot = x.screenshotPath(std::string("list-header-band-") + theme + ".png");
    ASSERT_TRUE(x.screenshot(shot, h->window));
    // A point of the band's top padding, clear of every button.
    auto [rc, out] = runCommand({"convert", shot, "-format", "%[fx:int(255*p{400,6}.luminance)]", "info:"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_LT(std::stoi(out), 128) << theme;
  }
}

// The Return that adds an entry is still held when the keys come back to the
// page: its repeats are no fresh press, so the new list or task stays a row
// and is not opened. A fresh Return then opens it.
TEST(ListPageHarness, HeldReturnFromTheAddFieldOpensNothing) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto h = open(x, R"({"tasks": ["Alpha"]})");
  ASSERT_TRUE(h);
  auto holdReturn = [] { runCommand({"xdotool", "keydown", "Return", "sleep", "1.2", "keyup", "Return"}); };
  // Tab in the field switches between task and list; the kind stays for the next entry.
  for (const char* key : {"plus", "S", "Tab", "h", "o", "p"}) x.pressKey(h->window, key);
  holdReturn();
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 1)) << h->p.stdoutText();
  for (const char* key : {"plus", "n", "Tab"}) x.pressKey(h->window, key);
  holdReturn();
  ASSERT_TRUE(waitCount(h->p, "[screens] list changed", 2)) << h->p.stdoutText();
  // Both landed on the root list as rows; nothing was opened.
  EXPECT_TRUE(waitUntil([&] { return shown(lastBox(h->p, "tamlo-row-title-n")); })) << h->p.stdoutText();
  EXPECT_TRUE(shown(lastBox(h->p, "tamlo-row-title-Shop")));
  EXPECT_FALSE(lastBox(h->p, "tamlo-back-button"));
  EXPECT_EQ(countLines(h->p.stdoutText(), "[screens] detail"), 0);
  // The new task keeps the highlight: Return opens it. Then Esc clears the
  // highlight, Up takes the last row (the list) and Return opens that.
  x.pressKey(h->window, "Return");
  EXPECT_TRUE(waitCount(h->p, "[screens] detail n", 1)) << h->p.stdoutText();
  for (const char* key : {"Escape", "Up", "Return"}) x.pressKey(h->window, key);
  EXPECT_TRUE(waitUntil([&] { return shown(lastBox(h->p, "tamlo-back-button")); })) << h->p.stdoutText();
}

}  // namespace
