// The real launcher under Xvfb: arguments reach the entry, every start is its
// own process with its own window, the window's size and title, load
// failures, and a screenshot of the real app.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_session.h"

namespace {

using tamlo::testing::X11Session;

TEST(LauncherE2e, EntryReceivesExactlyTheArgumentsAfterTheProgramName) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"a", "b"}, "argc=2\na\nb\n"},
      {{}, "argc=0\n"},
      {{"--unknown-option", "velkanstrom-tamlo://share/abc"},
       "argc=2\n--unknown-option\nvelkanstrom-tamlo://share/abc\n"},
  };
  for (const auto& c : cases) {
    const std::string out = x.tempPath("args.txt");
    unlink(out.c_str());
    auto app = x.startLauncherWithAppcore(x.fakeAppcorePath(), c.args, {{"TAMLO_FAKE_APPCORE_OUT", out}});
    ASSERT_TRUE(x.waitForFile(out, 10000));
    // The entry has run; give the writer a moment to close the file.
    std::string text;
    for (int i = 0; i < 50 && text.find('\n') == std::string::npos; ++i) {
      std::ifstream in(out);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(x.waitForWindowOfPid(app.pid(), 10000));
    EXPECT_EQ(text, c.expected);
    app.terminate();
  }
}

// Started by its name or through the dynamic loader, the program runs, gets
// its arguments and keeps its own process name after taking its tuned heap.
TEST(LauncherE2e, StartedByNameOrThroughTheLoaderRunsUnderItsOwnName) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    const char* name;
    std::vector<std::string> through;
  } cases[] = {{"by name", {}}, {"through the loader", {"/lib64/ld-linux-x86-64.so.2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = x.tempPath("loader-args.txt");
    unlink(out.c_str());
    auto app = x.startLauncherWithAppcore(x.fakeAppcorePath(), {"velkanstrom-tamlo://share/abc"},
                                          {{"TAMLO_FAKE_APPCORE_OUT", out}}, c.through);
    ASSERT_TRUE(x.waitForWindowOfPid(app.pid(), 10000)) << app.stderrText();
    ASSERT_TRUE(x.waitForFile(out, 5000));
    std::ifstream comm("/proc/" + std::to_string(app.pid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps 15 characters of it.
    EXPECT_EQ(name, c.through.empty() ? "velkanstrom-tam" : "ld-linux-x86-64");
    app.terminate();
  }
}

TEST(LauncherE2e, TwoStartsGiveTwoProcessesWithAWindowEach) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto first = x.startLauncherWithAppcore(x.fakeAppcorePath(), {}, {});
  auto second = x.startLauncherWithAppcore(x.fakeAppcorePath(), {}, {});
  ASSERT_NE(first.pid(), second.pid());
  EXPECT_TRUE(x.waitForWindowOfPid(first.pid(), 10000));
  EXPECT_TRUE(x.waitForWindowOfPid(second.pid(), 10000));
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
}

TEST(LauncherE2e, WindowIs1280x720WithPlainTitleWithoutWindowManager) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto app = x.startLauncherWithAppcore(x.fakeAppcorePath(), {}, {});
  auto window = x.waitForWindowOfPid(app.pid(), 10000);
  ASSERT_TRUE(window);
  auto geometry = x.windowGeometry(*window);
  EXPECT_EQ(geometry.first, 1280);
  EXPECT_EQ(geometry.second, 720);
  // Bare Xvfb has no window manager, so the title is the window's own name.
  EXPECT_EQ(x.windowName(*window), "velkanstrom tamlo");
}

TEST(LauncherE2e, AppcoreThatCannotLoadOrFailsExitsWithStatusOneAndReason) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    std::optional<std::string> appcore;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;
  } cases[] = {
      {std::nullopt, {}, "/lib/libappcore.so"},
      {x.fakeAppcorePath(), {{"TAMLO_FAKE_APPCORE_FAIL", "1"}}, "the fake entry was told to fail"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.reason);
    auto app = x.startLauncherWithAppcore(c.appcore, {}, c.env);
    // The error dialog waits for the user: close it as a user would.
    auto dialog = x.waitForWindowOfPid(app.pid(), 15000);
    ASSERT_TRUE(dialog) << "no error dialog appeared; running: " << app.running() << "\n" << app.stderrText();
    std::optional<int> status;
    for (int attempt = 0; attempt < 5 && !status; ++attempt) {
      x.pressKey(*dialog, "Return");
      status = app.waitExit(2000);
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(app.stderrText().find(c.reason), std::string::npos) << app.stderrText();
  }
}

TEST(LauncherE2e, LoadFailureShowsAnErrorDialogThenExits) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto app = x.startLauncherWithAppcore(std::nullopt, {}, {});
  auto dialog = x.waitForWindowOfPid(app.pid(), 10000);
  ASSERT_TRUE(dialog) << "no error dialog appeared";
  // Other tests' windows may take the focus meanwhile: press until it closes.
  std::optional<int> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    x.pressKey(*dialog, "Return");
    status = app.waitExit(2000);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
}

TEST(LauncherE2e, RealAppOpensItsWindowAndScreenshot) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto app = x.startLauncher({}, {});
  auto window = x.waitForWindowOfPid(app.pid(), 15000);
  ASSERT_TRUE(window);
  // Let the first frames settle before the picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(x.windowName(*window), "velkanstrom tamlo");
  EXPECT_TRUE(x.screenshot(x.screenshotPath("launcher.png"), *window));
  EXPECT_TRUE(app.running()) << app.stderrText();
}

}  // namespace
