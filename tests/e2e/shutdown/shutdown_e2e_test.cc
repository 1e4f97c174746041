// Quitting the real app, by its window or by a signal, lands the document
// of the last edit and closes the store cleanly.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/tree_fixture.h"
#include "support/x11_session.h"
#include "tree/todo_node.h"
#include "window_close.h"

namespace {

using tamlo::testing::focusWindow;
using tamlo::testing::runCommand;
using tamlo::testing::X11Session;

bool storedTreeHasTask(const std::string& dir, const std::string& title) {
  auto text = tamlo::platform::openSqlitePreferenceStore(dir)->getString("quarn.root.v3");
  if (!text) return false;
  const tamlo::TodoNodePtr root = tamlo::decodeTreeDocument(*text);
  for (const auto& child : root->children)
    if (child->text == title) return true;
  return false;
}

TEST(ShutdownE2e, QuittingLandsTheLastEditAndClosesTheStore) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  struct Case {
    const char* name;
    bool bySignal;
  } cases[] = {{"window", false}, {"sigterm", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = x.tempPath(std::string("quit-") + c.name);
    std::filesystem::create_directories(dir);
    {
      // A tree large enough that its write is still under way at the quit.
      auto store = tamlo::platform::openSqlitePreferenceStore(dir);
      store->setString(tamlo::settings_keys::kLocale, "en");
      store->setString("quarn.root.v3", tamlo::encodeTreeDocument(*tamlo::testing::makeRealisticTree(3000)));
    }
    const std::string out = x.tempPath(std::string("quit-") + c.name + "-stdout.txt");
    const tamlo::testing::EnvList env{{"TAMLO_DATA_DIR", dir},
                                      {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"}};
    auto app = tamlo::testing::spawnProcess({x.binaryDir() + "/bin/velkanstrom-tamlo"}, env,
                                            x.tempPath(std::string("quit-") + c.name + "-stderr.txt"), out);
    auto window = x.waitForWindowOfPid(app.pid(), 15000);
    ASSERT_TRUE(window) << app.stderrText();
    ASSERT_TRUE(app.waitForLine("[screens] widget tamlo-list-page-root ", 15000)) << app.stderrText();

    const std::string title = std::string("last before ") + c.name;
    focusWindow(*window);
    // "+" opens the add row; typing alone does nothing on the list.
    runCommand({"xdotool", "key", "plus"});
    runCommand({"xdotool", "type", "--delay", "5", title});
    runCommand({"xdotool", "key", "Return"});
    // The row is shown once the edit went through the change road.
    ASSERT_TRUE(app.waitForLine("[screens] widget tamlo-row-" + title + " ", 10000)) << app.stderrText();
    if (c.bySignal)
      kill(app.pid(), SIGTERM);
    else
      ASSERT_TRUE(tamlo::testing::askWindowToClose(*window));
    EXPECT_EQ(app.waitExit(10000), 0) << app.stderrText();

    EXPECT_FALSE(std::filesystem::exists(dir + "/preferences.sqlite3-wal")) << "the store was not closed";
    EXPECT_TRUE(storedTreeHasTask(dir, title));
  }
}

}  // namespace
