// The real app under Xvfb: theme and language in effect, and two instances
// editing the same data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "e2e/shutdown/window_close.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/app_journey.h"
#include "support/read_only_folder.h"
#include "support/tree_fixture.h"
#include "support/x11_session.h"
#include "tree/todo_node.h"

namespace {

using tamlo::testing::focusWindow;
using tamlo::testing::runCommand;
using tamlo::testing::X11Session;

// Mean brightness (0..1) and its spread over the window's picture.
std::pair<double, double> brightness(const std::string& png) {
  auto [rc, out] = runCommand(
      {"convert", png, "-colorspace", "Gray", "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"});
  double mean = -1, spread = 0;
  if (rc == 0) std::sscanf(out.c_str(), "%lf %lf", &mean, &spread);
  return {mean, spread};
}

void seedSettings(const std::string& dataDir, const std::string& themeMode, const std::string& locale) {
  std::filesystem::create_directories(dataDir);
  auto store = tamlo::platform::openSqlitePreferenceStore(dataDir);
  store->setString(tamlo::settings_keys::kThemeMode, themeMode);
  if (!locale.empty()) store->setString(tamlo::settings_keys::kLocale, locale);
}

TEST(AppE2e, ThemeInEffectLightAndDark) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    std::string mode;
    bool dark;
  } cases[] = {{"light", false}, {"dark", true}};
  for (const auto& c : cases) {
    const std::string dir = x.tempPath("theme-" + c.mode);
    seedSettings(dir, c.mode, "en");
    auto app = x.startLauncher({}, {{"TAMLO_DATA_DIR", dir}});
    auto window = x.waitForWindowOfPid(app.pid(), 15000);
    ASSERT_TRUE(window) << app.stderrText();
    // The window maps before its first frame (black without a compositor):
    // wait until the page with its header has been painted.
    const std::string shot = x.screenshotPath("app-" + c.mode + ".png");
    std::pair<double, double> b{-1, 0};
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (!x.screenshot(shot, *window)) continue;
      b = brightness(shot);
      bool painted = b.second > 0.02;
      if (painted && (c.dark ? b.first < 0.35 : b.first > 0.65)) break;
    }
    if (c.dark)
      EXPECT_LT(b.first, 0.35) << c.mode;
    else
      EXPECT_GT(b.first, 0.65) << c.mode;
    EXPECT_GT(b.second, 0.02) << "nothing painted in " << c.mode;
  }
}

TEST(AppE2e, TwoInstancesOnOneDataFolderKeepTheDocumentWhole) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = x.tempPath("shared-data");
  seedSettings(dir, "light", "en");
  auto first = x.startLauncher({}, {{"TAMLO_DATA_DIR", dir}});
  auto second = x.startLauncher({}, {{"TAMLO_DATA_DIR", dir}});
  auto w1 = x.waitForWindowOfPid(first.pid(), 15000);
  auto w2 = x.waitForWindowOfPid(second.pid(), 15000);
  ASSERT_TRUE(w1 && w2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int round = 0; round < 3; ++round) {
    for (auto* w : {&*w1, &*w2}) {
      focusWindow(*w);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // "+" opens the add row; typing alone does nothing on the list.
      runCommand({"xdotool", "key", "plus"});
      runCommand({"xdotool", "type", "--delay", "5", "task " + std::to_string(round) + " of " + *w});
      runCommand({"xdotool", "key", "Return"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  first.terminate();
  second.terminate();
  auto store = tamlo::platform::openSqlitePreferenceStore(dir);
  auto text = store->getString("quarn.root.v3");
  ASSERT_TRUE(text) << "no signed-out tree written";
  tamlo::TodoNodePtr root;
  ASSERT_NO_THROW(root = tamlo::decodeTreeDocument(*text)) << "the document is not a whole tree: " << *text;
  ASSERT_TRUE(root);
  // The last writer wins: the document is one instance's whole tree, never
  // a mix of both.
  ASSERT_FALSE(root->children.empty()) << *text;
  const std::string owner = root->children[0]->text.substr(root->children[0]->text.rfind(' ') + 1);
  for (const auto& child : root->children)
    EXPECT_NE(child->text.find(" of " + owner), std::string::npos) << *text;
  EXPECT_FALSE(store->containsKey("quarn.root.v3.corrupt"));
}

}  // namespace

namespace {

TEST(AppE2e, FailingUnguardedBootStepShowsTheReasonAndExitsWithOne) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  // A backend address that is no web address stops the backend step.
  // Before the settings are read, the desktop's language speaks.
  auto app = x.startLauncher({}, {{"TAMLO_BACKEND_URL", "not a web address"}, {"LANGUAGE", "en"}});
  std::optional<std::string> errorWindow;
  for (int i = 0; i < 150 && !errorWindow; ++i) {
    for (const auto& w : x.visibleWindowsOfPid(app.pid()))
      if (x.windowName(w) == "Start-up failed") errorWindow = w;
    if (!errorWindow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(errorWindow) << "no error window";
  // The interface never starts: the error window is all there is.
  std::vector<std::string> visible;
  for (int i = 0; i < 30; ++i) {
    visible = x.visibleWindowsOfPid(app.pid());
    if (visible.size() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(visible, std::vector<std::string>{*errorWindow});
  EXPECT_TRUE(x.screenshot(x.screenshotPath("app-startup-error.png"), *errorWindow));
  std::optional<int> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    // The error window holds the focus on its Close button.
    for (const auto& w : x.visibleWindowsOfPid(app.pid())) x.pressKey(w, "Return");
    status = app.waitExit(2000);
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(app.stderrText().find("[PlatformError]"), std::string::npos) << app.stderrText();
  EXPECT_NE(app.stderrText().find("not an http or https address"), std::string::npos) << app.stderrText();
}

}  // namespace

namespace {

// Most of the app's languages are spoken where the decimal separator is a
// comma; the desktop's locale must not leak into what the app writes for
// machines (its style sheets) or reads back.
TEST(AppE2e, StartsShowsItsListAndQuitsInTheDesktopsLocale) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  for (const char* locale : {"de_DE.UTF-8", "pl_PL.UTF-8", "el_GR.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const std::string dir = x.tempPath(std::string("locale-") + locale);
    std::filesystem::create_directories(dir);
    {
      auto store = tamlo::platform::openSqlitePreferenceStore(dir);
      store->setString("quarn.root.v3", tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(20)));
    }
    const tamlo::testing::EnvList env{{"TAMLO_DATA_DIR", dir},
                                      {"LANG", locale},
                                      {"LC_ALL", locale},
                                      {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"}};
    auto app = tamlo::testing::spawnProcess({x.binaryDir() + "/bin/velkanstrom-tamlo"}, env,
                                            x.tempPath(std::string("locale-") + locale + "-stderr.txt"),
                                            x.tempPath(std::string("locale-") + locale + "-stdout.txt"));
    auto window = x.waitForWindowOfPid(app.pid(), 15000);
    ASSERT_TRUE(window) << app.stderrText();
    EXPECT_TRUE(app.waitForLine("[screens] widget tamlo-list-page-root ", 15000)) << app.stderrText();
    EXPECT_EQ(app.stderrText().find("style sheet rejected"), std::string::npos) << app.stderrText();
    ASSERT_TRUE(tamlo::testing::askWindowToClose(*window));
    EXPECT_EQ(app.waitExit(10000), 0) << app.stderrText();
  }
}

// A data folder the app may read but not write: the stored tree shows, the
// app says at once and for good that changes are not kept, and the folder
// is the same after an edit and the end of the run.
TEST(AppE2e, AReadOnlyDataFolderShowsTheStoredTreeAndSaysChangesAreNotKept) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = tamlo::testing::freshDataDir(x, "read-only", "de", "dark");
  auto root = tamlo::makeEmptyRoot();
  for (const char* title : {"Einkaufen", "Steuern"}) {
    tamlo::TodoNodeFields fields;
    fields.children.push_back(tamlo::TodoNode::make(std::string(title) + "-1", "Erledigen", false));
    root->children.push_back(tamlo::TodoNode::make(title, title, true, std::move(fields)));
  }
  tamlo::testing::storeLocalTree(dir, *root);
  const auto before = tamlo::testing::folderContents(dir);
  tamlo::testing::ReadOnlyFolder readOnly(dir);
  if (!readOnly.available()) GTEST_SKIP() << readOnly.reason();
  {
    tamlo::testing::JourneyApp app(x, dir, "read-only");
    ASSERT_TRUE(app.ok()) << app.errors();
    EXPECT_TRUE(app.box("tamlo-row-Einkaufen")) << app.errors();
    EXPECT_TRUE(app.box("tamlo-row-Steuern"));
    EXPECT_TRUE(app.box("tamlo-tree-not-saved"));
    EXPECT_TRUE(app.addLine("Neu hier"));
    EXPECT_TRUE(app.box("tamlo-tree-not-saved")) << "the message stays after an edit";
    app.shot("read-only.png");
    app.quit();
  }
  EXPECT_EQ(tamlo::testing::folderContents(dir), before);
}

}  // namespace
