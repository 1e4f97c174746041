// The list screen as a user works it, keyboard and mouse only: add with "+",
// rename with F2, move with Shift+arrows, delete and undo with Esc, drag a
// row by its handle, move a task into another list from the right-click
// menu, pull down to add, search; the next start keeps the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/preference_store.h"
#include "support/app_journey.h"
#include "tree/todo_node.h"

namespace {

using tamlo::testing::JourneyApp;
using tamlo::testing::waitFor;
using tamlo::testing::X11Session;

tamlo::TodoNodePtr storedTree(const std::string& dir) {
  auto store = tamlo::platform::openSqlitePreferenceStore(dir);
  auto text = store->getString("quarn.root.v3");
  return text ? tamlo::decodeTreeDocument(*text) : nullptr;
}

// The open tasks of a list, in children order.
std::vector<std::string> openTasks(const tamlo::TodoNode& list) {
  std::vector<std::string> out;
  for (const auto& c : list.children)
    if (!c->isList && !c->isDone) out.push_back(c->text);
  return out;
}

tamlo::TodoNodePtr childList(const tamlo::TodoNode& parent, const std::string& title) {
  for (const auto& c : parent.children)
    if (c->isList && c->text == title) return c;
  return nullptr;
}

// The stored tree once it holds what done() wants (saves follow changes shortly).
bool storedSoon(const std::string& dir, const std::function<bool(const tamlo::TodoNode&)>& done) {
  return waitFor(
      [&] {
        auto tree = storedTree(dir);
        return tree && done(*tree);
      },
      5000);
}

void rightClick(const std::string& window, const tamlo::testing::WidgetBox& b) {
  tamlo::testing::runCommand({"xdotool", "mousemove", "--window", window, std::to_string(b.x + b.w / 2),
                              std::to_string(b.y + b.h / 2), "click", "3"});
}

void typeAndReturn(JourneyApp& app, const std::string& title) {
  app.typeText(title);
  app.keys({"Return"});
}

// Typing on the list does nothing: "+" opens the entry first.
void addEntry(JourneyApp& app, const std::string& title) {
  app.keys({"plus"});
  typeAndReturn(app, title);
}

TEST(ListJourney, KeyboardMouseDragMovePullAndSearchKeepTheOrderAcrossARestart) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = tamlo::testing::freshDataDir(x, "list-journey", "en", "dark");
  using Tasks = std::vector<std::string>;
  {
    JourneyApp app(x, dir, "list-journey-1");
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.box("tamlo-list-title"));

    // Typing on the list opens nothing; "+" opens an empty entry. New entries go on top.
    app.typeText("x");
    app.keys({"plus"});
    ASSERT_TRUE(app.box("tamlo-add-entry"));
    typeAndReturn(app, "Delta");
    for (const char* title : {"Charlie", "Bravo", "Alpha"}) addEntry(app, title);
    app.keys({"plus"});
    app.typeText("Later");
    app.keys({"Tab", "Return"});  // Tab: the entry becomes a list
    ASSERT_TRUE(app.box("tamlo-row-Later"));
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Alpha", "Bravo", "Charlie", "Delta"} && childList(t, "Later");
    }));
    app.shot("list-journey-1-added.png");

    // Down highlights Alpha; F2 renames it; Shift+Down moves it below Bravo.
    app.keys({"Escape", "Down", "F2"});
    ASSERT_TRUE(app.box("tamlo-rename-entry"));
    app.keys({"ctrl+a"});
    typeAndReturn(app, "Apple");
    app.keys({"Down", "shift+Down"});
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Bravo", "Apple", "Charlie", "Delta"};
    })) << "rename and Shift+Down";

    // Delete removes the highlighted task, Esc brings it back in its place.
    app.keys({"Delete"});
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Bravo", "Charlie", "Delta"};
    }));
    app.keys({"Escape"});
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Bravo", "Apple", "Charlie", "Delta"};
    })) << "Esc undoes the delete";

    // Bravo's handle dragged below the third task (Charlie).
    app.forget();
    const auto handle = app.box("tamlo-row-drag-Bravo", 8000, false);
    const auto charlie = app.box("tamlo-row-Charlie", 8000, false);
    ASSERT_TRUE(handle && charlie);
    const int hx = handle->x + handle->w / 2, hy = handle->y + handle->h / 2;
    app.drag(hx, hy, 0, charlie->y + charlie->h - 10 - hy);
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Apple", "Charlie", "Bravo", "Delta"};
    })) << "drag by the handle";
    app.shot("list-journey-2-dragged.png");

    // A mouse pull down from the empty area under the rows opens the entry on top.
    const auto later = app.box("tamlo-row-Later", 8000, false);
    ASSERT_TRUE(later);
    app.drag(later->x + later->w / 2, later->y + later->h + 60, 0, 90);
    ASSERT_TRUE(app.box("tamlo-add-entry"));
    app.shot("list-journey-3-pulled.png");
    app.keys({"Tab"});  // the last entry was a list: back to a task, on top
    typeAndReturn(app, "Echo");
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      return openTasks(t) == Tasks{"Echo", "Apple", "Charlie", "Bravo", "Delta"};
    })) << "pull down to add";

    // A right click on Delta opens its menu; the picker moves it into Later.
    // The rows slide back up as the entry closes: aim once they rest.
    ASSERT_TRUE(app.gone("tamlo-add-entry"));
    ASSERT_TRUE(app.atRest("tamlo-row-title-Delta"));
    const auto delta = app.box("tamlo-row-title-Delta", 8000, false);
    ASSERT_TRUE(delta);
    rightClick(app.window(), *delta);
    ASSERT_TRUE(app.box("tamlo-context-move"));
    app.shot("list-journey-4-menu.png");
    ASSERT_TRUE(app.click("tamlo-context-move"));
    ASSERT_TRUE(app.box("tamlo-move-Later"));
    app.shot("list-journey-4-move-picker.png");
    ASSERT_TRUE(app.click("tamlo-move-Later"));
    ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
      const auto later = childList(t, "Later");
      return later && openTasks(*later) == Tasks{"Delta"} &&
             openTasks(t) == Tasks{"Echo", "Apple", "Charlie", "Bravo"};
    })) << "move with the picker";

    // Search: only the matching row stays, in the first row's slot (under the search band).
    app.keys({"Escape"});
    const auto first = app.box("tamlo-row-Echo", 8000, false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(app.click("tamlo-list-search-button"));
    ASSERT_TRUE(app.box("tamlo-list-search"));
    app.forget();
    app.typeText("CHAR");
    EXPECT_TRUE(waitFor(
        [&] {
          const auto row = app.box("tamlo-row-Charlie", 0);
          return row && row->y > first->y && row->y < first->y + first->h;
        },
        5000))
        << "the search keeps Charlie alone at the top";
    app.shot("list-journey-5-search.png");
    ASSERT_TRUE(app.click("tamlo-list-search-button"));

    // The header in a compact and a narrow window, and at full width.
    for (const char* width : {"360", "400", "800"}) {
      tamlo::testing::runCommand({"xdotool", "windowsize", "--sync", app.window(), width, "700"});
      app.forget();
      ASSERT_TRUE(app.box("tamlo-list-header-buttons"));
      app.shot(std::string("list-journey-header-") + width + ".png");
    }
    app.quit();
  }
  auto tree = storedTree(dir);
  ASSERT_TRUE(tree);
  EXPECT_EQ(openTasks(*tree), (Tasks{"Echo", "Apple", "Charlie", "Bravo"}));

  // The next start shows the same rows in the same order.
  JourneyApp again(x, dir, "list-journey-2");
  ASSERT_TRUE(again.ok()) << again.errors();
  std::vector<int> tops;
  for (const char* title : {"Echo", "Apple", "Charlie", "Bravo"}) {
    const auto row = again.box(std::string("tamlo-row-") + title);
    ASSERT_TRUE(row) << title;
    tops.push_back(row->y);
  }
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
  again.shot("list-journey-6-restarted.png");
  again.quit();
}

// What a user does between other things, in one start: holds Down (the keys
// repeat) and still undoes with Esc; deletes from the right-click menu and
// undoes; taps another row while the entry is open (the entry is saved, the
// row stays shut); right-clicks at a row's edge, under the insert line (the
// menu opens); pulls down from a row with the mouse (the entry opens, the
// row stays shut); double-clicks a row (rename, not the detail page) and
// clicks the header beside the field (the rename ends with its text).
TEST(ListJourney, HeldKeysMenuDeleteTapBesideTheEntryPullAndDoubleClick) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = tamlo::testing::freshDataDir(x, "list-journey-more", "en", "dark");
  using Tasks = std::vector<std::string>;
  {
    auto root = tamlo::makeEmptyRoot();
    for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"})
      root->children.push_back(tamlo::TodoNode::make(tamlo::TodoNode::newId(), title, false));
    tamlo::testing::storeLocalTree(dir, *root);
  }
  JourneyApp app(x, dir, "list-journey-more");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.box("tamlo-row-Alpha"));
  const std::string window = app.window();
  auto detailOpens = [&] { return app.box("tamlo-detail-page", 1500, false).has_value(); };

  // Delete the highlighted first row, hold Down a while, then Esc: undone.
  app.keys({"Down", "Delete"});
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    return openTasks(t) == Tasks{"Bravo", "Charlie", "Delta", "Echo"};
  }));
  tamlo::testing::runCommand({"xdotool", "keydown", "Down", "sleep", "1.2", "keyup", "Down"});
  app.keys({"Escape"});
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    return openTasks(t) == Tasks{"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  })) << "Esc undoes after a held key";
  app.keys({"Escape"});

  // The right-click menu's Delete, then Esc brings the task back.
  ASSERT_TRUE(app.atRest("tamlo-row-title-Bravo"));
  const auto bravo = app.box("tamlo-row-title-Bravo", 8000, false);
  ASSERT_TRUE(bravo);
  rightClick(window, *bravo);
  ASSERT_TRUE(app.click("tamlo-context-delete"));
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    return openTasks(t) == Tasks{"Alpha", "Charlie", "Delta", "Echo"};
  }));
  ASSERT_TRUE(app.gone("tamlo-context-menu"));
  app.keys({"Escape"});
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    return openTasks(t) == Tasks{"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  })) << "Esc brings the deleted task back";

  // At a row's edge the insert line shows under the pointer; a right click
  // there still opens that row's menu (only the line's disc inserts).
  ASSERT_TRUE(app.atRest("tamlo-row-Charlie"));
  const auto charlieRow = app.box("tamlo-row-Charlie", 8000, false);
  ASSERT_TRUE(charlieRow);
  const int edgeX = charlieRow->x + charlieRow->w / 2, edgeY = charlieRow->y + 4;
  for (int y : {edgeY - 6, edgeY})
    tamlo::testing::runCommand(
        {"xdotool", "mousemove", "--window", window, std::to_string(edgeX), std::to_string(y)});
  ASSERT_TRUE(app.box("tamlo-hover-line", 3000, false));
  app.forget();
  rightClick(window, {edgeX, edgeY, 1, 1});
  ASSERT_TRUE(app.box("tamlo-context-menu")) << "a right click beside the line opens the menu";
  app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-context-menu"));

  // The entry open with text, a tap on another row: saved, and that row stays shut.
  app.keys({"plus"});
  ASSERT_TRUE(app.box("tamlo-add-entry"));
  app.typeText("Foxtrot");
  ASSERT_TRUE(app.atRest("tamlo-row-title-Delta"));
  const auto delta = app.box("tamlo-row-title-Delta", 8000, false);
  ASSERT_TRUE(delta);
  x.clickIn(window, *delta);
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    const auto open = openTasks(t);
    return std::find(open.begin(), open.end(), "Foxtrot") != open.end();
  })) << "a tap beside the entry saves it";
  EXPECT_TRUE(app.gone("tamlo-add-entry"));
  EXPECT_FALSE(detailOpens()) << "the tapped row stays shut";

  // A mouse pull down from the first row opens the entry; the release opens no row.
  ASSERT_TRUE(app.atRest("tamlo-row-title-Foxtrot"));
  const auto first = app.box("tamlo-row-title-Foxtrot", 8000, false);
  ASSERT_TRUE(first);
  app.drag(first->x + first->w / 2, first->y + first->h / 2, 0, 120);
  ASSERT_TRUE(app.box("tamlo-add-entry")) << "the pull opens the entry";
  EXPECT_FALSE(detailOpens()) << "the release is no tap";
  app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-add-entry"));

  // A double click on a row's title renames it in place.
  ASSERT_TRUE(app.atRest("tamlo-row-title-Charlie"));
  const auto charlie = app.box("tamlo-row-title-Charlie", 8000, false);
  ASSERT_TRUE(charlie);
  tamlo::testing::runCommand({"xdotool", "mousemove", "--window", window, std::to_string(charlie->x + 20),
                              std::to_string(charlie->y + charlie->h / 2), "click", "--repeat", "2",
                              "--delay", "80", "1"});
  ASSERT_TRUE(app.box("tamlo-rename-entry")) << "a double click renames";
  EXPECT_FALSE(detailOpens()) << "and opens no detail page";
  app.shot("list-journey-double-click-rename.png");
  // A click on the header's title, beside the field, ends the rename with
  // what was typed.
  app.typeText("Chaos");
  const auto header = app.box("tamlo-list-title", 8000, false);
  ASSERT_TRUE(header);
  x.clickIn(window, *header);
  EXPECT_TRUE(app.gone("tamlo-rename-entry", 3000)) << "a click outside the field ends the rename";
  app.quit();
  EXPECT_EQ(openTasks(*storedTree(dir)), (Tasks{"Foxtrot", "Alpha", "Bravo", "Chaos", "Delta", "Echo"}));
}

// Esc in the add entry on the root and on a pushed list gives the page back
// (no scrim, the keys reach the list again); the pushed list's title band
// swiped with the mouse completes the list, then moves it to the trash.
TEST(ListJourney, EscFromTheAddEntryAndTheTitleSwipesWithAMouse) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string dir = tamlo::testing::freshDataDir(x, "list-title-swipe", "en", "dark");
  {
    auto root = tamlo::makeEmptyRoot();
    root->children.push_back(tamlo::TodoNode::make(tamlo::TodoNode::newId(), "Trip", true));
    root->children.push_back(tamlo::TodoNode::make(tamlo::TodoNode::newId(), "Alpha", false));
    tamlo::testing::storeLocalTree(dir, *root);
  }
  JourneyApp app(x, dir, "list-title-swipe");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.box("tamlo-row-Alpha"));

  // Typing into the entry, then Esc: the entry goes, nothing is added, and
  // the page answers the keyboard at once.
  auto escapeFromEntry = [&](const std::string& shotName) {
    app.forget();
    app.keys({"plus"});
    ASSERT_TRUE(app.box("tamlo-add-entry"));
    app.typeText("Zed");
    app.keys({"Escape"});
    ASSERT_TRUE(app.gone("tamlo-add-entry"));
    EXPECT_TRUE(app.gone("tamlo-dialog-scrim", 500));
    app.shot(shotName);
    app.forget();
    app.keys({"plus"});
    ASSERT_TRUE(app.box("tamlo-add-entry")) << "the page takes keys again";
    app.keys({"Escape"});
    ASSERT_TRUE(app.gone("tamlo-add-entry"));
  };
  escapeFromEntry("list-escape-root.png");

  // The mouse near Alpha's lower edge shows the insert line under it; the
  // line's plus disc inserts there. Lists stand at the end, so the boundary
  // after the last task takes a list, named by typing.
  const auto alpha = app.box("tamlo-row-Alpha", 8000, false);
  ASSERT_TRUE(alpha);
  const int boundary = alpha->y + alpha->h;
  tamlo::testing::runCommand({"xdotool", "mousemove", "--window", app.window(),
                              std::to_string(alpha->x + 300), std::to_string(boundary - 6), "sleep", "0.2",
                              "mousemove", "--window", app.window(), std::to_string(alpha->x + 310),
                              std::to_string(boundary - 5)});
  // The line shows once the pointer's motion has reached the list: click its disc only then.
  const auto disc = app.box("tamlo-hover-disc", 15000);
  ASSERT_TRUE(disc && disc->w > 1) << "the hover line's disc never showed\n" << app.errors();
  app.shot("list-hover-line.png");
  tamlo::testing::runCommand({"xdotool", "mousemove", "--window", app.window(),
                              std::to_string(disc->x + disc->w / 2), std::to_string(disc->y + disc->h / 2),
                              "sleep", "0.1", "click", "1"});
  ASSERT_TRUE(app.box("tamlo-rename-entry"));
  typeAndReturn(app, "Beta");
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) { return childList(t, "Beta") != nullptr; }))
      << "the disc after the last task inserts a list";

  const auto trip = app.box("tamlo-row-title-Trip", 8000, false);
  ASSERT_TRUE(trip);
  ASSERT_TRUE(app.click("tamlo-row-title-Trip"));
  ASSERT_TRUE(app.box("tamlo-list-title-tap"));
  escapeFromEntry("list-escape-pushed.png");

  auto swipeTitle = [&](double share) {
    // The band is made anew with every change of the list: its latest box.
    const auto band = app.box("tamlo-list-title-tap", 8000, false);
    ASSERT_TRUE(band);
    app.drag(band->x + band->w / 2, band->y + band->h / 2, static_cast<int>(band->w * share), 0);
  };
  swipeTitle(0.6);
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    const auto list = childList(t, "Trip");
    return list && list->isDone;
  })) << "a swipe to the right completes the list";
  app.shot("list-title-swiped-right.png");

  swipeTitle(-0.45);  // half the band: the pointer stays in the window
  ASSERT_TRUE(storedSoon(dir, [](const tamlo::TodoNode& t) {
    return !childList(t, "Trip") && !t.trashBin.empty() && t.trashBin.front().node->text == "Trip";
  })) << "a swipe to the left moves the list to the trash";
  app.forget();
  EXPECT_TRUE(app.box("tamlo-row-Alpha")) << "back on the root";
  app.quit();
  EXPECT_EQ(openTasks(*storedTree(dir)), std::vector<std::string>{"Alpha"}) << "Esc added nothing";
}

}  // namespace
