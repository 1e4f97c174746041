// A new user's first steps on the list screen, with real X input: add a list,
// open it, add three tasks, complete one, undo, complete it again, delete
// another, quit; the next start shows the same tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/x11_session.h"
#include "tree/todo_node.h"

namespace {

using tamlo::testing::focusWindow;
using tamlo::testing::runCommand;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

void pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The latest geometry the app reported for a widget.
std::optional<WidgetBox> lastBox(const std::string& stdoutPath, const std::string& name) {
  std::ifstream in(stdoutPath);
  std::string line;
  std::optional<WidgetBox> found;
  const std::string prefix = "[screens] widget " + name + " ";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    WidgetBox b;
    if (fields >> b.x >> b.y >> b.w >> b.h) found = b;
  }
  return found;
}

std::optional<WidgetBox> waitBox(const std::string& stdoutPath, const std::string& name) {
  for (int i = 0; i < 50; ++i) {
    if (auto b = lastBox(stdoutPath, name)) return b;
    pause(100);
  }
  return std::nullopt;
}

void typeLine(const std::string& window, const std::string& text) {
  focusWindow(window);
  runCommand({"xdotool", "type", "--delay", "15", text});
  runCommand({"xdotool", "key", "Return"});
  pause(400);
}

// Swipes a row to the right by most of its width, the way a hand drags.
void swipeRight(const std::string& window, const WidgetBox& title) {
  const int x = title.x + 20, y = title.y + title.h / 2;
  std::vector<std::string> argv{"xdotool",         "mousemove", "--window", window,      std::to_string(x),
                                std::to_string(y), "sleep",     "0.05",     "mousedown", "1"};
  for (int i = 1; i <= 12; ++i) {
    argv.insert(argv.end(), {"sleep", "0.02", "mousemove", "--window", window,
                             std::to_string(x + 800 * i / 12), std::to_string(y)});
  }
  argv.insert(argv.end(), {"sleep", "0.05", "mouseup", "1"});
  runCommand(argv);
}

tamlo::TodoNodePtr storedTree(const std::string& dir) {
  auto store = tamlo::platform::openSqlitePreferenceStore(dir);
  auto text = store->getString("quarn.root.v3");
  return text ? tamlo::decodeTreeDocument(*text) : nullptr;
}

std::vector<std::string> titles(const tamlo::TodoNode& list) {
  std::vector<std::string> out;
  for (const auto& c : list.children) out.push_back(c->text + (c->isDone ? " (done)" : ""));
  return out;
}

TEST(ListE2e, NewUserAddsCompletesUndoesDeletesAndFindsItAgain) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = x.tempPath("list-e2e-data");
  std::filesystem::create_directories(dir);
  {
    auto store = tamlo::platform::openSqlitePreferenceStore(dir);
    store->setString(tamlo::settings_keys::kLocale, "en");
    store->setString(tamlo::settings_keys::kThemeMode, "dark");
    // The longest undo a user can choose: on a busy machine the swipe and the
    // screenshot before the tap on Undo outlast the default three seconds.
    store->setInt(tamlo::settings_keys::kUndoDurationSeconds, tamlo::SettingsService::kMaxUndoSeconds);
  }
  const std::string out = x.tempPath("list-e2e-stdout.txt");
  const tamlo::testing::EnvList env{{"TAMLO_DATA_DIR", dir},
                                    {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"}};
  auto app = tamlo::testing::spawnProcess({x.binaryDir() + "/bin/velkanstrom-tamlo"}, env,
                                          x.tempPath("list-e2e-stderr.txt"), out);
  auto window = x.waitForWindowOfPid(app.pid(), 15000);
  ASSERT_TRUE(window) << app.stderrText();
  pause(1200);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-1-empty.png"), *window));

  // A list: type its name, Tab switches the entry to a list, Return adds it.
  focusWindow(*window);
  runCommand({"xdotool", "type", "--delay", "15", "Groceries"});
  runCommand({"xdotool", "key", "Tab", "Return"});
  pause(600);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-2-list-added.png"), *window));
  auto listRow = waitBox(out, "tamlo-row-Groceries");
  ASSERT_TRUE(listRow) << "no row for the new list";
  x.clickIn(*window, *listRow);
  pause(800);

  for (const char* title : {"Milk", "Bread", "Eggs"}) typeLine(*window, title);
  pause(400);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-3-three-tasks.png"), *window));

  auto bread = waitBox(out, "tamlo-row-title-Bread");
  ASSERT_TRUE(bread);
  swipeRight(*window, *bread);
  pause(700);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-4-completed.png"), *window));
  auto undo = waitBox(out, "tamlo-snackbar-action");
  ASSERT_TRUE(undo) << "no undo action";
  x.clickIn(*window, *undo);
  pause(700);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-5-undone.png"), *window));
  {
    auto tree = storedTree(dir);
    ASSERT_TRUE(tree && tree->children.size() == 1);
    EXPECT_EQ(titles(*tree->children[0]), (std::vector<std::string>{"Eggs", "Bread", "Milk"}));
  }

  bread = lastBox(out, "tamlo-row-title-Bread");
  ASSERT_TRUE(bread);
  swipeRight(*window, *bread);
  pause(700);
  auto del = waitBox(out, "tamlo-row-delete-Eggs");
  ASSERT_TRUE(del);
  x.clickIn(*window, *del);
  pause(700);
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-6-deleted.png"), *window));
  app.terminate();
  app.waitExit(5000);

  auto tree = storedTree(dir);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 1u);
  EXPECT_EQ(tree->children[0]->text, "Groceries");
  EXPECT_TRUE(tree->children[0]->isList);
  EXPECT_EQ(titles(*tree->children[0]), (std::vector<std::string>{"Milk", "Bread (done)"}));
  ASSERT_EQ(tree->trashBin.size(), 1u);
  EXPECT_EQ(tree->trashBin[0].node->text, "Eggs");

  // Start again: the same tree is shown.
  const std::string out2 = x.tempPath("list-e2e-stdout-2.txt");
  auto again = tamlo::testing::spawnProcess({x.binaryDir() + "/bin/velkanstrom-tamlo"}, env,
                                            x.tempPath("list-e2e-stderr-2.txt"), out2);
  auto window2 = x.waitForWindowOfPid(again.pid(), 15000);
  ASSERT_TRUE(window2);
  pause(1200);
  listRow = waitBox(out2, "tamlo-row-Groceries");
  ASSERT_TRUE(listRow);
  x.clickIn(*window2, *listRow);
  pause(800);
  EXPECT_TRUE(lastBox(out2, "tamlo-row-Milk"));
  EXPECT_TRUE(lastBox(out2, "tamlo-show_done"));
  EXPECT_FALSE(lastBox(out2, "tamlo-row-Eggs"));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("list-e2e-7-restarted.png"), *window2));
  again.terminate();
  again.waitExit(5000);
}

}  // namespace
