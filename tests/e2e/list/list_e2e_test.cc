// A new user's first steps on the list screen, with real X input: add a list,
// open it, add three tasks, complete one, undo, complete it again, delete
// another, quit; the next start shows the same tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/app_journey.h"
#include "tree/todo_node.h"

namespace {

using tamlo::testing::JourneyApp;
using tamlo::testing::X11Session;
using Titles = std::vector<std::string>;

Titles titles(const tamlo::TodoNode& list) {
  Titles out;
  for (const auto& c : list.children) out.push_back(c->text + (c->isDone ? " (done)" : ""));
  return out;
}

// True once the stored tree is one list holding these tasks and this trash
// (saves follow changes shortly).
bool storedSoon(const std::string& dir, const Titles& tasks, const Titles& trash = {}) {
  return tamlo::testing::waitFor(
      [&] {
        const auto tree = tamlo::testing::storedLocalTree(dir);
        if (!tree || tree->children.size() != 1 || titles(*tree->children[0]) != tasks) return false;
        Titles trashed;
        for (const auto& entry : tree->trashBin) trashed.push_back(entry.node->text);
        return trashed == trash;
      },
      8000);
}

// Drags a task's title to the right by most of the window, the way a hand swipes.
bool swipeRight(JourneyApp& app, const std::string& title) {
  const std::string name = "tamlo-row-title-" + title;
  if (!app.atRest(name)) return false;
  const auto b = app.box(name, 0, false);
  if (!b) return false;
  app.drag(b->x + 20, b->y + b->h / 2, 800, 0);
  return true;
}

TEST(ListE2e, NewUserAddsCompletesUndoesDeletesAndFindsItAgain) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = tamlo::testing::freshDataDir(x, "list-e2e-data", "en", "dark");
  // The longest undo a user can choose: on a busy machine the swipe and the
  // screenshot before the tap on Undo outlast the default three seconds.
  tamlo::platform::openSqlitePreferenceStore(dir)->setInt(tamlo::settings_keys::kUndoDurationSeconds,
                                                          tamlo::SettingsService::kMaxUndoSeconds);
  {
    JourneyApp app(x, dir, "list-e2e");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
    app.shot("list-e2e-1-empty.png");

    // A list (Tab makes the typed line one), then three tasks in it.
    ASSERT_TRUE(app.addLine("Groceries", true)) << app.errors();
    app.shot("list-e2e-2-list-added.png");
    ASSERT_TRUE(app.openList("Groceries")) << app.errors();
    for (const char* title : {"Milk", "Bread", "Eggs"}) ASSERT_TRUE(app.addLine(title)) << title;
    ASSERT_TRUE(storedSoon(dir, {"Eggs", "Bread", "Milk"})) << "new tasks go on top";
    app.shot("list-e2e-3-three-tasks.png");

    // A swipe completes Bread; Undo takes it back.
    app.forget();
    ASSERT_TRUE(swipeRight(app, "Bread"));
    ASSERT_TRUE(app.box("tamlo-snackbar-action")) << "no undo action";
    app.shot("list-e2e-4-completed.png");
    ASSERT_TRUE(app.click("tamlo-snackbar-action"));
    ASSERT_TRUE(app.gone("tamlo-snackbar-action"));
    ASSERT_TRUE(storedSoon(dir, {"Eggs", "Bread", "Milk"})) << "undo restores the order";
    app.shot("list-e2e-5-undone.png");

    // Completed again, and Eggs deleted.
    ASSERT_TRUE(swipeRight(app, "Bread"));
    ASSERT_TRUE(storedSoon(dir, {"Eggs", "Milk", "Bread (done)"})) << "a swipe completes the task";
    ASSERT_TRUE(app.click("tamlo-row-delete-Eggs"));
    ASSERT_TRUE(storedSoon(dir, {"Milk", "Bread (done)"}, {"Eggs"})) << "a deleted task goes to the trash";
    app.shot("list-e2e-6-deleted.png");
    app.quit();
  }

  const auto tree = tamlo::testing::storedLocalTree(dir);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 1u);
  EXPECT_EQ(tree->children[0]->text, "Groceries");
  EXPECT_TRUE(tree->children[0]->isList);

  // Start again: the same tree is shown.
  JourneyApp again(x, dir, "list-e2e-again");
  ASSERT_TRUE(again.ok()) << again.errors();
  ASSERT_TRUE(again.openList("Groceries")) << again.errors();
  EXPECT_TRUE(again.box("tamlo-row-Milk"));
  EXPECT_TRUE(again.box("tamlo-show_done"));
  EXPECT_TRUE(again.gone("tamlo-row-Eggs", 0));
  again.shot("list-e2e-7-restarted.png");
  again.quit();
}

}  // namespace
