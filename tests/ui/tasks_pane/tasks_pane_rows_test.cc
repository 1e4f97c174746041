// The tasks pane's header and rows in a real shell in this process: the logo
// in both header sizes and its way back to the list, the team badge and the
// list path on a row, and the handle's two faces (working and inert; the
// drag itself is the journey's, with real pointer input).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "settings/settings_service.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/widget_tree.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "unit/teams/fake_team_backend.h"
#include "widgets/app_assets.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/page_axis.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo {
namespace {

using tamlo::testing::drain;

bool drainUntil(const std::function<bool()>& done) {
  return tamlo::testing::spinUntil(done, 3000);
}

using tamlo::testing::findShown;
using tamlo::testing::shownNamed;

Gtk::Label* shownLabelWithClass(Gtk::Widget& in, const char* cssClass) {
  return dynamic_cast<Gtk::Label*>(findShown(in, [&](Gtk::Widget& w) {
    return dynamic_cast<Gtk::Label*>(&w) && w.get_style_context()->has_class(cssClass);
  }));
}

TodoNodePtr node(const std::string& title, bool isList, std::vector<TodoNodePtr> children = {}) {
  auto n = TodoNode::make(TodoNode::newId(), title, isList);
  n->createdBy = "me";
  n->children = std::move(children);
  return n;
}

class TasksPaneRowsTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    if (IsSkipped()) return;
    backend->memberships = {tamlo::testing::membershipRow("m-me", "t-make", "me", "admin")};
    backend->teams = {{{"id", "t-make"}, {"name", "Makers"}, {"created_by", "me"}}};
    tamlo::testing::runSync(teams.refresh());

    pack = node("Pack", false);
    pack->ownerTeamId = "t-make";
    pack->ownerIsExplicit = true;
    water = node("Water", false);
    finished = node("Finished", false);
    finished->isDone = true;
    auto plans = node("Plans", true, {water});
    auto deep = node("Garden beds along the southern fence", true, {plans});
    auto mid = node("Renovation of the old farmhouse and barn", true, {deep});
    root = makeEmptyRoot();
    root->children = {node("Household projects for the whole year", true, {mid}), pack, finished};

    shared = node("Borrowed", false);
    models::SharedTaskEntry entry;
    entry.taskNode = shared;
    entry.listMeta.listId = "l-shared";
    entry.listMeta.listTitle = "Neighbours";
    entry.listMeta.permissions.canEdit = true;
    sharedEntries = {entry};
    openWindow(800);
  }

  void openWindow(int width) {
    openShell(width, 700, root);
    TasksPaneWidget::Options paneOptions;
    paneOptions.onChanged = [this] { ++changes; };
    paneOptions.onOpenDetail = [this](DetailRequest request) { opened.push_back(request.node); };
    paneOptions.userId = [] { return std::optional<std::string>("me"); };
    paneOptions.sharedTasks = [this] { return sharedEntries; };
    paneOptions.sharedRoads.keep = [this](const models::SharedTaskEntry&) {
      ++sharedToggles;
      return true;
    };
    pane = attachTasksPane(*page, paneOptions, deps());
    drain();
  }

  Gtk::Widget* row(const std::string& title) {
    Gtk::Widget* w = nullptr;
    drainUntil([&] { return (w = shownNamed(*pane, "tamlo-row-" + title)) && w->get_realized(); });
    return w;
  }
  widgets::VelkanstromTamloLogo* logo() {
    return dynamic_cast<widgets::VelkanstromTamloLogo*>(findShown(
        *pane, [](Gtk::Widget& w) { return dynamic_cast<widgets::VelkanstromTamloLogo*>(&w) != nullptr; }));
  }

  TasksPaneWidget* pane = nullptr;
  TodoNodePtr root, pack, water, finished, shared;
  std::vector<models::SharedTaskEntry> sharedEntries;
  int changes = 0;
  std::vector<TodoNodePtr> opened;  // the tasks whose detail page was asked for
  int sharedToggles = 0;
};

TEST_F(TasksPaneRowsTest, TheLogoFollowsTheHeaderSizeAndItsTapReturnsToTheList) {
  struct Case {
    int windowWidth;
    double logoSize;
  };
  for (const Case c : {Case{800, 52}, Case{400, 44}, Case{800, 52}}) {
    SCOPED_TRACE(c.windowWidth);
    openWindow(c.windowWidth);
    ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
    ASSERT_NE(logo(), nullptr);
    EXPECT_TRUE(drainUntil([&] { return logo()->size() == c.logoSize; })) << logo()->size();
  }
  // A window that narrows while the pane shows takes the compact header too.
  window->set_size_request(400, 700);
  window->resize(400, 700);
  EXPECT_TRUE(drainUntil([&] { return logo()->size() == 44; })) << logo()->size();

  auto* logoBox = shownNamed(*pane, "tamlo-tasks-logo");
  ASSERT_NE(logoBox, nullptr);
  std::optional<int> settled;
  page->signalAxisSettled().connect([&settled](int p) { settled = p; });
  // Only the primary button counts.
  for (guint button : {3u, 1u}) {
    GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
    e->button.window = GDK_WINDOW(g_object_ref(logoBox->get_window()->gobj()));
    e->button.button = button;
    e->button.send_event = TRUE;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(logoBox->gobj(), e);
    gdk_event_free(e);
    drain();
    if (button == 3) {
      EXPECT_FALSE(settled.has_value());
    }
  }
  EXPECT_TRUE(drainUntil([&] { return settled == PageAxis::kList; }));
}

// Out of view the pane binds no rows however often it is told the tree
// changed (over a large tree they are a few hundred bytes per task), and each
// time it comes into view it shows the tree as it is then.
TEST_F(TasksPaneRowsTest, OutOfViewItBindsNoRowsAndComesIntoViewWithTheTreeAsItIs) {
  pane->refresh();
  drain();
  EXPECT_EQ(pane->boundRowCount(), 0u);

  for (const std::string title : {"Added while out of view", "Added after a first look"}) {
    SCOPED_TRACE(title);
    root->children.push_back(node(title, false));
    pane->refresh();
    drain();
    ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
    EXPECT_NE(row(title), nullptr);
    EXPECT_NE(row("Pack"), nullptr);
    ASSERT_TRUE(moveAxisTo(PageAxis::kList));
  }
}

TEST_F(TasksPaneRowsTest, RowsShowTheTeamAndTheEndOfALongListPath) {
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  auto* packRow = row("Pack");
  ASSERT_NE(packRow, nullptr);
  auto* team = shownLabelWithClass(*packRow, "tamlo-row-team");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->get_text(), "Makers");
  // A task on the root has no path.
  EXPECT_EQ(shownLabelWithClass(*packRow, "tamlo-row-path"), nullptr);

  auto* waterRow = row("Water");
  ASSERT_NE(waterRow, nullptr);
  EXPECT_EQ(shownLabelWithClass(*waterRow, "tamlo-row-team"), nullptr);
  auto* path = shownLabelWithClass(*waterRow, "tamlo-row-path");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->get_text(),
            "Household projects for the whole year / Renovation of the old farmhouse and barn / "
            "Garden beds along the southern fence / Plans");
  EXPECT_EQ(path->get_tooltip_text(), path->get_text());
  drainUntil([&] { return path->get_allocated_width() > 1; });
  auto layout = path->get_layout();
  ASSERT_TRUE(pango_layout_is_ellipsized(layout->gobj()));
  // Cut at its start, so the list's own name stays: "…/Plans".
  EXPECT_EQ(layout->get_ellipsize(), Pango::ELLIPSIZE_START);
}

// Beside a path the due text is shown whole, even when the window narrows,
// and the " · " before the path sits right after it.
TEST_F(TasksPaneRowsTest, TheSeparatorFollowsTheWholeDueTextBesideAPath) {
  water->dueAt = clock.nowMs() + 26 * 3600 * 1000;
  for (const int width : {800, 400}) {
    SCOPED_TRACE(width);
    openWindow(width);
    ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
    auto* waterRow = row("Water");
    ASSERT_NE(waterRow, nullptr);
    std::vector<Gtk::Label*> dueLine;  // the due text, then the separator
    findShown(*waterRow, [&](Gtk::Widget& w) {
      auto* label = dynamic_cast<Gtk::Label*>(&w);
      if (label && w.get_style_context()->has_class("tamlo-row-due")) dueLine.push_back(label);
      return false;
    });
    ASSERT_EQ(dueLine.size(), 2u);
    Gtk::Label& due = *dueLine[0];
    Gtk::Label& separator = *dueLine[1];
    ASSERT_FALSE(due.get_text().empty());
    ASSERT_TRUE(drainUntil([&] { return separator.get_allocated_width() > 1; }));
    EXPECT_FALSE(pango_layout_is_ellipsized(due.get_layout()->gobj())) << due.get_text();
    int textWidth = 0, textHeight = 0;
    due.get_layout()->get_pixel_size(textWidth, textHeight);
    // The line's own spacing, as between any two of its parts.
    const int spacing = dynamic_cast<Gtk::Box*>(separator.get_parent())->get_spacing();
    const int gap = separator.get_allocation().get_x() - (due.get_allocation().get_x() + textWidth);
    EXPECT_NEAR(gap, spacing, 1) << due.get_text();
  }
}

TEST_F(TasksPaneRowsTest, OnlyOpenOwnReorderableRowsShowAWorkingHandle) {
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  pane->state().toggleShowDone();
  struct Case {
    const char* title;
    bool listsAtEnd;
    bool works;
  };
  for (const Case c : {Case{"Pack", true, true}, Case{"Borrowed", true, false}, Case{"Finished", true, false},
                       Case{"Water", false, false}}) {
    SCOPED_TRACE(c.title);
    settings.setListsAtEnd(c.listsAtEnd);
    pane->refreshNow();
    auto* r = row(c.title);
    ASSERT_NE(r, nullptr);
    auto* handle = shownNamed(*r, std::string("tamlo-row-drag-") + c.title);
    ASSERT_NE(handle, nullptr);
    // The inert handle keeps its place but says nothing and is barely seen.
    EXPECT_EQ(!handle->get_tooltip_text().empty(), c.works);
    auto* icon = dynamic_cast<Gtk::Bin*>(handle)->get_child();
    if (c.works) {
      EXPECT_DOUBLE_EQ(icon->get_opacity(), 1.0);
    } else {
      EXPECT_LT(icon->get_opacity(), 0.11);
    }
  }
}

// A shared row swipes right only, and that swipe goes to the owner's row
// through the sharing road; left it neither moves nor deletes anything.
TEST_F(TasksPaneRowsTest, ASharedRowSwipesRightThroughTheSharingRoadOnly) {
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  struct Case {
    double share;
    int toggles;
    bool done;
  };
  for (const Case c : {Case{-0.6, 0, false}, Case{0.6, 1, true}}) {
    SCOPED_TRACE(c.share);
    auto* r = row("Borrowed");
    ASSERT_NE(r, nullptr);
    tamlo::testing::swipeAcross(*r, r->get_allocated_width() * c.share);
    drainUntil([&] { return sharedToggles == c.toggles && shared->isDone == c.done; });
    drain();
    EXPECT_EQ(sharedToggles, c.toggles);
    EXPECT_EQ(shared->isDone, c.done);
    EXPECT_EQ(sharedEntries.size(), 1u) << "the shared task stays";
  }
}

// A rename stays the user's until it is saved: a press on another row saves
// it before that row opens, and so does leaving the pane; an emptied title
// keeps the old one.
TEST_F(TasksPaneRowsTest, ARenameIsSavedByAPressBesideItAndByLeavingThePane) {
  const struct {
    const char* what;
    std::string typed;
    bool leaveThePane;
    std::string kept;
  } cases[] = {
      {"a press on another row", "Pack the car", false, "Pack the car"},
      {"leaving the pane", "Pack the boot", true, "Pack the boot"},
      {"an emptied title", "  ", false, "Pack the boot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (page->state().pageIndex() != PageAxis::kDue) {
      ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
    }
    ASSERT_NE(row("Water"), nullptr);
    ASSERT_TRUE(pane->state().startRename(pack->id));
    pane->refreshNow();
    auto* field = dynamic_cast<Gtk::Entry*>(shownNamed(*pane, "tamlo-tasks-rename"));
    ASSERT_NE(field, nullptr);
    field->set_text(c.typed);
    if (c.leaveThePane) {
      ASSERT_TRUE(moveAxisTo(PageAxis::kList));
    } else {
      auto* other = row("Water");
      ASSERT_NE(other, nullptr);
      double x = 0, y = 0;
      tamlo::testing::middleOf(*other, x, y);
      tamlo::testing::PointerPath pointer(*window);
      pointer.press(x, y);
      pointer.release(x, y);
      drain();
    }
    EXPECT_FALSE(pane->state().renamingId.has_value());
    EXPECT_EQ(pack->text, c.kept);
  }
}

// The press that saves a rename opens the row it lands on: the rows below
// the renamed one keep their tasks when the rename row goes.
TEST_F(TasksPaneRowsTest, APressBelowARenameOpensTheRowPressed) {
  constexpr int kDoubleClickMs = 120;
  Gtk::Settings::get_default()->property_gtk_double_click_time() = kDoubleClickMs;
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  auto* packRow = row("Pack");
  auto* waterRow = row("Water");
  ASSERT_TRUE(packRow && waterRow);
  int packY = 0, waterY = 0, x = 0;
  packRow->translate_coordinates(*window, 0, 0, x, packY);
  waterRow->translate_coordinates(*window, 0, 0, x, waterY);
  const auto& upper = packY < waterY ? pack : water;
  const auto& lower = packY < waterY ? water : pack;
  ASSERT_TRUE(pane->state().startRename(upper->id));
  pane->refreshNow();
  auto* field = dynamic_cast<Gtk::Entry*>(shownNamed(*pane, "tamlo-tasks-rename"));
  ASSERT_NE(field, nullptr);
  field->set_text(upper->text + " soon");
  auto* lowerRow = row(lower->text);
  ASSERT_NE(lowerRow, nullptr);
  double px = 0, py = 0;
  tamlo::testing::middleOf(*lowerRow, px, py);
  tamlo::testing::PointerPath pointer(*window);
  pointer.press(px, py);
  pointer.release(px, py);
  ASSERT_TRUE(drainUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened.front()->text, lower->text);
  EXPECT_EQ(opened.size(), 1u);
}

// ↑ and ↓ in the rename and search fields stay in them: the toolkit would
// move the keyboard to nowhere and leave the pane deaf, Esc too.
TEST_F(TasksPaneRowsTest, VerticalArrowsStayInThePanesFields) {
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  const struct {
    const char* field;
    std::function<void()> open;
    std::function<bool()> stillOpen;
  } cases[] = {
      {"tamlo-tasks-rename",
       [&] {
         pane->state().startRename(pack->id);
         pane->refreshNow();
       },
       [&] { return pane->state().renamingId.has_value(); }},
      {"tamlo-tasks-search-entry",
       [&] {
         pane->state().setSearchOpen(true);
         pane->refreshNow();
       },
       [&] { return pane->state().searchOpen; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    c.open();
    drain();
    auto* field = dynamic_cast<Gtk::Entry*>(shownNamed(*pane, c.field));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(drainUntil([&] { return field->is_focus(); }));
    for (guint key : {GDK_KEY_Down, GDK_KEY_Up}) {
      tamlo::testing::keyAtWindow(*window, key, key == GDK_KEY_Down ? 116 : 111);
      tamlo::testing::keyAtWindow(*window, key, key == GDK_KEY_Down ? 116 : 111, false);
      drain();
      EXPECT_TRUE(field->is_focus());
    }
    EXPECT_TRUE(c.stillOpen());
    tamlo::testing::keyAtWindow(*window, GDK_KEY_Escape, 9);
    tamlo::testing::keyAtWindow(*window, GDK_KEY_Escape, 9, false);
    drain();
    EXPECT_FALSE(c.stillOpen());
  }
}

// Held, ↓ moves the highlight one row: its repeats do not walk on (into the
// completed rows, say), and the keys stay with the pane.
TEST_F(TasksPaneRowsTest, AHeldKeyMovesOneRow) {
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  pane->state().toggleShowDone();
  pane->refreshNow();
  pane->grab_focus();
  constexpr guint16 kDownCode = 116;
  for (int i = 0; i < 8; ++i) tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode);
  drain();
  const auto first = pane->state().highlightedId;
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, finished->id);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode, false);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode);
  drain();
  EXPECT_NE(pane->state().highlightedId, first) << "a fresh press moves on";
  EXPECT_TRUE(pane->is_focus());
}

// A double tap on a row's title renames it in place.
TEST_F(TasksPaneRowsTest, ADoubleTapRenamesInPlace) {
  Gtk::Settings::get_default()->property_gtk_double_click_time() = 120;
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  auto* r = row("Pack");
  ASSERT_NE(r, nullptr);
  auto* title = shownNamed(*r, "tamlo-row-title-Pack");
  ASSERT_NE(title, nullptr);
  double x = 0, y = 0;
  tamlo::testing::middleOf(*title, x, y);
  tamlo::testing::PointerPath pointer(*window);
  pointer.press(x, y);
  pointer.release(x, y);
  pointer.press(x, y);
  pointer.doublePress(x, y);
  pointer.release(x, y);
  EXPECT_TRUE(drainUntil([&] { return pane->state().renamingId == pack->id; }));
  EXPECT_NE(shownNamed(*pane, "tamlo-tasks-rename"), nullptr);
}

// Keys pressed while the axis slides belong to the pane it is heading for,
// from the first frame on, both ways.
TEST_F(TasksPaneRowsTest, KeysGoToThePaneTheAxisHeadsForWhileItMoves) {
  page->grab_focus();
  std::optional<int> settled;
  sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
  constexpr guint16 kRightCode = 114, kDownCode = 116;
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Right, kRightCode, true, GDK_SHIFT_MASK);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Right, kRightCode, false, GDK_SHIFT_MASK);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode, false);
  ASSERT_FALSE(settled.has_value()) << "the pane is still sliding in";
  EXPECT_TRUE(pane->state().highlightedId.has_value()) << "the pane being shown took the key";
  EXPECT_FALSE(page->state().highlightedId().has_value()) << "the list sliding out took none";
  ASSERT_TRUE(drainUntil([&] { return settled == PageAxis::kDue; }));

  settled.reset();
  page->animateAxisTo(PageAxis::kList);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode);
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode, false);
  ASSERT_FALSE(settled.has_value()) << "the list is still sliding in";
  EXPECT_TRUE(page->state().highlightedId().has_value()) << "the list being shown took the key";
  ASSERT_TRUE(drainUntil([&] { return settled == PageAxis::kList; }));
  c.disconnect();
}

// Open, the search button shows the crossed-out search, as on the list pane.
TEST_F(TasksPaneRowsTest, TheOpenSearchButtonIsTheListsCrossedOutSearch) {
  auto iconOf = [](Gtk::Widget& in, const std::string& name) {
    Gtk::Widget* b = nullptr;
    drainUntil([&] { return (b = shownNamed(in, name)) != nullptr; });
    auto* button = dynamic_cast<widgets::HeaderIconButton*>(b);
    return button ? button->options().icon : std::string("none");
  };
  page->state().toggleSearch();
  drain();
  EXPECT_EQ(iconOf(*page, "tamlo-list-search-button"), widgets::kSearchOffIcon);
  page->state().toggleSearch();
  ASSERT_TRUE(moveAxisTo(PageAxis::kDue));
  pane->state().setSearchOpen(true);
  pane->refreshNow();
  EXPECT_EQ(iconOf(*pane, "tamlo-tasks-search"), widgets::kSearchOffIcon);
}

}  // namespace
}  // namespace tamlo
