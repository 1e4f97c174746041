// The question about a stored tree through the screens harness, with real X
// input: each action answers once, a tap outside does not close it, and a
// tree of another account offers no adoption.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::X11Session;

// Bundles the screens process, kept so the test can read its stdout and answer lines, with the
// window id that X input and screenshots are aimed at.
struct Opened {
  Process proc;
  std::string window;
};

// Writes the fixture JSON to a temp file and starts the "local-data-dialog" screen at 640x520 on
// it; it returns nullopt if the ready line does not come within 15 s or no window of that pid
// appears within 5 s, so callers stop at ASSERT_TRUE.
std::optional<Opened> open(X11Session& x, const std::string& fixtureJson) {
  const std::string fixture = x.tempPath("local-data.json");
  std::ofstream(fixture) << fixtureJson;
  auto p = x.startScreens("local-data-dialog", {"--fixture", fixture, "--width", "640", "--height", "520"});
  if (!p.waitForLine("[screens] ready", 15000)) return std::nullopt;
  auto w = x.waitForWindowOfPid(p.pid(), 5000);
  if (!w) return std::nullopt;
  return Opened{std::move(p), *w};
}

TEST(LocalDataDialog, EachActionAnswersAndOutsideTapsDoNothing) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string signedOut =
      R"({"source": "loggedOut", "tasks": 3, "lists": 2, "samples": ["Buy milk", "Taxes"]})";
  struct Case {
    // The whole expected line is built from this value, so each one must match exactly what the
    // screen prints.
    std::string button;  // empty: Escape
    std::string expected;
  } cases[] = {{"tamlo-local-data-adopt", "adopt"},
               {"tamlo-local-data-discard", "discard"},
               {"tamlo-local-data-later", "later"},
               {"", "later"}};
  // Only the first successful capture is kept; if screenshot returns false, the next case tries
  // again, and the final check fails only if no case managed one.
  bool shot = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + " " + c.button);
    // Each case starts a fresh process because the dialog answers only once.
    auto s = open(x, signedOut);
    ASSERT_TRUE(s);
    // Finding the adopt button shows the signed-out fixture offers adoption, and that the dialog
    // is built before any input is sent.
    ASSERT_TRUE(X11Session::widgetBox(s->proc, "tamlo-local-data-adopt")) << s->proc.stdoutText();
    if (!shot) shot = x.screenshot(x.screenshotPath("local-data-dialog-signed-out.png"), s->window);
    // If this click answered, the first answer line would read something other than "adopt" or
    // "discard" in those cases, and the check below would fail.
    x.clickAt(s->window, 5, 5);  // outside the card
    if (c.button.empty()) {
      x.pressKey(s->window, "Escape");
    } else {
      x.clickIn(s->window, *X11Session::widgetBox(s->proc, c.button));
    }
    auto line = s->proc.waitForLine("[screens] local data answered", 5000);
    ASSERT_TRUE(line) << s->proc.stdoutText();
    // The action name must follow the prefix exactly, so an extra or different answer fails the
    // case.
    EXPECT_EQ(*line, "[screens] local data answered " + c.expected);
  }
  EXPECT_TRUE(shot);
}

TEST(LocalDataDialog, AnotherAccountsTreeCanOnlyBeDeleted) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  // With "adoptable" false the fixture describes a tree belonging to another account.
  auto s = open(x, R"({"source": "otherAccount", "tasks": 3, "lists": 2, "adoptable": false})");
  ASSERT_TRUE(s);
  ASSERT_TRUE(X11Session::widgetBox(s->proc, "tamlo-local-data-discard")) << s->proc.stdoutText();
  // Only the discard button is expected, so no path to adoption is shown.
  EXPECT_FALSE(X11Session::widgetBox(s->proc, "tamlo-local-data-adopt"));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("local-data-dialog-other-account.png"), s->window));
}

}  // namespace
