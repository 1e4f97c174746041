// The tasks pane as a user works with it, with real X input on the real
// program: reach it from the list, cycle the sort modes, search, complete a
// task by key and undo, rename one inline, drag one to another rank, jump to
// a task's list; open the completed rows and drag the edge strip, in the
// other themes and another language. Every step waits on what the app
// reports or stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/app_journey.h"
#include "support/x11_session.h"
#include "tree/todo_node.h"
#include "tree/todo_tree_ops.h"

namespace {

using tamlo::TodoNode;
using tamlo::testing::JourneyApp;
using tamlo::testing::runCommand;
using tamlo::testing::waitFor;
using tamlo::testing::WidgetBox;
using tamlo::testing::X11Session;

const TodoNode* find(const TodoNode& root, const std::string& id) {
  auto path = tamlo::pathTo(root, id);
  return path.empty() ? nullptr : path.back();
}

bool storedHolds(const std::string& dir, const std::function<bool(const TodoNode&)>& test) {
  return waitFor(
      [&] {
        auto tree = tamlo::testing::storedLocalTree(dir);
        return tree && test(*tree);
      },
      8000);
}

// Work {Alpha (due), Beta}, Home {Gamma}, Delta at the top.
tamlo::TodoNodePtr seedTree() {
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
  return root;
}

// The app on a fresh data folder holding the seeded tree.
struct App {
  std::string dir;
  JourneyApp app;
  App(X11Session& x, const std::string& tag, const std::string& theme, const TodoNode& tree,
      const std::string& locale = "en")
      : dir(tamlo::testing::freshDataDir(x, tag + "-data", locale, theme)),
        app(x, (tamlo::testing::storeLocalTree(dir, tree), dir), tag) {}
  // The latest box reported, without waiting.
  std::optional<WidgetBox> now(const std::string& name) { return app.box(name, 0, false); }
  std::optional<WidgetBox> waitBox(const std::string& name,
                                   const std::function<bool(const WidgetBox&)>& ok = nullptr) {
    std::optional<WidgetBox> b;
    waitFor(
        [&] {
          b = now(name);
          return b && (!ok || ok(*b));
        },
        8000);
    return b && (!ok || ok(*b)) ? b : std::nullopt;
  }
  int rowY(const std::string& title) {
    auto b = now("tamlo-row-title-" + title);
    return b ? b->y : -1;
  }
  // The pane is in view once its body stands at the window's left edge.
  bool reachPane() {
    if (!waitBox("tamlo-row-Work")) return false;
    app.keys({"shift+Right"});
    return waitBox("tamlo-tasks-pane-body", [](const WidgetBox& b) { return b.x == 0; }).has_value() &&
           waitBox("tamlo-tasks-sort").has_value();
  }
};

TEST(TasksPaneE2e, SortSearchCompleteUndoRenameDragAndJump) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  App a(x, "tasks-e2e", "dark", *seedTree());
  ASSERT_TRUE(a.app.ok());
  ASSERT_TRUE(a.reachPane()) << a.app.errors();
  auto sort = a.now("tamlo-tasks-sort");
  ASSERT_TRUE(waitFor([&] { return a.rowY("Gamma") > a.rowY("Beta") && a.rowY("Beta") > 0; }, 8000));
  a.app.shot("tasks-pane-dark-1-rank.png");

  // Due date, then names, then list paths: Home's Gamma before Work's tasks.
  x.clickIn(a.app.window(), *sort);
  x.clickIn(a.app.window(), *sort);
  EXPECT_TRUE(waitFor([&] { return a.rowY("Alpha") < a.rowY("Beta"); }, 8000));
  x.clickIn(a.app.window(), *sort);
  EXPECT_TRUE(waitFor([&] { return a.rowY("Gamma") < a.rowY("Alpha"); }, 8000));
  a.app.shot("tasks-pane-dark-2-by-list.png");
  for (int i = 0; i < 3; ++i) x.clickIn(a.app.window(), *sort);  // back to the rank
  EXPECT_TRUE(waitFor([&] { return a.rowY("Alpha") < a.rowY("Gamma"); }, 8000));

  // Search: only Gamma is left, in the first row (under the search field).
  const int firstRow = a.rowY("Alpha");
  const int rowHeight = a.now("tamlo-row-Alpha")->h;
  x.clickIn(a.app.window(), *a.now("tamlo-tasks-search"));
  ASSERT_TRUE(a.waitBox("tamlo-tasks-search-entry"));
  a.app.typeText("gam");
  EXPECT_TRUE(
      waitFor([&] { return a.rowY("Gamma") > firstRow && a.rowY("Gamma") < firstRow + rowHeight; }, 8000));
  a.app.shot("tasks-pane-dark-3-search.png");
  a.app.keys({"Escape"});
  EXPECT_TRUE(waitFor([&] { return a.rowY("Alpha") == firstRow; }, 8000));

  // Complete the first task by key, then undo with Escape.
  a.app.keys({"Down"});
  a.app.keys({"ctrl+Right"});
  EXPECT_TRUE(storedHolds(a.dir, [](const TodoNode& t) { return find(t, "alpha")->isDone; }));
  a.app.shot("tasks-pane-dark-4-completed.png");
  a.app.keys({"Escape"});
  EXPECT_TRUE(storedHolds(a.dir, [](const TodoNode& t) { return !find(t, "alpha")->isDone; }));

  // Inline rename of the first row.
  a.app.keys({"Down"});
  a.app.keys({"F2"});
  ASSERT_TRUE(a.waitBox("tamlo-tasks-rename"));
  a.app.typeText("Alpha renamed");
  a.app.keys({"Return"});
  EXPECT_TRUE(
      storedHolds(a.dir, [](const TodoNode& t) { return find(t, "alpha")->text == "Alpha renamed"; }));

  // Drag the first row by its handle below the third.
  auto handle = a.waitBox("tamlo-row-drag-Alpha renamed");
  ASSERT_TRUE(handle);
  auto rowBox = a.now("tamlo-row-Alpha renamed");
  ASSERT_TRUE(rowBox);
  a.app.drag(handle->x + handle->w / 2, handle->y + handle->h / 2, 0, rowBox->h * 5 / 2);
  EXPECT_TRUE(storedHolds(a.dir, [](const TodoNode& t) {
    return t.globalOrder == std::vector<std::string>{"beta", "gamma", "alpha", "delta"};
  }));
  a.app.shot("tasks-pane-dark-5-dragged.png");

  // Gamma's context sheet, the list's own; Esc closes it and nothing else.
  auto gamma = a.now("tamlo-row-title-Gamma");
  ASSERT_TRUE(gamma);
  runCommand({"xdotool", "mousemove", "--window", a.app.window(), std::to_string(gamma->x + 10),
              std::to_string(gamma->y + gamma->h / 2), "click", "3"});
  ASSERT_TRUE(a.waitBox("tamlo-tasks-context-rename"));
  a.app.shot("tasks-pane-dark-6-sheet.png");
  a.app.keys({"Escape"});
  ASSERT_TRUE(a.app.gone("tamlo-tasks-context-rename"));
  EXPECT_TRUE(a.now("tamlo-row-title-Gamma").has_value());
  a.app.quit();
}

// A row dragged by its handle to the pane's bottom edge: the rows scroll
// under it while it rests there, and it lands below the first screen.
TEST(TasksPaneE2e, ADragPastTheBottomEdgeScrollsAndLandsBelow) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto root = tamlo::makeEmptyRoot();
  auto work = TodoNode::make("work", "Work", true, {.themeIndex = 3});
  for (int i = 1; i <= 30; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    work->children.push_back(TodoNode::make("t" + n, "Task " + n, false));
    root->globalOrder.push_back("t" + n);
  }
  root->children = {work};
  App a(x, "tasks-e2e-drag", "dark", *root);
  ASSERT_TRUE(a.app.ok());
  ASSERT_TRUE(a.reachPane()) << a.app.errors();
  ASSERT_TRUE(a.app.atRest("tamlo-row-drag-Task 01"));
  auto handle = a.now("tamlo-row-drag-Task 01");
  auto pane = a.waitBox("tamlo-tasks-pane-body");
  ASSERT_TRUE(handle && pane);
  const int hx = handle->x + handle->w / 2;
  // The rows on the first screen, by where they stand.
  int shown = 0;
  for (int i = 1; i <= 30; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    const auto row = a.now("tamlo-row-Task " + n);
    if (row && row->y + row->h <= pane->y + pane->h) ++shown;
  }
  ASSERT_GT(shown, 3);
  const std::string bottom = std::to_string(pane->y + pane->h - 8);
  runCommand({"xdotool",
              "mousemove",
              "--window",
              a.app.window(),
              std::to_string(hx),
              std::to_string(handle->y + handle->h / 2),
              "sleep",
              "0.05",
              "mousedown",
              "1",
              "sleep",
              "0.05",
              "mousemove",
              "--window",
              a.app.window(),
              std::to_string(hx),
              std::to_string(handle->y + 80),
              "sleep",
              "0.05",
              "mousemove",
              "--window",
              a.app.window(),
              std::to_string(hx),
              bottom});
  // Resting at the edge, the list scrolls until the last rows show.
  const bool scrolled = waitFor([&] { return a.now("tamlo-row-Task 29").has_value(); }, 8000);
  a.app.shot("tasks-pane-dark-drag-edge.png");
  runCommand({"xdotool", "mousemove", "--window", a.app.window(), std::to_string(hx),
              std::to_string(pane->y + pane->h - 120), "sleep", "0.1", "mouseup", "1"});
  ASSERT_TRUE(scrolled) << "the list scrolls while the row rests at its edge";
  EXPECT_TRUE(storedHolds(a.dir, [shown](const TodoNode& t) {
    const auto& order = t.globalOrder;
    const auto at = std::find(order.begin(), order.end(), "t01") - order.begin();
    return order.size() == 30 && at >= shown;
  })) << "dropped below the first screen";
  a.app.quit();
}

// After a drag: the pane moved (reported since the last forget()) and its
// latest place is x again.
bool paneReturnsTo(App& a, int x) {
  return waitFor(
      [&] {
        const auto b = a.app.box("tamlo-tasks-pane-body", 0, true);
        return b && b->x == x;
      },
      8000);
}

TEST(TasksPaneE2e, CompletedBarEdgeStripsInLightAndAccessibleThemes) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  auto tree = seedTree();
  tree->children[1]->children.push_back(TodoNode::make("omega", "Omega", false, {.isDone = true}));
  for (const auto& [theme, locale] : {std::pair{"light", "en"}, std::pair{"accessible", "de"}}) {
    SCOPED_TRACE(theme);
    App a(x, std::string("tasks-e2e-") + theme, theme, *tree, locale);
    ASSERT_TRUE(a.app.ok());
    ASSERT_TRUE(a.reachPane()) << a.app.errors();
    ASSERT_TRUE(waitFor([&] { return a.rowY("Gamma") > 0; }, 8000));
    a.app.shot(std::string("tasks-pane-") + theme + "-1-rank.png");

    // The completed bar opens the completed rows.
    auto bar = a.waitBox("tamlo-tasks-show-done");
    ASSERT_TRUE(bar);
    x.clickIn(a.app.window(), *bar);
    ASSERT_TRUE(waitFor([&] { return a.rowY("Omega") > bar->y; }, 8000));
    a.app.shot(std::string("tasks-pane-") + theme + "-2-completed.png");

    // A short drag on the left strip moves the pane by as much and springs
    // back; a long one brings the list.
    auto edge = a.waitBox("tamlo-tasks-edge-left");
    ASSERT_TRUE(edge);
    const int width = a.waitBox("tamlo-tasks-pane-body")->w;
    a.app.forget();
    a.app.drag(edge->x + edge->w / 2, edge->y + edge->h / 3, width / 6, 0);
    EXPECT_TRUE(paneReturnsTo(a, 0));
    a.app.drag(edge->x + edge->w / 2, edge->y + edge->h / 3, width * 7 / 10, 0);
    EXPECT_TRUE(waitFor(
        [&] {
          const auto rows = a.app.box("tamlo-list-scroller", 0, true);
          return rows && rows->x == 0;
        },
        8000));
    a.app.quit();
  }
}

}  // namespace
