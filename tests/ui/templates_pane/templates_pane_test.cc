// The templates pane on the real list screen in a shell of this process:
// its rows with an observer's lock, the action sheet by rights, the
// use-template dialog copying at the top and the bottom, removal with its
// undo by keys, renaming by keys, a sub-list page with its add row, the
// sign-in hint, and the pane in each theme.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "l10n/app_texts.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "templates/template_service.h"
#include "templates_pane/templates_pane_widget.h"
#include "widgets/app_shell.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::templates_pane {
namespace {

using tamlo::testing::drain;
using tamlo::testing::shownNamed;

// Collects the text of each direct child, in order; it goes one level deep only, so the tests
// compare insert positions and removals without seeing grandchildren such as Post office.
std::vector<std::string> titles(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->text);
  return out;
}

// Each test starts on the list screen with the templates axis shown, two templates in the pane and
// a list tree of one list and one task; the shell, window, page, store and clock used here are
// inherited from TeamListShellTest.
class TemplatesPaneScreenTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    // The base skips when it cannot open the shell; everything below needs the shell, so the
    // fixture returns early and the test body is skipped as well.
    if (IsSkipped()) return;
    // The signed-in user is an observer in team obs; giving the Team plan template that team as
    // owner is what locks its row and narrows its context sheet in the tests below.
    teams.setTeams({models::Team{.id = "obs", .name = "Observers"}}, {{"obs", models::TeamRole::observer}});
    templates.load(std::string("me"));
    // The loaded root is kept and only its children are replaced below, so the service saves and
    // shows the fixture's two templates, Weekly first.
    const auto& tree = templates.root();
    // Theme index 3 on Weekly and 9 on its nested list Errands let the use-template test see the
    // copy's nested list take the chosen colour 3; Plan is a favourite for the star-mark test.
    weekly = TodoNode::make("weekly", "Weekly", true, {.themeIndex = 3});
    weekly->children = {TodoNode::make("plan", "Plan", false, {.isFavorite = true}),
                        TodoNode::make("sub", "Errands", true, {.themeIndex = 9})};
    // A done task two levels down, so a copy can be checked for coming back undone.
    weekly->children[1]->children = {TodoNode::make("deep", "Post office", false, {.isDone = true})};
    locked = TodoNode::make("locked", "Team plan", true);
    locked->applyOwner(std::string("obs"));
    tree->children = {weekly, locked};
    root = makeEmptyRoot();
    root->children = {TodoNode::make("inbox", "Inbox", true), TodoNode::make("loose", "Loose", false)};
    // saves counts the shell's save callback for the list tree; treeSaves counts the pane's
    // callback, which the use-template test expects exactly once after one copy.
    openShell(800, 700, root, [this] { ++saves; });
    pane = attachTemplatesPane(
        *page, templates, [this] { ++treeSaves; }, deps());
    // An assert here ends the test when the axis never settles on the templates pane, so no body
    // runs against a hidden pane.
    ASSERT_TRUE(showAxis(PageAxis::kTemplates));
  }

  bool showAxis(int target) {
    std::optional<int> settled;
    // The handler is connected before the animation starts, so a settle reported while
    // animateAxisTo runs is still seen.
    sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
    page->animateAxisTo(target);
    const bool ok = tamlo::testing::spinUntil([&] { return settled == target; }, 3000);
    // The lambda holds a reference to the local settled, so it is cut loose before this function
    // returns.
    c.disconnect();
    // One more drain after the settle lets the pane finish redraw and layout before the caller
    // looks for widgets; false means 3000 ms passed without a settle on the target.
    drain();
    return ok;
  }
  void key(Gtk::Widget& to, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    // Builds a single key press, with no matching release, and hands it straight to the widget
    // through gtk_widget_event, so it reaches that widget whatever holds the focus.
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to the window and gdk_event_free drops it, hence the extra
    // g_object_ref.
    e->key.window = GDK_WINDOW(g_object_ref(to.get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.state = state;
    e->key.send_event = TRUE;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(to.gobj()), e);
    gdk_event_free(e);
    // Runs the handlers' follow-up work, such as opening a field or a dialog, before the caller
    // checks the result.
    drain();
  }
  void click(const std::string& name) {
    // Searches the whole shell, since sheets and dialogs are shown there and not inside the pane;
    // clicked() then fires the handler without any pointer input.
    auto* b = dynamic_cast<Gtk::Button*>(shownNamed(*shell, name));
    ASSERT_NE(b, nullptr) << name;
    b->clicked();
    drain();
  }
  // Opens the first template's sub-list page by keys, once it stands still.
  TemplatesPaneWidget* openWeekly() {
    // Down selects the first row, Weekly, and Return opens it; each key drains before the next.
    key(*pane, GDK_KEY_Down);
    key(*pane, GDK_KEY_Return);
    auto* sub = pane->subPage();
    // Gives nullptr when the pane made no sub page or the navigator does not show it within 3000
    // ms.
    if (!sub || !tamlo::testing::spinUntil([&] { return shell->navigator().top() == sub; }, 3000))
      return nullptr;
    // Also waits out the slide, so coordinates taken from the sub page are those of its resting
    // place, as the swipe tests need.
    if (!tamlo::testing::spinUntil([&] { return !shell->navigator().get_transition_running(); }, 3000))
      return nullptr;
    drain();
    return sub;
  }
  void wheel(Gtk::Widget& area, GdkScrollDirection direction) {
    // Scroll events go through gtk_main_do_event, which routes them from the window the way a real
    // wheel would, unlike key(), which targets the widget directly.
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(area.get_window()->gobj()));
    e->scroll.direction = direction;
    e->scroll.send_event = TRUE;
    gdk_event_set_device(e, tamlo::testing::defaultPointer());
    gtk_main_do_event(e);
    // No drain here: the wheel test reads the pull right after a notch, before it relaxes.
    gdk_event_free(e);
  }
  std::vector<std::string> rowNames() {
    std::vector<std::string> out;
    // Rows are named tamlo-row- plus their title, in the order the pane shows them.
    for (auto* w : pane->shownRows()) out.push_back(w->get_name());
    return out;
  }

  templates::TemplateService templates{*store, nullptr, clock};
  TodoNodePtr root, weekly, locked;
  TemplatesPaneWidget* pane = nullptr;
  int saves = 0, treeSaves = 0;
};

TEST_F(TemplatesPaneScreenTest, RowsShowAnObserversLockAndItsSheetOffersOnlyTheCopy) {
  // Both templates show, Weekly first, in the fixture's order.
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"tamlo-row-Weekly", "tamlo-row-Team plan"}));
  auto* lockedRow = shownNamed(*pane, "tamlo-row-Team plan");
  ASSERT_NE(lockedRow, nullptr);
  // The lock mark is a widget carrying the tamlo-row-lock style class; it is looked for inside the
  // Team plan row, then shown to be absent from Weekly's row.
  EXPECT_NE(
      tamlo::testing::findShown(
          *lockedRow, [](Gtk::Widget& w) { return w.get_style_context()->has_class("tamlo-row-lock"); }),
      nullptr);
  EXPECT_EQ(tamlo::testing::findShown(
                *shownNamed(*pane, "tamlo-row-Weekly"),
                [](Gtk::Widget& w) { return w.get_style_context()->has_class("tamlo-row-lock"); }),
            nullptr);
  tamlo::testing::themeScreenshots(*window, "templates-pane",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  // The locked template's sheet offers using it and nothing that changes it.
  pane->showContextSheet(locked);
  drain();
  EXPECT_NE(shownNamed(*shell, "tamlo-templates-context-use"), nullptr);
  for (const char* entry : {"color", "owner", "billable", "rename", "delete"})
    EXPECT_EQ(shownNamed(*shell, std::string("tamlo-templates-context-") + entry), nullptr) << entry;
  // The sheet is closed first, so the names found next belong to Weekly's sheet alone.
  shell->closeSheet();
  drain();
  pane->showContextSheet(weekly);
  drain();
  for (const char* entry : {"use", "color", "rename", "delete"})
    EXPECT_NE(shownNamed(*shell, std::string("tamlo-templates-context-") + entry), nullptr) << entry;
  // Deleting from the sheet removes Weekly at once, without the confirm that the Delete key asks
  // for, and offers the undo in a snack bar.
  click("tamlo-templates-context-delete");
  EXPECT_EQ(titles(*templates.root()), std::vector<std::string>{"Team plan"});
  EXPECT_TRUE(shell->snackBars().isShowing());
}

TEST_F(TemplatesPaneScreenTest, UseTemplateCopiesAtTheTopThenAtTheBottom) {
  // With nothing changed in the dialog, the copy goes to the top of the list tree.
  pane->showUseTemplateDialog(weekly);
  drain();
  click("tamlo-use-template-confirm");
  ASSERT_EQ(titles(*root), (std::vector<std::string>{"Weekly", "Inbox", "Loose"}));
  const auto& copy = root->children[0];
  // The copy is made of new nodes with a new id, not the template itself.
  EXPECT_NE(copy->id, "weekly");
  EXPECT_EQ(copy->themeIndex, 3);
  EXPECT_EQ(copy->children[1]->themeIndex, 3);  // nested lists take the chosen colour
  // The done task nested in Errands comes back undone in the copy.
  EXPECT_FALSE(copy->children[1]->children[0]->isDone);
  EXPECT_EQ(treeSaves, 1);
  // Using a template closes the pane: its reveal falls to 0, and the axis must be shown again
  // before the second copy.
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return page->revealOf(PageAxis::kTemplates) == 0; }, 3000));
  ASSERT_TRUE(showAxis(PageAxis::kTemplates));
  pane->showUseTemplateDialog(weekly);
  drain();
  auto* name = dynamic_cast<Gtk::Entry*>(shownNamed(*shell, "tamlo-use-template-name"));
  ASSERT_NE(name, nullptr);
  name->set_text("   ");
  click("tamlo-use-template-confirm");  // a blank name: the dialog stays
  EXPECT_TRUE(shell->sheetOpen());
  // Surrounding spaces are trimmed, so the copy is named Next week.
  name->set_text(" Next week ");
  // In this tree bottom does not mean last: the expected order puts the copy after the list Inbox
  // and ahead of the task Loose.
  dynamic_cast<Gtk::RadioButton*>(shownNamed(*shell, "tamlo-use-template-bottom"))->set_active(true);
  click("tamlo-use-template-confirm");
  EXPECT_EQ(titles(*root), (std::vector<std::string>{"Weekly", "Inbox", "Next week", "Loose"}));
  EXPECT_EQ(titles(*weekly), (std::vector<std::string>{"Plan", "Errands"}));  // the template stays
}

TEST_F(TemplatesPaneScreenTest, KeysRenameAskBeforeRemovingAFullListAndEscapeUndoes) {
  // Down selects Weekly, F2 opens the rename field inside the pane, and activating the field
  // commits the text.
  key(*pane, GDK_KEY_Down);
  key(*pane, GDK_KEY_F2);
  auto* field = dynamic_cast<Gtk::Entry*>(shownNamed(*pane, "tamlo-templates-rename"));
  ASSERT_NE(field, nullptr);
  field->set_text("Weekly review");
  field->activate();
  drain();
  EXPECT_EQ(weekly->text, "Weekly review");
  // Weekly has children, so the Delete key asks first; the dialog may open on a later loop pass,
  // hence the wait.
  key(*pane, GDK_KEY_Delete);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 3000));
  shell->answerDialog(true);
  drain();
  EXPECT_EQ(titles(*templates.root()), std::vector<std::string>{"Team plan"});
  // The removed list sits in the root's trash bin until the undo.
  ASSERT_EQ(templates.root()->trashBin.size(), 1u);
  // Escape undoes the removal: Weekly comes back under its new name and the bin empties.
  key(*pane, GDK_KEY_Escape);
  EXPECT_EQ(titles(*templates.root()), (std::vector<std::string>{"Weekly review", "Team plan"}));
  EXPECT_TRUE(templates.root()->trashBin.empty());
  // An observer's template takes no key that changes it.
  key(*pane, GDK_KEY_Up);
  key(*pane, GDK_KEY_Delete);
  key(*pane, GDK_KEY_F2);
  // Neither Delete nor F2 does anything on Team plan: no dialog, no rename field, both templates
  // kept.
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_EQ(shownNamed(*pane, "tamlo-templates-rename"), nullptr);
  EXPECT_EQ(templates.root()->children.size(), 2u);
}

TEST_F(TemplatesPaneScreenTest, SubListPageAddsATaskAndEscapeClosesIt) {
  // The same keys as openWeekly, but without waiting for the slide to end.
  key(*pane, GDK_KEY_Down);
  key(*pane, GDK_KEY_Return);
  auto* sub = pane->subPage();
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->navigator().top() == sub; }, 3000));
  drain();
  // The plus key opens the add row.
  key(*sub, GDK_KEY_plus);
  auto* add = dynamic_cast<Gtk::Entry*>(shownNamed(*sub, "tamlo-templates-add-entry"));
  ASSERT_NE(add, nullptr);
  // A fling either way beside the field switches the kind.
  auto* addRow = shownNamed(*sub, "tamlo-templates-add-row");
  ASSERT_NE(addRow, nullptr);
  tamlo::testing::swipeAcross(*addRow, 80, 10, 10);  // 1000 px/s
  drain();
  // A rightward fling switches the add row to a new list, as the placeholder text shows; a
  // leftward one from the far edge switches it back to a task.
  EXPECT_TRUE(sub->state().addRow().asList);
  EXPECT_EQ(add->get_placeholder_text(), ui::texts().vorlagenNewList());
  tamlo::testing::swipeAcross(*addRow, -80, addRow->get_allocated_width() - 10.0, 10);
  drain();
  EXPECT_FALSE(sub->state().addRow().asList);
  add->set_text("Buy stamps");
  add->activate();
  drain();
  // The new task goes in ahead of Plan and Errands, and as a task, since the kind was switched
  // back.
  EXPECT_EQ(titles(*weekly), (std::vector<std::string>{"Buy stamps", "Plan", "Errands"}));
  EXPECT_FALSE(weekly->children[0]->isList);
  EXPECT_NE(shownNamed(*sub, "tamlo-templates-billable"), nullptr);
  // Screenshots are taken once the slide has ended, so the page is not caught mid-transition.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !shell->navigator().get_transition_running(); }, 3000));
  tamlo::testing::themeScreenshots(*window, "templates-sub-page",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  // Escape pops the sub page and the list screen is on top again.
  key(*sub, GDK_KEY_Escape);
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return shell->navigator().top() == page; }, 3000));
}

// A pull replaces the tree while a sub-list page is open: what the page adds
// goes into the list of the new tree, the one the store saves and sends.
TEST_F(TemplatesPaneScreenTest, ASubListPageFollowsItsListIntoAReplacedTree) {
  auto* sub = openWeekly();
  ASSERT_NE(sub, nullptr);
  // Saving and reloading give a root with the same rows in new node objects.
  ASSERT_TRUE(templates.save());
  templates.load(std::string("me"));  // the same rows in new nodes, as a pull leaves them
  drain();
  const TodoNodePtr now = templates.root()->children.at(0);
  // Had the reload kept the node, the add below would prove nothing.
  ASSERT_NE(now, weekly);
  key(*sub, GDK_KEY_plus);
  auto* add = dynamic_cast<Gtk::Entry*>(shownNamed(*sub, "tamlo-templates-add-entry"));
  ASSERT_NE(add, nullptr);
  add->set_text("Buy stamps");
  add->activate();
  drain();
  // The task lands in the new Weekly node and not in the old node the page was opened on.
  EXPECT_EQ(titles(*now), (std::vector<std::string>{"Buy stamps", "Plan", "Errands"}));
}

// An observer's team list: no add button and no add row on its page; a
// sideways drag on its row on the pane moves the axis and opens nothing.
TEST_F(TemplatesPaneScreenTest, AnObservedListOffersNoAddRoadAndItsRowDragsTheAxis) {
  auto* lockedRow = shownNamed(*pane, "tamlo-row-Team plan");
  ASSERT_NE(lockedRow, nullptr);
  int x = 0, y = 0;
  // Starts 60 px into the row at mid height, in window coordinates, since PointerPath moves in the
  // window.
  lockedRow->translate_coordinates(*window, 60, lockedRow->get_allocated_height() / 2, x, y);
  tamlo::testing::PointerPath path(*window);
  path.press(x, y);
  // Eight moves of 75 px each make one continuous 600 px drag to the right rather than a jump.
  for (int i = 1; i <= 8; ++i) path.moveTo(x + 600.0 * i / 8, y);
  path.release(x + 600, y);
  drain();
  EXPECT_EQ(pane->subPage(), nullptr) << "the drag opened the list";
  EXPECT_EQ(shell->navigator().top(), page);
  // Past half the width: the axis settles on the trash pane.
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return page->revealOf(PageAxis::kTrash) == 1.0; }, 3000))
      << "the axis did not follow the drag";
  ASSERT_TRUE(showAxis(PageAxis::kTemplates));

  // The locked list's page is opened directly with pushSubList.
  pane->pushSubList(locked);
  auto* sub = pane->subPage();
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->navigator().top() == sub; }, 3000));
  drain();
  // The page has no add button, the plus key opens no add row, and even a direct insertAtGap adds
  // nothing to the observed list.
  EXPECT_EQ(shownNamed(*sub, "tamlo-templates-add"), nullptr);
  key(*sub, GDK_KEY_plus);
  EXPECT_EQ(shownNamed(*sub, "tamlo-templates-add-entry"), nullptr);
  EXPECT_FALSE(sub->state().adding());
  sub->insertAtGap(0);
  drain();
  EXPECT_TRUE(locked->children.empty());
}

// The hover line's click: an empty list at the gap, in its rename field;
// confirming only spaces keeps the item, empty.
TEST_F(TemplatesPaneScreenTest, AGapClickInsertsAnEmptyListThatABlankNameLeavesEmpty) {
  // Gap 1 lies between Weekly and Team plan, so the new list becomes the second of three.
  pane->insertAtGap(1);
  drain();
  ASSERT_EQ(templates.root()->children.size(), 3u);
  const auto made = templates.root()->children[1];
  EXPECT_TRUE(made->isList);
  EXPECT_EQ(made->text, "");
  auto* field = dynamic_cast<Gtk::Entry*>(shownNamed(*pane, "tamlo-templates-rename"));
  ASSERT_NE(field, nullptr);
  // The rename field gets its focus on a later pass, hence the wait.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return field->is_focus(); }, 3000));
  field->set_text("   ");
  field->activate();
  drain();
  // Only spaces end the rename without setting a name: renaming stops, the text stays empty and
  // the list is kept.
  EXPECT_FALSE(pane->state().renamingId());
  EXPECT_EQ(made->text, "");
  EXPECT_EQ(templates.root()->children.size(), 3u);
}

// Wheel notches past the top pull: one (50) is not enough, two open the add
// row once the wheel rests.
TEST_F(TemplatesPaneScreenTest, WheelNotchesPastTheTopOpenTheAddRow) {
  auto* rows = shownNamed(*pane, "tamlo-templates-rows");
  ASSERT_NE(rows, nullptr);
  // One notch sets the top pull to 50 right away; the pull then eases back to 0 without opening
  // the add row.
  wheel(*rows, GDK_SCROLL_UP);
  EXPECT_EQ(pane->state().topPull(), 50);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return pane->state().topPull() == 0; }, 3000));
  EXPECT_FALSE(pane->state().adding());
  // The two notches are sent back to back, before the pull can ease, so together they reach 100.
  wheel(*rows, GDK_SCROLL_UP);
  wheel(*rows, GDK_SCROLL_UP);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return pane->state().adding(); }, 3000));
  // The wheel opens the add row at the top, not at the bottom.
  EXPECT_FALSE(pane->state().addRow().atBottom);
  drain();
  EXPECT_NE(shownNamed(*pane, "tamlo-templates-add-entry"), nullptr);
}

// A favourite template task shows an amber mark and no star button; the
// other task shows neither. A sideways swipe anywhere on the page closes
// it, rightward only.
TEST_F(TemplatesPaneScreenTest, SubPageMarksFavouritesAndASwipeRightClosesIt) {
  // Mail is added before the page opens, with no favourite flag, as the contrast to Plan.
  weekly->children.push_back(TodoNode::make("mail", "Mail", false));
  auto* sub = openWeekly();
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(shownNamed(*sub, "tamlo-row-star-mark-Plan"), nullptr);
  EXPECT_EQ(shownNamed(*sub, "tamlo-row-star-mark-Mail"), nullptr);
  // Neither task has a star button, whose name lacks the mark part.
  for (const char* title : {"Plan", "Mail"})
    EXPECT_EQ(shownNamed(*sub, std::string("tamlo-row-star-") + title), nullptr) << title;
  tamlo::testing::themeScreenshots(*window, "templates-favourite",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  // Below the rows, where no row takes the drag.
  auto* rows = shownNamed(*sub, "tamlo-templates-rows");
  ASSERT_NE(rows, nullptr);
  int x = 0, y = 0;
  // A point at mid width, 20 px above the bottom of the rows area, turned into window coordinates.
  rows->translate_coordinates(*window, rows->get_allocated_width() / 2, rows->get_allocated_height() - 20, x,
                              y);
  const double width = sub->get_allocated_width();
  tamlo::testing::PointerPath path(*window);
  // Each swipe starts from the same point and moves by dx in eight equal steps, then drains.
  auto swipe = [&](double dx) {
    path.press(x, y);
    for (int i = 1; i <= 8; ++i) path.moveTo(x + dx * i / 8, y);
    path.release(x + dx, y);
    drain();
  };
  // A leftward swipe of 0.4 and a rightward one of a fifth keep the page; a rightward 0.3 closes
  // it, so the closing distance lies between those two fractions of the width.
  swipe(-width * 0.4);
  EXPECT_EQ(shell->navigator().top(), sub) << "a leftward swipe closed the page";
  swipe(width * 0.2);
  EXPECT_EQ(shell->navigator().top(), sub) << "a fifth of the width closed the page";
  swipe(width * 0.3);
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return shell->navigator().top() == page; }, 3000));
}

TEST_F(TemplatesPaneScreenTest, SignedOutShowsTheHintAndNoAddButton) {
  // Loading with no user signs out; refresh is called so the pane shows that state before the
  // checks.
  templates.load(std::nullopt);
  pane->refresh();
  drain();
  EXPECT_NE(shownNamed(*pane, "tamlo-templates-login"), nullptr);
  EXPECT_EQ(shownNamed(*pane, "tamlo-templates-add"), nullptr);
  auto* body = dynamic_cast<Gtk::Label*>(shownNamed(*pane, "tamlo-templates-login-body"));
  ASSERT_NE(body, nullptr);
  // The body shows the app's localized sign-in text.
  EXPECT_EQ(body->get_text(), ui::texts().vorlagenLoginBody());
}

}  // namespace
}  // namespace tamlo::templates_pane
