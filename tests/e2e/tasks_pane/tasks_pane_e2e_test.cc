// The tasks pane as a user works with it, with real X input on the real
// program: reach it from the list, cycle the sort modes, search, complete a
// task by key and undo, rename one inline, drag one to another rank, and jump
// to a task's list. Every step waits on what the app reports or stores.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/x11_session.h"
#include "tree/todo_node.h"
#include "tree/todo_tree_ops.h"

namespace {

using tamlo::TodoNode;
using tamlo::testing::runCommand;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

constexpr const char* kTreeKey = "quarn.root.v3";

bool waitFor(const std::function<bool()>& done, int timeoutMs = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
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

std::optional<WidgetBox> waitBox(const std::string& out, const std::string& name,
                                 const std::function<bool(const WidgetBox&)>& ok = nullptr) {
  std::optional<WidgetBox> box;
  waitFor([&] {
    box = lastBox(out, name);
    return box && (!ok || ok(*box));
  });
  return box && (!ok || ok(*box)) ? box : std::nullopt;
}

tamlo::TodoNodePtr storedTree(const std::string& dir) {
  auto store = tamlo::platform::openSqlitePreferenceStore(dir);
  auto text = store->getString(kTreeKey);
  return text ? tamlo::decodeTreeDocument(*text) : nullptr;
}

const TodoNode* find(const TodoNode& root, const std::string& id) {
  auto path = tamlo::pathTo(root, id);
  return path.empty() ? nullptr : path.back();
}

bool storedHolds(const std::string& dir, const std::function<bool(const TodoNode&)>& test) {
  return waitFor([&] {
    auto tree = storedTree(dir);
    return tree && test(*tree);
  });
}

// Work {Alpha (due), Beta}, Home {Gamma}, Delta at the top.
std::string seedTree() {
  auto root = tamlo::makeEmptyRoot();
  const int64_t due = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(26))
                          .count();
  auto work = TodoNode::make("work", "Work", true, {.themeIndex = 3});
  work->children = {TodoNode::make("alpha", "Alpha", false, {.dueAt = due}),
                    TodoNode::make("beta", "Beta", false)};
  auto home = TodoNode::make("home", "Home", true, {.themeIndex = 9});
  home->children = {TodoNode::make("gamma", "Gamma", false)};
  root->children = {work, home, TodoNode::make("delta", "Delta", false)};
  root->globalOrder = {"alpha", "beta", "gamma", "delta"};
  return tamlo::encodeTreeDocument(*root);
}

struct App {
  X11Session& x;
  std::string dir, out;
  tamlo::testing::Process process;
  std::string window;
};

std::optional<App> startApp(X11Session& x, const std::string& name, const std::string& themeMode) {
  const std::string dir = x.tempPath(name + "-data");
  std::filesystem::create_directories(dir);
  {
    auto store = tamlo::platform::openSqlitePreferenceStore(dir);
    store->setString(tamlo::settings_keys::kLocale, "en");
    store->setString(tamlo::settings_keys::kThemeMode, themeMode);
    store->setString(kTreeKey, seedTree());
  }
  const std::string out = x.tempPath(name + "-stdout.txt");
  const tamlo::testing::EnvList env{{"TAMLO_DATA_DIR", dir},
                                    {"GTK_MODULES", x.binaryDir() + "/lib/libtamlo_gtk_geometry_probe.so"}};
  auto process = tamlo::testing::spawnProcess({x.binaryDir() + "/bin/velkanstrom-tamlo"}, env,
                                              x.tempPath(name + "-stderr.txt"), out);
  auto window = x.waitForWindowOfPid(process.pid(), 15000);
  if (!window) return std::nullopt;
  return App{x, dir, out, std::move(process), *window};
}

void key(const App& app, const std::string& keys) {
  runCommand({"xdotool", "windowfocus", "--sync", app.window});
  runCommand({"xdotool", "key", "--delay", "40", keys});
}

// The pane is in view once its sort button sits inside the window.
bool reachPane(const App& app) {
  if (!waitBox(app.out, "tamlo-row-Work")) return false;
  key(app, "shift+Right");
  // Settled: the pane's body stands at the window's left edge.
  return waitBox(app.out, "tamlo-tasks-pane-body", [](const WidgetBox& b) { return b.x == 0; }).has_value() &&
         waitBox(app.out, "tamlo-tasks-sort").has_value();
}

int rowY(const App& app, const std::string& title) {
  auto b = lastBox(app.out, "tamlo-row-title-" + title);
  return b ? b->y : -1;
}

TEST(TasksPaneE2e, SortSearchCompleteUndoRenameDragAndJump) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto app = startApp(x, "tasks-e2e", "dark");
  ASSERT_TRUE(app);
  ASSERT_TRUE(reachPane(*app)) << app->process.stderrText();
  auto sort = lastBox(app->out, "tamlo-tasks-sort");
  ASSERT_TRUE(waitFor([&] { return rowY(*app, "Gamma") > rowY(*app, "Beta") && rowY(*app, "Beta") > 0; }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-1-rank.png"), app->window));

  // Due date, then names, then list paths: Home's Gamma before Work's tasks.
  x.clickIn(app->window, *sort);
  x.clickIn(app->window, *sort);
  EXPECT_TRUE(waitFor([&] { return rowY(*app, "Alpha") < rowY(*app, "Beta"); }));
  x.clickIn(app->window, *sort);
  EXPECT_TRUE(waitFor([&] { return rowY(*app, "Gamma") < rowY(*app, "Alpha"); }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-2-by-list.png"), app->window));
  for (int i = 0; i < 3; ++i) x.clickIn(app->window, *sort);  // back to the rank
  EXPECT_TRUE(waitFor([&] { return rowY(*app, "Alpha") < rowY(*app, "Gamma"); }));

  // Search: only Gamma is left, in the first row (under the search field).
  const int firstRow = rowY(*app, "Alpha");
  const int rowHeight = lastBox(app->out, "tamlo-row-Alpha")->h;
  x.clickIn(app->window, *lastBox(app->out, "tamlo-tasks-search"));
  ASSERT_TRUE(waitBox(app->out, "tamlo-tasks-search-entry"));
  runCommand({"xdotool", "type", "--delay", "30", "gam"});
  EXPECT_TRUE(
      waitFor([&] { return rowY(*app, "Gamma") > firstRow && rowY(*app, "Gamma") < firstRow + rowHeight; }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-3-search.png"), app->window));
  key(*app, "Escape");
  EXPECT_TRUE(waitFor([&] { return rowY(*app, "Alpha") == firstRow; }));

  // Complete the first task by key, then undo with Escape.
  key(*app, "Down");
  key(*app, "ctrl+Right");
  EXPECT_TRUE(storedHolds(app->dir, [](const TodoNode& t) { return find(t, "alpha")->isDone; }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-4-completed.png"), app->window));
  key(*app, "Escape");
  EXPECT_TRUE(storedHolds(app->dir, [](const TodoNode& t) { return !find(t, "alpha")->isDone; }));

  // Inline rename of the first row.
  key(*app, "Down");
  key(*app, "F2");
  ASSERT_TRUE(waitBox(app->out, "tamlo-tasks-rename"));
  runCommand({"xdotool", "type", "--delay", "30", "Alpha renamed"});
  key(*app, "Return");
  EXPECT_TRUE(
      storedHolds(app->dir, [](const TodoNode& t) { return find(t, "alpha")->text == "Alpha renamed"; }));

  // Drag the first row by its handle below the third.
  auto handle = waitBox(app->out, "tamlo-row-drag-Alpha renamed");
  ASSERT_TRUE(handle);
  auto rowBox = lastBox(app->out, "tamlo-row-Alpha renamed");
  ASSERT_TRUE(rowBox);
  const int hx = handle->x + handle->w / 2, hy = handle->y + handle->h / 2;
  std::vector<std::string> argv{"xdotool",          "mousemove", "--window", app->window, std::to_string(hx),
                                std::to_string(hy), "sleep",     "0.05",     "mousedown", "1"};
  for (int i = 1; i <= 10; ++i) {
    argv.insert(argv.end(), {"sleep", "0.02", "mousemove", "--window", app->window, std::to_string(hx),
                             std::to_string(hy + rowBox->h * 25 * i / 100)});
  }
  argv.insert(argv.end(), {"sleep", "0.05", "mouseup", "1"});
  runCommand(argv);
  EXPECT_TRUE(storedHolds(app->dir, [](const TodoNode& t) {
    return t.globalOrder == std::vector<std::string>{"beta", "gamma", "alpha", "delta"};
  }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-5-dragged.png"), app->window));

  // Jump to Gamma's list from its context sheet.
  auto gamma = lastBox(app->out, "tamlo-row-title-Gamma");
  ASSERT_TRUE(gamma);
  runCommand({"xdotool", "mousemove", "--window", app->window, std::to_string(gamma->x + 10),
              std::to_string(gamma->y + gamma->h / 2), "click", "3"});
  auto jump = waitBox(app->out, "tamlo-tasks-context-list");
  ASSERT_TRUE(jump);
  x.clickIn(app->window, *jump);
  EXPECT_TRUE(waitBox(app->out, "tamlo-list-page", [](const WidgetBox& b) { return b.x == 0; }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-dark-6-jumped.png"), app->window));
  app->process.terminate();
  app->process.waitExit(5000);
}

TEST(TasksPaneE2e, LightThemeLooksRight) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto app = startApp(x, "tasks-e2e-light", "light");
  ASSERT_TRUE(app);
  ASSERT_TRUE(reachPane(*app));
  ASSERT_TRUE(waitFor([&] { return rowY(*app, "Gamma") > 0; }));
  EXPECT_TRUE(x.screenshot(x.screenshotPath("tasks-pane-light-1-rank.png"), app->window));
  app->process.terminate();
  app->process.waitExit(5000);
}

}  // namespace
