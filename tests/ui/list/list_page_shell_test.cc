// The list page inside a real shell, in this process: the undo offer's snack
// bar and its end with the page, and the kit texts the page's questions use.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detail/avatar_source.h"
#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "list/list_css_gtk.h"
#include "list/todo_list_page.h"
#include "models/time_entry.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/list_test_ports.h"
#include "support/pointer_input.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "tree/recurrence.h"
#include "ui/support/feature_entries.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/undo_controller.h"
#include "widgets/task_row_widget.h"

namespace tamlo {
namespace {

using tamlo::testing::drain;
using tamlo::testing::findNamed;

bool initGtk() {
  static bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ok;
}

// Runs the main loop until done() holds or the seconds pass.
bool drainUntil(const std::function<bool()>& done, int seconds = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) Gtk::Main::iteration(false);
  return done();
}

Gtk::Label* firstLabel(Gtk::Widget& w) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) return label;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = firstLabel(*child)) return found;
  }
  return nullptr;
}

// A key pressed while w has the keyboard.
void sendKey(Gtk::Widget& w, guint keyval) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
  e->key.keyval = keyval;
  e->key.send_event = TRUE;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(w.gobj(), e);
  gdk_event_free(e);
  drain();
}

// A click in the middle of w, delivered as the main loop would.
void click(Gtk::Widget& w, guint button = 1) {
  for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    int x = 0, y = 0;
    gdk_window_get_origin(w.get_window()->gobj(), &x, &y);
    e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
    auto a = w.get_allocation();
    e->button.x = a.get_x() + a.get_width() / 2.0;
    e->button.y = a.get_y() + a.get_height() / 2.0;
    if (w.get_has_window()) e->button.x = a.get_width() / 2.0, e->button.y = a.get_height() / 2.0;
    e->button.button = button;
    e->button.send_event = TRUE;
    gdk_event_set_device(e, tamlo::testing::defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  drain();
}

// A sideways drag across w from its middle, in steps as a hand makes it.
void swipe(Gtk::Widget& w, double dx) {
  tamlo::testing::swipeAcross(w, dx);
  drain();
}

Cairo::RefPtr<Cairo::ImageSurface> shoot(Gtk::Window& window) {
  // A draw while a resize is pending paints nothing: lay out first.
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                          window.get_allocated_height());
  auto cr = Cairo::Context::create(shot);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  return shot;
}

uint32_t pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  s->flush();
  if (x < 0 || y < 0 || x >= s->get_width() || y >= s->get_height()) {
    ADD_FAILURE() << "pixel " << x << "," << y << " outside " << s->get_width() << "x" << s->get_height();
    return 0;
  }
  return *reinterpret_cast<const uint32_t*>(s->get_data() + y * s->get_stride() + x * 4);
}

class ListPageShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = Gtk::make_managed<widgets::AppShell>(clock);
    window->set_size_request(800, 600);
    window->add(*shell);
    window->show_all();
    root = makeEmptyRoot();
    trip = TodoNode::make(TodoNode::newId(), "Trip", true);
    tickets = TodoNode::make(TodoNode::newId(), "Tickets", false);
    trip->children.push_back(tickets);
    root->children.push_back(trip);
    alpha = TodoNode::make(TodoNode::newId(), "Alpha", false);
    root->children.push_back(alpha);
    TodoListPage::Options options;
    options.node = root;
    options.isRoot = true;
    options.onOpenDetail = [this](DetailRequest request) {
      opened.push_back(request.node);
      if (pushDetail) pushDetail(std::move(request));
    };
    options.ports.timer.tracker = &tracker;
    rootPage = Gtk::make_managed<TodoListPage>(
        options, testing::withFeatureEntries(ListDependencies{settings, teams, clock, themeState, {}}));
    shell->navigator().push(rootPage);
    drain();
    // A tap on a row waits this long for a second one.
    Gtk::Settings::get_default()->property_gtk_double_click_time() = kDoubleClickMs;
  }
  void TearDown() override {
    window.reset();
    drain();
  }

  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  theme::ThemeState themeState{settings};
  test::FakeTimeTracker tracker;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
  TodoListPage* rootPage = nullptr;
  TodoNodePtr root, trip, tickets, alpha;
  std::vector<TodoNodePtr> opened;                // the tasks whose detail page was asked for
  std::function<void(DetailRequest)> pushDetail;  // set: the page is opened for real

  // count open tasks after the fixture's rows, shown.
  void addTasks(int count) {
    for (int i = 0; i < count; ++i)
      root->children.push_back(TodoNode::make(TodoNode::newId(), "Task " + std::to_string(i), false));
    rootPage->refresh();
    drain();
  }
  static constexpr int kDoubleClickMs = 120;
  // Until the page has slid in and its rows stand where a pointer finds them.
  void laidOut() {
    auto* rows = findNamed(*rootPage, "tamlo-list-rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(drainUntil([&] {
      return !shell->navigator().get_transition_running() && rootPage->boundRowCount() >= 2 &&
             rows->get_allocated_width() == rootPage->get_allocated_width() &&
             rows->get_allocated_height() > 200;
    }));
  }
  // A tap delivered where the server would (an event box's input window).
  void tapAt(Gtk::Widget& w) {
    double x = 0, y = 0;
    tamlo::testing::middleOf(w, x, y);
    tamlo::testing::PointerPath pointer(*window);
    pointer.press(x, y);
    pointer.release(x, y);
    drain();
  }
  // Lets a tap's wait for a second one run out.
  void pastDoubleClick() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDoubleClickMs + 80);
    while (std::chrono::steady_clock::now() < end) Gtk::Main::iteration(false);
  }
  void pressKey(guint keyval, guint16 keycode) {
    tamlo::testing::keyAtWindow(*window, keyval, keycode);
    tamlo::testing::keyAtWindow(*window, keyval, keycode, false);
    drain();
  }
  void escape() { pressKey(GDK_KEY_Escape, 9); }
  bool holds(const TodoNodePtr& node) {
    return std::find(root->children.begin(), root->children.end(), node) != root->children.end();
  }
  Gtk::Entry& entry() { return *dynamic_cast<Gtk::Entry*>(findNamed(*shell, "tamlo-add-entry")); }
  Gtk::Widget& strip() { return *findNamed(*shell, "tamlo-add-strip"); }
  // Whether w lies inside the window, whole.
  bool inWindow(Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*window, 0, 0, x, y);
    return x >= 0 && y >= 0 && x + w.get_allocated_width() <= window->get_allocated_width() &&
           y + w.get_allocated_height() <= window->get_allocated_height();
  }
};

TEST_F(ListPageShell, UndoOfferShowsInItsOwnColours) {
  ASSERT_TRUE(rootPage->state().toggle(alpha));
  ASSERT_TRUE(shell->snackBars().isShowing());
  auto* bar = findNamed(*shell, "tamlo-snackbar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(drainUntil([&] { return bar->get_mapped() && bar->get_allocated_height() > 1; }));
  EXPECT_TRUE(bar->get_style_context()->has_class(ui::kUndoSnackClass));
  auto* action = findNamed(*shell, "tamlo-snackbar-action");
  ASSERT_NE(action, nullptr);
  const auto colour = action->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  EXPECT_NEAR(colour.get_red(), 1.0, 0.01);
  EXPECT_NEAR(colour.get_green(), 0xAA / 255.0, 0.01);
  EXPECT_NEAR(colour.get_blue(), 0.0, 0.01);

  auto shot = shoot(*window);
  int x = 0, y = 0;
  bar->translate_coordinates(*window, bar->get_allocated_width() / 2, 2, x, y);
  EXPECT_EQ(pixelAt(shot, x, y), UndoSnackBar::kBackground);
}

TEST_F(ListPageShell, LeavingASubListPageEndsItsOffer) {
  rootPage->pushList(trip);
  drain();
  auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().get_visible_child());
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(sub, rootPage);
  ASSERT_TRUE(sub->state().toggle(tickets));
  ASSERT_TRUE(tickets->isDone);
  ASSERT_TRUE(shell->snackBars().isShowing());

  bool finalized = false;
  g_object_weak_ref(
      G_OBJECT(sub->gobj()), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
  ASSERT_TRUE(shell->navigator().pop());
  // Gone as the page leaves, not once its slide has ended.
  EXPECT_FALSE(shell->snackBars().isShowing());
  EXPECT_FALSE(rootPage->state().tryEscUndo());
  EXPECT_TRUE(drainUntil([&] { return shell->navigator().get_children().size() == 1; }));
  // The page that left is gone, with everything it listened to.
  EXPECT_TRUE(drainUntil([&] { return finalized; }));
  EXPECT_TRUE(tickets->isDone);
  EXPECT_FALSE(shell->snackBars().isShowing());
}

TEST_F(ListPageShell, DialogCancelFollowsTheAppLanguage) {
  ui::setTextsLocale("de");
  widgets::ConfirmDialogArgs args;
  args.title = "Liste löschen?";
  args.confirmLabel = "Löschen";
  auto answer = std::make_shared<std::optional<bool>>();
  auto ask = [](widgets::AppShell* s, widgets::ConfirmDialogArgs a,
                std::shared_ptr<std::optional<bool>> out) -> platform::Task<void> {
    *out = co_await s->confirm(std::move(a));
  };
  ask(shell, args, answer).detach("test");
  drain();
  auto* cancel = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-dialog-cancel"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->get_label(), ui::texts().cancel());
  EXPECT_EQ(cancel->get_label(), "Abbrechen");
  shell->answerDialog(false);
  drain();
  EXPECT_EQ(*answer, std::optional<bool>(false));
  ui::setTextsLocale("en");
}

TEST_F(ListPageShell, PlusOpensAnEmptyStripInsideTheWindowInItsSlotColour) {
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(rootPage->state().addRowOpen());
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped() && strip().get_allocated_width() > 1; }));
  EXPECT_EQ(entry().get_text(), "");
  EXPECT_TRUE(entry().is_focus());
  EXPECT_TRUE(inWindow(strip()));
  EXPECT_TRUE(inWindow(*findNamed(*shell, "tamlo-add-close")));

  auto* kind = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-add-kind"));
  ASSERT_NE(kind, nullptr);
  auto* icon = dynamic_cast<Gtk::Image*>(kind->get_image());
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(icon->get_icon_name()));

  int slot = -1;
  for (const auto& row : rootPage->state().rows())
    if (row.kind == ListRowKind::addRow) slot = row.slot;
  ASSERT_GE(slot, 0);
  auto shot = shoot(*window);
  int x = 0, y = 0;
  strip().translate_coordinates(*window, 10, 4, x, y);
  EXPECT_EQ(pixelAt(shot, x, y), rootPage->state().slotColor(slot));
}

TEST_F(ListPageShell, TabFollowsTheStripToItsNewSlotAndKeepsTyping) {
  settings.setListsAtEnd(true);
  addTasks(40);
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
  const double before = rootPage->verticalAdjustment()->get_value();
  sendKey(entry(), GDK_KEY_Tab);
  ASSERT_TRUE(rootPage->state().addAsList());
  // The list slot lies below forty tasks: the list scrolled there.
  EXPECT_TRUE(drainUntil([&] { return rootPage->verticalAdjustment()->get_value() > before + 100; }));
  EXPECT_TRUE(drainUntil([&] { return strip().get_mapped() && inWindow(strip()); }));
  EXPECT_TRUE(entry().is_focus());
}

// The tap that closes the add row is spent on it: neither the row nor the
// edge chevron under the pointer acts on it.
TEST_F(ListPageShell, TapBesideTheStripKeepsTheTextAndReachesNoRow) {
  for (const char* target : {"tamlo-row-title-Trip", "tamlo-list-edge-right"}) {
    SCOPED_TRACE(target);
    sendKey(*rootPage, GDK_KEY_plus);
    ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
    entry().set_text(std::string("Milk ") + target);
    auto* under = findNamed(*shell, target);
    ASSERT_NE(under, nullptr);
    tapAt(*under);
    pastDoubleClick();
    EXPECT_FALSE(rootPage->state().addRowOpen());
    EXPECT_TRUE(std::any_of(root->children.begin(), root->children.end(),
                            [&](const auto& c) { return c->text == std::string("Milk ") + target; }));
    // The tap ended the entry; it did not open Trip nor move the pages.
    EXPECT_EQ(shell->navigator().get_visible_child(), rootPage);
    EXPECT_EQ(rootPage->state().pageIndex(), PageAxis::kList);
  }
}

// A mouse pull opens the add row; its release is no tap on the row it began on.
// A row that may not be swiped (a team list the user only observes) leaves
// a sideways drag to the page axis, and the release opens nothing.
TEST_F(ListPageShell, ASidewaysDragOnAnObserversListRowMovesTheAxisAndOpensNothing) {
  trip->ownerTeamId = "team-watched";
  rootPage->refresh();
  laidOut();
  ASSERT_FALSE(rootPage->state().canEdit(*trip));
  auto* row = findNamed(*shell, "tamlo-row-title-Trip");
  ASSERT_NE(row, nullptr);
  std::optional<int> settled;
  sigc::connection c = rootPage->signalAxisSettled().connect([&settled](int p) { settled = p; });
  double x = 0, y = 0;
  tamlo::testing::middleOf(*row, x, y);
  tamlo::testing::PointerPath pointer(*window);
  pointer.press(x, y);
  for (int i = 1; i <= 10; ++i) pointer.moveTo(x - 40.0 * i, y);
  pointer.release(x - 400, y);
  drain();
  pastDoubleClick();
  EXPECT_TRUE(drainUntil([&] { return settled.has_value(); }));
  c.disconnect();
  EXPECT_EQ(settled, PageAxis::kDue) << "half the width to the left: the tasks pane";
  EXPECT_EQ(shell->navigator().depth(), 1u) << "no sub-list page opened";
}

TEST_F(ListPageShell, AMousePullOpensTheAddRowAndItsReleaseTapsNoRow) {
  laidOut();
  auto* title = findNamed(*shell, "tamlo-row-title-Trip");
  ASSERT_NE(title, nullptr);
  double x = 0, y = 0;
  tamlo::testing::middleOf(*title, x, y);
  tamlo::testing::PointerPath pointer(*window);
  pointer.press(x, y);
  for (int i = 1; i <= 10; ++i) pointer.moveTo(x, y + 12 * i);
  pointer.release(x, y + 120);
  drain();
  pastDoubleClick();
  EXPECT_TRUE(rootPage->state().addRowOpen());
  // The rows moved under the pointer as the add row opened: no row it now
  // lies on opens either.
  EXPECT_EQ(shell->navigator().get_visible_child(), rootPage);
  EXPECT_TRUE(opened.empty());
  // The next tap is a tap again.
  sendKey(*rootPage, GDK_KEY_Escape);
  tapAt(*findNamed(*shell, "tamlo-row-title-Trip"));
  EXPECT_TRUE(drainUntil([&] { return shell->navigator().get_visible_child() != rootPage; }));
}

// Whatever took the keyboard, a press in the list gives it back to the page,
// and the page's keys work again: Esc undoes.
TEST_F(ListPageShell, APressInTheListGivesThePageItsKeysBack) {
  const struct {
    const char* what;
    std::function<void()> takeKeys;
  } cases[] = {
      {"nobody has them", [&] { window->unset_focus(); }},
      {"the search field has them", [&] { rootPage->state().toggleSearch(); }},
  };
  addTasks(1);
  laidOut();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rootPage->state().toggle(alpha));
    c.takeKeys();
    drain();
    ASSERT_FALSE(rootPage->is_focus());
    tapAt(*findNamed(*shell, "tamlo-row-Task 0"));
    EXPECT_TRUE(rootPage->is_focus());
    escape();
    EXPECT_FALSE(alpha->isDone);
    if (rootPage->state().searchOpen()) rootPage->state().toggleSearch();
    drain();
  }
}

// Closed by its ×, the search leaves the keys to the list.
TEST_F(ListPageShell, ClosingTheSearchWithItsCrossGivesTheListTheKeys) {
  rootPage->state().toggleSearch();
  drain();
  auto* close = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-list-search-close"));
  ASSERT_NE(close, nullptr);
  close->grab_focus();
  close->clicked();
  drain();
  EXPECT_FALSE(rootPage->state().searchOpen());
  EXPECT_TRUE(rootPage->is_focus());
}

// A held key moves the highlight once; its repeats neither move it on nor
// let the toolkit take the keyboard, so Esc still undoes afterwards.
TEST_F(ListPageShell, AHeldKeyMovesOnceAndTheKeysStayWithThePage) {
  addTasks(3);
  ASSERT_TRUE(rootPage->state().toggle(alpha));
  rootPage->grab_focus();
  constexpr guint16 kDownCode = 116;
  for (int i = 0; i < 6; ++i) tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode);
  drain();
  EXPECT_EQ(rootPage->state().highlightIndex(), 0);
  EXPECT_TRUE(rootPage->is_focus());
  tamlo::testing::keyAtWindow(*window, GDK_KEY_Down, kDownCode, false);
  escape();
  EXPECT_FALSE(alpha->isDone);
}

// Keys outside the list's table do nothing: typing opens no add row.
TEST_F(ListPageShell, PrintableKeysDoNothing) {
  rootPage->grab_focus();
  for (guint key : {GDK_KEY_m, GDK_KEY_adiaeresis, GDK_KEY_1}) pressKey(key, 58);
  EXPECT_FALSE(rootPage->state().addRowOpen());
  EXPECT_EQ(root->children.size(), 2u);
  EXPECT_TRUE(rootPage->is_focus());
}

// Esc belongs to what is on top: with a sheet open it closes the sheet and
// leaves the page's offer alone; a sheet's entry gives the keys back, so Esc
// then undoes what the entry did.
TEST_F(ListPageShell, EscClosesTheSheetOnTopThenUndoesTheContextDelete) {
  auto beta = TodoNode::make(TodoNode::newId(), "Beta", false);
  root->children.push_back(beta);
  rootPage->refresh();
  drain();
  ASSERT_TRUE(rootPage->state().toggle(beta));
  rootPage->grab_focus();
  click(*findNamed(*shell, "tamlo-row-Alpha"), 3);
  ASSERT_TRUE(shell->sheetOpen());
  escape();
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_TRUE(beta->isDone);

  click(*findNamed(*shell, "tamlo-row-Alpha"), 3);
  auto* remove = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-context-delete"));
  ASSERT_NE(remove, nullptr);
  remove->grab_focus();  // a click gives the entry the keyboard
  remove->clicked();
  ASSERT_TRUE(drainUntil([&] { return !shell->sheetOpen() && !holds(alpha); }));
  EXPECT_TRUE(rootPage->is_focus());
  escape();
  EXPECT_TRUE(holds(alpha));
}

// A double tap on a row renames it in place; meanwhile the chevrons rest.
TEST_F(ListPageShell, ADoubleTapRenamesInPlace) {
  laidOut();
  auto* title = findNamed(*shell, "tamlo-row-title-Trip");
  ASSERT_NE(title, nullptr);
  double x = 0, y = 0;
  tamlo::testing::middleOf(*title, x, y);
  tamlo::testing::PointerPath pointer(*window);
  pointer.press(x, y);
  pointer.release(x, y);
  pointer.press(x, y);
  pointer.doublePress(x, y);
  pointer.release(x, y);
  drain();
  pastDoubleClick();
  EXPECT_EQ(rootPage->state().renamingId(), std::optional<std::string>(trip->id));
  EXPECT_EQ(shell->navigator().get_visible_child(), rootPage);
  // While renaming, the chevrons rest and a press on one keeps the field.
  EXPECT_LT(findNamed(*shell, "tamlo-list-edge-right")->get_opacity(), 0.5);
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*shell, "tamlo-rename-entry"));
  ASSERT_NE(field, nullptr);
  field->set_text("Journey");
  tapAt(*findNamed(*shell, "tamlo-list-edge-right"));
  pastDoubleClick();
  EXPECT_EQ(rootPage->state().pageIndex(), PageAxis::kList);
  EXPECT_TRUE(rootPage->state().renamingId().has_value());
  // The field keeps the keyboard: losing it would end the rename unsaved.
  EXPECT_TRUE(field->is_focus());
  field->activate();
  drain();
  EXPECT_EQ(trip->text, "Journey");
}

// A single tap waits for a second one; whatever the user does meanwhile
// (Esc, a pane switch by keys or by the chevron) ends the wait unopened.
TEST_F(ListPageShell, WhatFollowsATapWithinTheDoubleClickTimeCancelsItsOpen) {
  laidOut();
  const struct {
    const char* then;
    std::function<void()> act;
    bool opens;
  } cases[] = {
      {"nothing", [] {}, true},
      {"Esc", [this] { escape(); }, false},
      {"Shift+Right",
       [this] {
         tamlo::testing::keyAtWindow(*window, GDK_KEY_Right, 114, true, GDK_SHIFT_MASK);
         tamlo::testing::keyAtWindow(*window, GDK_KEY_Right, 114, false, GDK_SHIFT_MASK);
         drain();
       },
       false},
      {"the right chevron", [this] { tapAt(*findNamed(*shell, "tamlo-list-edge-right")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    opened.clear();
    tapAt(*findNamed(*shell, "tamlo-row-title-Alpha"));
    c.act();
    pastDoubleClick();
    drain();
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    rootPage->showPage(PageAxis::kList);
    ASSERT_TRUE(drainUntil([&] {
      return rootPage->state().pageIndex() == PageAxis::kList && rootPage->state().listPaneTakesInput() &&
             rootPage->state().revealOf(PageAxis::kDue) == 0;
    }));
  }
}

// A pause or resume made elsewhere (the badge) redraws the row's button.
TEST_F(ListPageShell, TheRowsTimerButtonShowsAPauseMadeElsewhere) {
  ListSession session = rootPage->state().session();
  session.signedIn = session.profileLoaded = true;
  session.userId = "me";
  rootPage->setSession(session);
  laidOut();
  auto icon = [&] {
    auto* button = findNamed(*shell, "tamlo-row-timer-Alpha");
    auto* image = button ? testing::findFirst<Gtk::Image>(*button) : nullptr;
    return image ? std::string(image->property_icon_name().get_value()) : std::string("none");
  };
  const struct {
    bool runs, paused;
    const char* icon;
    const char* tooltip;
  } steps[] = {
      {true, false, "tamlo-stop-circle-symbolic", "Stop timer"},
      {true, true, "tamlo-play-circle-filled-symbolic", "Resume"},
      {false, false, "tamlo-play-circle-symbolic", "Start timer"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.icon);
    if (step.runs) {
      models::TimeEntry e;
      e.taskId = alpha->id;
      if (step.paused) e.pausedAt = 1;
      tracker.entry = e;
    } else {
      tracker.entry.reset();
    }
    tracker.changed();
    EXPECT_TRUE(drainUntil([&] { return icon() == step.icon; })) << icon();
    EXPECT_EQ(findNamed(*shell, "tamlo-row-timer-Alpha")->get_tooltip_text(), step.tooltip);
  }
}

// The swipe's press lands on the detail page's title, which would start a
// rename there; the round closes the page and the list keeps the keyboard.
TEST_F(ListPageShell, ARoundCompletedBySwipingTheDetailTitleLeavesTheKeysWithTheList) {
  clock.setNow(LocalDateTime::of(2026, 3, 10, 10, 0).epochMs());
  alpha->recurrence = "FREQ=DAILY";
  alpha->dueAt = LocalDateTime::of(2026, 3, 10, 9, 0).epochMs();
  ListSession session = rootPage->state().session();
  session.signedIn = session.profileLoaded = true;
  session.userId = "me";
  rootPage->setSession(session);
  detail::NoAvatarSource avatars;
  ChangeNotifier treeSource;
  pushDetail = [&](DetailRequest request) {
    detail::DetailOptions o;
    o.node = request.node;
    o.canUseRecurrence = true;
    o.onToggleDone = request.onToggleDone;
    detail::DetailDependencies deps{
        teams,   clock,      [] { return std::optional(detail::NoteUser{"me", "me@x.org"}); },
        avatars, treeSource, [this] { return root; },
        {},      nullptr};
    shell->navigator().push(Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps)),
                            std::move(request.onClosed));
  };
  laidOut();
  tapAt(*findNamed(*shell, "tamlo-row-title-Alpha"));
  ASSERT_TRUE(drainUntil(
      [&] {
        auto* title = findNamed(*shell, "tamlo-detail-title");
        return title && title->get_mapped() && !shell->navigator().get_transition_running();
      },
      10));
  auto& titleTap = *findNamed(*shell, "tamlo-detail-title")->get_parent();
  swipe(titleTap, shell->get_allocated_width() * 0.6);
  ASSERT_TRUE(drainUntil(
      [&] { return shell->navigator().depth() == 1u && !shell->navigator().get_transition_running(); }, 10));
  drain();
  EXPECT_EQ(*alpha->dueAt, LocalDateTime::of(2026, 3, 11, 9, 0).epochMs()) << "one round completed";
  EXPECT_FALSE(alpha->isDone);
  EXPECT_EQ(window->get_focus(), rootPage);
  // "+" opens the add row at once.
  pressKey(GDK_KEY_plus, 21);
  EXPECT_TRUE(rootPage->state().addRowOpen());
}

// ↑ and ↓ in a one-line field stay in it: the toolkit would move the
// keyboard to nowhere, leaving the add row open and every key, Esc too, dead.
TEST_F(ListPageShell, VerticalArrowsStayInTheFieldThatHasThem) {
  laidOut();
  const struct {
    const char* field;
    std::function<void()> open;
    std::function<bool()> stillOpen;
  } cases[] = {
      {"tamlo-add-entry", [&] { sendKey(*rootPage, GDK_KEY_plus); },
       [&] { return rootPage->state().addRowOpen(); }},
      {"tamlo-rename-entry", [&] { rootPage->state().startRename(alpha); },
       [&] { return rootPage->state().renamingId().has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    c.open();
    drain();
    auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*shell, c.field));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(drainUntil([&] { return field->is_focus(); }));
    field->set_text("abc");
    field->set_position(1);
    pressKey(GDK_KEY_Down, 116);
    EXPECT_TRUE(field->is_focus());
    EXPECT_EQ(field->get_position(), 3);
    pressKey(GDK_KEY_Up, 111);
    EXPECT_TRUE(field->is_focus());
    EXPECT_EQ(field->get_position(), 0);
    EXPECT_TRUE(c.stillOpen());
    // Esc in the field ends what it belongs to.
    pressKey(GDK_KEY_Escape, 9);
    EXPECT_FALSE(c.stillOpen());
  }
}

TEST_F(ListPageShell, SuggestionChipsFillTheFieldWithoutAdding) {
  root->children.push_back(TodoNode::make(TodoNode::newId(), "Milk", false));
  rootPage->refresh();
  drain();
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
  entry().set_text("mi");
  drain();
  auto* chip = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-suggestion-Milk"));
  ASSERT_NE(chip, nullptr);
  chip->clicked();
  EXPECT_TRUE(drainUntil([&] { return entry().get_text() == "Milk"; }));
  EXPECT_TRUE(rootPage->state().addRowOpen());
  EXPECT_EQ(root->children.size(), 3u);
}

TEST_F(ListPageShell, EscBesideTheFieldDropsTheText) {
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
  entry().set_text("Milk");
  rootPage->grab_focus();
  sendKey(*rootPage, GDK_KEY_Escape);
  EXPECT_FALSE(rootPage->state().addRowOpen());
  EXPECT_EQ(root->children.size(), 2u);
  EXPECT_EQ(entry().get_text(), "");
}

TEST_F(ListPageShell, LongTitlesWrapToTwoLines) {
  // Short enough to name the row in full, too long for one line.
  const std::string title = "A title long enough that it cannot stand on one line of any row we draw";
  root->children.push_back(TodoNode::make(TodoNode::newId(), title, false));
  rootPage->refresh();
  Gtk::Label* label = nullptr;
  // Once the rows are laid out at their width.
  EXPECT_TRUE(drainUntil([&] {
    auto* area = findNamed(*shell, "tamlo-row-title-" + title);
    auto* alphaArea = findNamed(*shell, "tamlo-row-title-Alpha");
    label = area ? firstLabel(*area) : nullptr;
    auto* alphaTitle = alphaArea ? firstLabel(*alphaArea) : nullptr;
    return label && alphaTitle && label->get_layout()->get_line_count() == 2 &&
           alphaTitle->get_layout()->get_line_count() == 1;
  }));
}

TEST_F(ListPageShell, OneWordTooLongForTheRowKeepsTheRowsControlsInTheWindow) {
  // A compound word wider than the row: no space to wrap at.
  const std::string word = "Donaudampfschifffahrtsgesellschaftskapitaensmuetzenabzeichen";
  root->children.push_back(TodoNode::make(TodoNode::newId(), word, false));
  rootPage->refresh();
  Gtk::Widget* handle = nullptr;
  ASSERT_TRUE(drainUntil([&] {
    handle = findNamed(*shell, "tamlo-row-drag-" + word);
    return handle && handle->get_mapped() && handle->get_allocated_width() > 1;
  }));
  drain();
  EXPECT_TRUE(inWindow(*handle));
  auto* row = findNamed(*shell, "tamlo-row-" + word);
  auto* alphaRow = findNamed(*shell, "tamlo-row-Alpha");
  ASSERT_TRUE(row && alphaRow);
  EXPECT_EQ(row->get_allocated_width(), alphaRow->get_allocated_width());
}

// A list the user shares with others carries the way to its share settings,
// and its page, with the pages inside it, counts as shared.
TEST_F(ListPageShell, TheUsersSharedListsLeadToTheirShareSettings) {
  std::vector<TodoNodePtr> managed;
  ListDependencies deps{settings, teams, clock, themeState, {}};
  deps.openShareSettings = [&](TodoNodePtr list) { managed.push_back(list); };
  auto home = TodoNode::make(TodoNode::newId(), "Home", true);
  root->children.push_back(home);
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  auto* page = Gtk::make_managed<TodoListPage>(options, deps);
  test::changeSession(page->state(), [](ListSession& x) { x.signedIn = x.profileLoaded = true; });
  shell->navigator().push(page);
  drain();
  auto manageOf = [&](const std::string& title) {
    auto* w = dynamic_cast<Gtk::Button*>(findNamed(*page, "tamlo-row-manage-" + title));
    return w && w->get_visible() && w->get_mapped() ? w : nullptr;
  };
  ASSERT_TRUE(drainUntil([&] { return findNamed(*page, "tamlo-row-Trip") != nullptr; }));
  EXPECT_FALSE(manageOf("Trip")) << "not shared yet";
  test::changeSession(page->state(), [&](ListSession& x) { x.sharedByMeIds = {trip->id}; });
  page->refresh();
  ASSERT_TRUE(drainUntil([&] { return manageOf("Trip") != nullptr; }));
  EXPECT_FALSE(manageOf("Home"));
  EXPECT_EQ(manageOf("Trip")->get_tooltip_text(), "Manage access");
  manageOf("Trip")->clicked();
  drain();
  ASSERT_EQ(managed.size(), 1u);
  EXPECT_EQ(managed[0], trip);
  EXPECT_EQ(shell->navigator().top(), page) << "the tap opens no sub-list";
  // Without the profile the settings cannot be opened.
  test::changeSession(page->state(), [](ListSession& x) { x.profileLoaded = false; });
  page->refresh();
  drain();
  ASSERT_TRUE(manageOf("Trip"));
  manageOf("Trip")->clicked();
  drain();
  EXPECT_EQ(managed.size(), 1u);
  test::changeSession(page->state(), [](ListSession& x) { x.profileLoaded = true; });

  for (const auto& [list, shared] : {std::pair{trip, true}, std::pair{home, false}}) {
    page->pushList(list);
    drain();
    auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().top());
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->state().isCurrentListShared(), shared) << list->text;
    EXPECT_EQ(sub->state().canShowListMailAddress(), !shared) << list->text;
    shell->navigator().pop();
    ASSERT_TRUE(drainUntil([&] { return shell->navigator().top() == page; }));
  }
}

TEST_F(ListPageShell, RightClickMovesATaskIntoAnotherListWithThePicker) {
  auto* row = findNamed(*shell, "tamlo-row-Alpha");
  ASSERT_NE(row, nullptr);
  click(*row, 3);
  ASSERT_TRUE(shell->sheetOpen());
  auto* move = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-context-move"));
  ASSERT_NE(move, nullptr);
  EXPECT_NE(findNamed(*shell, "tamlo-context-delete"), nullptr);
  move->clicked();
  ASSERT_TRUE(drainUntil([&] { return findNamed(*shell, "tamlo-move-picker") != nullptr; }));
  // Alpha sits in the main list: that row is shown but offers nothing.
  auto* home = findNamed(*shell, "tamlo-move-root");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(home->get_sensitive());
  auto* current = dynamic_cast<Gtk::Label*>(findNamed(*home, "tamlo-move-current"));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->get_text(), "current");
  // Faint beside the rows that can be chosen.
  auto ink = [](Gtk::Widget* row) {
    const auto c = firstLabel(*row)->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    return c.get_red() + c.get_green() + c.get_blue();
  };
  EXPECT_NE(ink(home), ink(findNamed(*shell, "tamlo-move-Trip")));
  EXPECT_NEAR(ink(home), ink(current), 0.01);
  // The title, 16 pixels and semi-bold, over the rows.
  auto* title = firstLabel(*findNamed(*shell, "tamlo-move-picker"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), "Move to…");
  const auto font = title->get_style_context()->get_font();
  EXPECT_EQ(font.get_size() / PANGO_SCALE, 12) << "12 points: 16 pixels";
  EXPECT_GE(font.get_weight(), Pango::WEIGHT_SEMIBOLD);
  auto* tripRow = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-move-Trip"));
  ASSERT_NE(tripRow, nullptr);
  tripRow->clicked();
  ASSERT_TRUE(drainUntil([&] { return trip->children.size() == 2; }));
  EXPECT_EQ(trip->children[0], alpha);
  EXPECT_FALSE(shell->sheetOpen());
  ASSERT_EQ(root->children.size(), 1u);
}

TEST_F(ListPageShell, RowsFollowTheThemeModeAndTheTextScale) {
  settings.setThemeMode(theme::AppThemeMode::light);
  themeState.settingsChanged();
  drain();
  EXPECT_EQ(rootPage->state().appearance().themeMode, theme::AppThemeMode::light);
  settings.setThemeMode(theme::AppThemeMode::accessible);
  themeState.settingsChanged();
  drain();
  EXPECT_EQ(rootPage->state().appearance().themeMode, theme::AppThemeMode::accessible);

  auto gtkSettings = Gtk::Settings::get_default();
  const int dpi = gtkSettings->property_gtk_xft_dpi().get_value();
  gtkSettings->property_gtk_xft_dpi().set_value(96 * 1024 * 3 / 2);
  EXPECT_TRUE(drainUntil([&] { return rootPage->state().appearance().rowHeight == 114; }));
  gtkSettings->property_gtk_xft_dpi().set_value(dpi);
  drain();
}

// The line between the open tasks and the open lists is the palette's soft
// border, so it shows on a light page as on a dark one.
TEST_F(ListPageShell, TheDividerTakesThePalettesSoftBorder) {
  for (auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    settings.setThemeMode(mode);
    themeState.settingsChanged();
    ASSERT_TRUE(drainUntil([&] { return rootPage->state().appearance().themeMode == mode; }));
    laidOut();
    // Recycled rows keep their last name while hidden: the one shown.
    Gtk::Widget* divider = nullptr;
    for (auto* child : dynamic_cast<Gtk::Container*>(findNamed(*rootPage, "tamlo-list-rows"))->get_children())
      if (child->get_visible() && child->get_name() == "tamlo-divider") divider = child;
    ASSERT_NE(divider, nullptr);
    const uint32_t border = themeState.palette().borderSoft();
    // Premultiplied in the surface.
    const double alpha = (border >> 24) / 255.0;
    const uint32_t expected =
        (border & 0xFF000000) | static_cast<uint32_t>(std::lround((border & 0xFF) * alpha));
    uint32_t drawn = 0;
    drainUntil([&] {
      if (divider->get_allocated_width() < 300 || divider->get_allocated_height() < 1) return false;
      auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, divider->get_allocated_width(), 1);
      auto cr = Cairo::Context::create(shot);
      gtk_widget_draw(divider->gobj(), cr->cobj());
      shot->flush();
      drawn = *reinterpret_cast<const uint32_t*>(shot->get_data() + 200 * 4) & 0xFF0000FF;
      return drawn == expected;
    });
    EXPECT_EQ(drawn, expected) << std::hex << drawn;
  }
}

// Rows scrolled by a fractional amount (an eased scroll stops anywhere) meet
// without a pixel between them and without covering each other.
TEST_F(ListPageShell, RowsMeetAtAnyScrollValue) {
  addTasks(20);
  laidOut();
  auto* bar = tamlo::testing::findFirst<Gtk::Scrollbar>(*rootPage);
  ASSERT_NE(bar, nullptr);
  for (double value : {37.5, 75.5, 120.25, 152.5}) {
    SCOPED_TRACE(value);
    bar->get_adjustment()->set_value(value);
    drain();
    std::vector<std::pair<int, int>> spans;  // y and height of each row shown
    auto* rows = dynamic_cast<Gtk::Container*>(findNamed(*rootPage, "tamlo-list-rows"));
    ASSERT_NE(rows, nullptr);
    for (auto* child : rows->get_children()) {
      if (!child->get_visible() || !dynamic_cast<widgets::TaskRowWidget*>(child)) continue;
      // Where the page put it, as the layout lays it out at the next frame.
      int y = 0;
      gtk_container_child_get(rows->gobj(), child->gobj(), "y", &y, nullptr);
      int w = 0, h = 0;
      child->get_size_request(w, h);
      spans.push_back({y, h});
    }
    std::sort(spans.begin(), spans.end());
    ASSERT_GT(spans.size(), 4u);
    for (size_t i = 0; i + 1 < spans.size(); ++i)
      EXPECT_EQ(spans[i].first + spans[i].second, spans[i + 1].first) << "row " << i;
  }
}

// Another member's titles: a letter under a tower of marks stays in the
// title's band, off the app bar and its back button; a title of 340 000
// characters leaves the window its size.
TEST_F(ListPageShell, OutsideTitlesStayInTheirBoxesAndTheWindowKeepsItsSize) {
  std::string tower = "T";
  for (int i = 0; i < 400; ++i) tower += "\u0301\u0308";
  std::string huge;
  while (huge.size() < 340'000) huge += "Weekend by the lake ";
  const int windowHeight = window->get_allocated_height();
  for (const std::string& title : {tower, huge}) {
    SCOPED_TRACE(title.size());
    trip->text = title;
    rootPage->pushList(trip);
    auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().top());
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(
        drainUntil([&] { return !shell->navigator().get_transition_running() && sub->get_mapped(); }));
    auto* header = findNamed(*sub, "tamlo-list-title-header");
    ASSERT_NE(header, nullptr);
    int top = 0, x = 0;
    header->translate_coordinates(*window, 0, 0, x, top);
    auto shot = shoot(*window);
    // Just above the title: the band as beside it, where nothing is drawn.
    EXPECT_EQ(pixelAt(shot, 26, top - 6), pixelAt(shot, window->get_allocated_width() / 2, top - 6));
    EXPECT_EQ(window->get_allocated_height(), windowHeight);
    if (title == tower)
      testing::themeScreenshots(*window, "pushed-list-tower-title", {theme::AppThemeMode::dark});
    shell->navigator().pop();
    ASSERT_TRUE(drainUntil([&] { return shell->navigator().get_children().size() == 1; }));
    EXPECT_EQ(window->get_allocated_height(), windowHeight);
  }
}

TEST_F(ListPageShell, PushedListTitleRenamesOnTapAndEscKeepsTheOldTitle) {
  rootPage->pushList(trip);
  drain();
  auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().get_visible_child());
  ASSERT_NE(sub, nullptr);
  auto* tap = findNamed(*sub, "tamlo-list-title-tap");
  auto* field = dynamic_cast<Gtk::TextView*>(findNamed(*sub, "tamlo-list-title-rename"));
  ASSERT_TRUE(tap && field);
  ASSERT_TRUE(tap->get_visible());
  EXPECT_EQ(firstLabel(*tap)->get_text(), "Trip");
  auto text = [&] { return std::string(field->get_buffer()->get_text()); };

  click(*tap);
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
  EXPECT_FALSE(tap->get_visible());
  EXPECT_EQ(text(), "Trip");
  int oneLine = 0, width = 0;
  field->create_pango_layout("Ag")->get_pixel_size(width, oneLine);
  // A long title wraps and the field grows with it, up to six lines.
  std::string longTitle;
  for (int i = 0; i < 12; ++i) longTitle += "Weekend by the lake ";
  field->get_buffer()->set_text(longTitle);
  ASSERT_TRUE(drainUntil([&] { return field->get_parent()->get_allocated_height() > 2 * oneLine; }));
  std::string huge;
  for (int i = 0; i < 60; ++i) huge += "Weekend by the lake ";
  field->get_buffer()->set_text(huge);
  drainUntil([] { return false; });
  EXPECT_LE(field->get_parent()->get_allocated_height(), 6 * oneLine + 8) << "six lines, then it scrolls";
  EXPECT_GT(field->get_parent()->get_allocated_height(), 4 * oneLine);

  field->get_buffer()->set_text("  Journey\nnorth  ");
  sendKey(*field, GDK_KEY_Return);
  ASSERT_TRUE(drainUntil([&] { return tap->get_visible(); }));
  EXPECT_EQ(trip->text, "Journey north") << "Return commits; a pasted break joins the lines";
  EXPECT_EQ(firstLabel(*tap)->get_text(), "Journey north");

  click(*tap);
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
  field->get_buffer()->set_text("Other");
  sendKey(*field, GDK_KEY_Escape);
  EXPECT_TRUE(drainUntil([&] { return tap->get_visible(); }));
  EXPECT_EQ(trip->text, "Journey north");
  // Signed out there is no time tracking, so no billable toggle.
  EXPECT_EQ(findNamed(*sub, "tamlo-list-title-billable"), nullptr);
}

// The title band of a pushed list: right completes the list, left asks the
// delete questions in turn and only then moves the list to the trash.
TEST_F(ListPageShell, PushedListTitleSwipesRightToCompleteAndLeftToTheTrash) {
  rootPage->pushList(trip);
  drain();
  auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().get_visible_child());
  ASSERT_NE(sub, nullptr);
  // The band is made anew with every change of the list: look it up each time.
  auto tap = [&] { return findNamed(*sub, "tamlo-list-title-tap"); };
  auto bandWidth = [&] {
    auto* band = findNamed(*findNamed(*sub, "tamlo-list-title-header"), "tamlo-swipe-title");
    return band ? band->get_allocated_width() : 0;
  };
  ASSERT_TRUE(drainUntil([&] { return tap() && tap()->get_mapped() && bandWidth() > 100; }));
  auto* dialog = findNamed(*shell, "tamlo-dialog");
  ASSERT_NE(dialog, nullptr);
  auto question = [&] {
    EXPECT_TRUE(drainUntil([&] { return shell->dialogOpen(); }));
    return firstLabel(*dialog)->get_text();
  };
  const auto& t = ui::texts();
  auto swipeBand = [&](double share) {
    EXPECT_TRUE(drainUntil([&] { return tap() && tap()->get_mapped() && bandWidth() > 100; }));
    swipe(*tap(), bandWidth() * share);
  };

  // A short swipe springs back and asks nothing.
  const int inset = tap()->get_parent()->get_margin_start();
  swipeBand(0.2);
  EXPECT_EQ(tap()->get_parent()->get_margin_start(), inset) << "the title springs back to its own place";
  EXPECT_FALSE(sub->state().renamingId()) << "a drag is no tap on the title";
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_FALSE(trip->isDone);

  // Tickets is still open: completing the list asks first.
  swipeBand(0.6);
  EXPECT_EQ(question(), t.confirmCompleteListTitle());
  shell->answerDialog(true);
  EXPECT_TRUE(drainUntil([&] { return trip->isDone; }));

  models::TimeEntry running;
  running.taskId = trip->id;
  tracker.entry = running;
  // Cancelling the second question keeps the list.
  swipeBand(-0.6);
  EXPECT_EQ(question(), t.timerRunning());
  shell->answerDialog(true);
  EXPECT_EQ(question(), t.deleteListTitle());
  EXPECT_EQ(tracker.calls, (std::vector<std::string>{"stop"}));
  shell->answerDialog(false);
  auto* scrim = findNamed(*shell, "tamlo-dialog-scrim");
  ASSERT_TRUE(drainUntil([&] { return !scrim->get_mapped(); }));
  EXPECT_NE(std::find(root->children.begin(), root->children.end(), trip), root->children.end());
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_EQ(shell->navigator().get_visible_child(), sub);

  tracker.entry.reset();
  swipeBand(-0.6);
  EXPECT_EQ(question(), t.deleteListTitle());
  shell->answerDialog(true);
  ASSERT_TRUE(drainUntil([&] { return !root->trashBin.empty(); }));
  EXPECT_EQ(root->trashBin.front().node, trip);
  EXPECT_EQ(root->children.size(), 1u);
  // The page of a list that is gone closes.
  EXPECT_TRUE(drainUntil([&] { return shell->navigator().get_visible_child() == rootPage; }));
}

// A save or a pull hands the page its tree again while an entry is being
// typed: the text stays. Another tree (another account's) starts clean.
TEST_F(ListPageShell, TextBeingTypedSurvivesItsTreeComingBack) {
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
  entry().set_text("Groc");
  rootPage->setNode(root);
  drain();
  EXPECT_TRUE(rootPage->state().addRowOpen());
  EXPECT_EQ(entry().get_text(), "Groc");
  rootPage->setNode(makeEmptyRoot());
  drain();
  EXPECT_FALSE(rootPage->state().addRowOpen());
  EXPECT_EQ(entry().get_text(), "");
}

bool shownNamed(Gtk::Widget& top, const std::string& name) {
  auto* w = findNamed(top, name);
  return w && w->get_mapped();
}

// The search: the button opens a white-on-band field with the keyboard in
// it, typing filters the rows, and closing forgets the text, so the field
// opens empty again.
TEST_F(ListPageShell, SearchFieldFiltersAsTypedAndReopensEmptyWithTheFocus) {
  auto openOrClose = [&] {
    auto* button = findNamed(*rootPage, "tamlo-list-search-button");
    ASSERT_NE(button, nullptr);
    click(*button);
  };
  openOrClose();
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*rootPage, "tamlo-list-search"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped() && field->get_allocated_width() > 1; }));
  EXPECT_TRUE(field->is_focus());
  EXPECT_EQ(field->get_placeholder_text(), "Search…");
  EXPECT_EQ(field->get_icon_name(Gtk::ENTRY_ICON_PRIMARY), "system-search-symbolic");
  const auto ink = field->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  EXPECT_GT(ink.get_red() + ink.get_green() + ink.get_blue(), 2.9) << "white text on the dark band";
  // Filled white at 10 %: lighter than the band around it.
  auto* band = findNamed(*rootPage, "tamlo-list-search-band");
  ASSERT_NE(band, nullptr);
  int fx = 0, fy = 0, bx = 0, by = 0;
  field->translate_coordinates(*window, field->get_allocated_width() - 8, field->get_allocated_height() / 2,
                               fx, fy);
  band->translate_coordinates(*window, 4, 3, bx, by);
  // Under load the first shot can come before the band's first draw.
  uint32_t inField = 0, onBand = 0;
  drainUntil([&] {
    auto shot = shoot(*window);
    inField = pixelAt(shot, fx, fy);
    onBand = pixelAt(shot, bx, by);
    return onBand != 0;
  });
  EXPECT_GT(inField & 0xFF, onBand & 0xFF) << std::hex << inField << " on " << onBand;
  // The page dots keep to their own strip above the bar.
  auto* dots = findNamed(*rootPage, "tamlo-page-dots");
  ASSERT_NE(dots, nullptr);
  int dotsTop = 0, dotsBottom = 0, fieldTop = 0;
  dots->translate_coordinates(*window, 0, 0, fx, dotsTop);
  dotsBottom = dotsTop + 16;
  field->translate_coordinates(*window, 0, 0, fx, fieldTop);
  EXPECT_LE(dotsBottom, fieldTop) << "dots from " << dotsTop;

  field->set_text("ALP");
  drain();
  EXPECT_TRUE(drainUntil([&] { return shownNamed(*rootPage, "tamlo-row-Alpha"); }));
  EXPECT_FALSE(shownNamed(*rootPage, "tamlo-row-Trip")) << "a title without the text is hidden";

  openOrClose();
  EXPECT_TRUE(drainUntil([&] { return !field->get_mapped(); }));
  EXPECT_TRUE(drainUntil([&] { return shownNamed(*rootPage, "tamlo-row-Trip"); })) << "all rows again";
  EXPECT_TRUE(rootPage->is_focus()) << "the keys reach the list again";
  openOrClose();
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
  EXPECT_EQ(field->get_text(), "");
  EXPECT_TRUE(field->is_focus());
  EXPECT_EQ(rootPage->state().searchQuery(), "");
}

// The owner entry of the menu carries the owner on a smaller second line:
// "Only me", or the team with the note that it comes from the list above.
TEST_F(ListPageShell, ContextMenuOwnerEntryNamesTheOwnerOnItsSecondLine) {
  teams.setTeams({models::Team{.id = "t1", .name = "Makers"}}, {{"t1", models::TeamRole::member}});
  alpha->ownerTeamId = "t1";
  alpha->ownerIsExplicit = false;
  const struct {
    const char* row;
    std::string line;
  } cases[] = {
      {"tamlo-row-Alpha", "\u2068Makers\u2069 · Inherited from the list above"},
      {"tamlo-row-Trip", "Only me"},
  };
  for (const auto& c : cases) {
    auto* row = findNamed(*shell, c.row);
    ASSERT_NE(row, nullptr) << c.row;
    click(*row, 3);
    ASSERT_TRUE(shell->sheetOpen()) << c.row;
    auto* entry = findNamed(*shell, "tamlo-context-owner");
    auto* line = dynamic_cast<Gtk::Label*>(findNamed(*shell, "tamlo-context-owner-line"));
    ASSERT_TRUE(entry && line) << c.row;
    EXPECT_EQ(firstLabel(*entry)->get_text(), "Owner") << c.row;
    EXPECT_EQ(line->get_text(), c.line) << c.row;
    EXPECT_LT(line->get_style_context()->get_font().get_size(),
              firstLabel(*entry)->get_style_context()->get_font().get_size())
        << c.row;
    shell->closeSheet();
    ASSERT_TRUE(drainUntil([&] { return !shell->sheetOpen(); }));
  }
}

// A favourite's star in the menu is amber; an other task's outlined star is not.
TEST_F(ListPageShell, ContextMenuFavouriteStarIsAmberOnlyForAFavourite) {
  const std::string amber = theme::cssForegroundClass(theme::PaletteRole::statusWarn);
  for (bool favourite : {true, false}) {
    alpha->isFavorite = favourite;
    rootPage->refresh();
    drain();
    auto* row = findNamed(*shell, "tamlo-row-Alpha");
    ASSERT_NE(row, nullptr);
    click(*row, 3);
    ASSERT_TRUE(shell->sheetOpen());
    auto* entry = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-context-favorite"));
    ASSERT_NE(entry, nullptr);
    auto* box = dynamic_cast<Gtk::Box*>(entry->get_child());
    ASSERT_TRUE(box && !box->get_children().empty());
    EXPECT_EQ(box->get_children().front()->get_style_context()->has_class(amber), favourite) << favourite;
    shell->closeSheet();
    ASSERT_TRUE(drainUntil([&] { return !shell->sheetOpen(); }));
  }
}

// The inline rename: F2 puts the title, selected and without a hint, into a
// field over the row; Tab keeps the new title and highlights the next row.
// A row inserted empty asks for its name, and Esc takes it away again.
TEST_F(ListPageShell, InlineRenameKeepsOnTabAndAsksForANameOnlyForAnInsertedRow) {
  settings.setListsAtEnd(true);
  rootPage->refresh();
  drain();
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*rootPage, "tamlo-rename-entry"));
  ASSERT_NE(field, nullptr);
  rootPage->grab_focus();
  sendKey(*rootPage, GDK_KEY_Down);  // Alpha, the open task, comes first
  ASSERT_EQ(rootPage->state().highlightedId(), alpha->id);
  sendKey(*rootPage, GDK_KEY_F2);
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
  EXPECT_EQ(field->get_text(), "Alpha");
  EXPECT_EQ(field->get_placeholder_text(), "");
  int start = 0, end = 0;
  EXPECT_TRUE(field->get_selection_bounds(start, end));
  EXPECT_EQ(end - start, 5);
  field->set_text("Apricot");
  sendKey(*field, GDK_KEY_Tab);
  EXPECT_EQ(alpha->text, "Apricot");
  EXPECT_FALSE(rootPage->state().renamingId());
  EXPECT_EQ(rootPage->state().highlightedId(), trip->id);

  const auto before = root->children.size();
  ASSERT_TRUE(rootPage->state().insertInlineAt(0));
  rootPage->refresh();
  ASSERT_EQ(root->children.size(), before + 1);
  ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
  EXPECT_EQ(field->get_text(), "");
  EXPECT_EQ(field->get_placeholder_text(), "New entry…");
  sendKey(*field, GDK_KEY_Escape);
  EXPECT_EQ(root->children.size(), before);
  EXPECT_TRUE(drainUntil([&] { return !field->get_mapped(); }));
}

// Another window taking the keyboard leaves a rename open with its text (a
// row's and a pushed list's title alike); the focus moving elsewhere in the
// page ends it with the typed title.
TEST_F(ListPageShell, ARenameOutlivesAnInactiveWindowAndLeavingTheFieldKeepsIt) {
  // What the toolkit does when the window goes inactive: the field loses the
  // keyboard but stays the window's focus widget.
  auto windowFocus = [&](Gtk::Widget& field, bool in) {
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = in;
    gtk_widget_send_focus_change(GTK_WIDGET(field.gobj()), e);
    gdk_event_free(e);
    drain();
  };
  struct Case {
    const char* what;
    const char* field;
    std::function<TodoListPage*()> start;
    std::function<void(Gtk::Widget&, const std::string&)> type;
    TodoNodePtr node;
  };
  const Case cases[] = {
      {"a row", "tamlo-rename-entry",
       [&] {
         rootPage->state().startRename(alpha);
         drain();
         return rootPage;
       },
       [](Gtk::Widget& field, const std::string& text) { dynamic_cast<Gtk::Entry&>(field).set_text(text); },
       alpha},
      {"a pushed list's title", "tamlo-list-title-rename",
       [&] {
         rootPage->pushList(trip);
         drain();
         auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().get_visible_child());
         click(*findNamed(*sub, "tamlo-list-title-tap"));
         drainUntil([&] { return findNamed(*sub, "tamlo-list-title-rename")->get_mapped(); });
         return sub;
       },
       [](Gtk::Widget& field, const std::string& text) {
         dynamic_cast<Gtk::TextView&>(field).get_buffer()->set_text(text);
       },
       trip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.node->text;
    TodoListPage* page = c.start();
    ASSERT_NE(page, nullptr);
    auto* field = findNamed(*page, c.field);
    ASSERT_NE(field, nullptr);
    field->grab_focus();  // as the user's click into it
    ASSERT_TRUE(drainUntil([&] { return field->is_focus(); }));
    c.type(*field, "Renamed " + before);
    windowFocus(*field, false);
    EXPECT_EQ(c.node->text, before) << "not ended by the window going inactive";
    EXPECT_TRUE(field->get_mapped()) << "the rename is still open";
    windowFocus(*field, true);
    // The keyboard moves to the page, as a click beside the field gives it
    // (the focus-out an active window would send comes with it).
    page->grab_focus();
    windowFocus(*field, false);
    ASSERT_TRUE(drainUntil([&] { return c.node->text != before; })) << "the typed title was dropped";
    EXPECT_EQ(c.node->text, "Renamed " + before);
  }
}

// The rename field's text has the size of the row title it stands over, for
// a task's row and for a list's.
TEST_F(ListPageShell, TheRenameFieldTakesTheRowTitlesTextSize) {
  laidOut();
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*rootPage, "tamlo-rename-entry"));
  ASSERT_NE(field, nullptr);
  auto sizeOf = [](Gtk::Widget& w) {
    double px = 0;
    gtk_style_context_get(w.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "font-size", &px, nullptr);
    return px;
  };
  for (const auto& node : {alpha, trip}) {
    SCOPED_TRACE(node->text);
    std::function<Gtk::Label*(Gtk::Widget&)> titleIn = [&](Gtk::Widget& w) -> Gtk::Label* {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      if (l && l->get_mapped() && l->get_text() == node->text &&
          l->get_style_context()->has_class("tamlo-row-title"))
        return l;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children())
          if (auto* found = titleIn(*child)) return found;
      return nullptr;
    };
    auto* title = titleIn(*rootPage);
    ASSERT_NE(title, nullptr);
    const double rowSize = sizeOf(*title);
    rootPage->state().startRename(node);
    rootPage->refresh();
    ASSERT_TRUE(drainUntil([&] { return field->get_mapped(); }));
    // The toolkit's entries ease into a new font size.
    EXPECT_TRUE(drainUntil([&] { return sizeOf(*field) == rowSize; }))
        << sizeOf(*field) << " for " << rowSize;
    sendKey(*field, GDK_KEY_Escape);
    ASSERT_TRUE(drainUntil([&] { return !field->get_mapped(); }));
  }
}

// A pushed list moves itself from its header's move action, through the
// picker that never offers the list itself.
TEST_F(ListPageShell, PushedListMovesItselfFromItsHeader) {
  auto home = TodoNode::make(TodoNode::newId(), "Home", true);
  root->children.push_back(home);
  rootPage->pushList(trip);
  drain();
  auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().get_visible_child());
  ASSERT_NE(sub, nullptr);
  Gtk::Widget* move = nullptr;
  ASSERT_TRUE(drainUntil([&] {
    move = findNamed(*sub, "tamlo-list-move");
    return move && move->get_mapped();
  }));
  // Every button of the bar draws an icon the theme has.
  auto* bar = dynamic_cast<Gtk::Container*>(findNamed(*sub, "tamlo-list-actions"));
  ASSERT_NE(bar, nullptr);
  int buttons = 0;
  std::function<void(Gtk::Widget&)> check = [&](Gtk::Widget& w) {
    if (auto* b = dynamic_cast<widgets::HeaderIconButton*>(&w)) {
      ++buttons;
      EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(b->options().icon)) << b->options().icon;
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) check(*child);
  };
  check(*bar);
  EXPECT_GE(buttons, 3) << "favourites, colour and move";
  click(*move);
  ASSERT_TRUE(drainUntil([&] { return findNamed(*shell, "tamlo-move-picker") != nullptr; }));
  EXPECT_EQ(findNamed(*shell, "tamlo-move-Trip"), nullptr) << "never into itself";
  auto* mainRow = findNamed(*shell, "tamlo-move-root");
  ASSERT_NE(mainRow, nullptr);
  EXPECT_FALSE(mainRow->get_sensitive()) << "the main list holds it now";
  auto* into = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-move-Home"));
  ASSERT_NE(into, nullptr);
  into->clicked();
  ASSERT_TRUE(drainUntil([&] { return !home->children.empty(); }));
  EXPECT_EQ(home->children.front(), trip);
  EXPECT_EQ(std::count(root->children.begin(), root->children.end(), trip), 0);
}

// The hover line over the rows: a pointer moving over them marks the nearest
// boundary, and a click on the line's plus disc inserts an empty row there
// and starts naming it; leaving the rows takes the line away.
TEST_F(ListPageShell, HoverLineMarksTheNearestBoundaryAndItsDiscInsertsThere) {
  auto* rows = findNamed(*rootPage, "tamlo-list-rows");
  auto* line = findNamed(*rootPage, "tamlo-hover-line");
  auto* disc = findNamed(*rootPage, "tamlo-hover-disc");
  ASSERT_TRUE(rows && line && disc);
  ASSERT_TRUE(
      drainUntil([&] { return rootPage->boundRowCount() >= 2 && rows->get_allocated_height() > 200; }));
  const double rowHeight = rootPage->state().appearance().rowHeight;
  auto hover = [&](double x, double y) {
    int ox = 0, oy = 0;
    rows->get_window()->get_origin(ox, oy);
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(rows->get_window()->gobj()));
    e->motion.x = x;
    e->motion.y = y;
    e->motion.x_root = ox + x;
    e->motion.y_root = oy + y;
    e->motion.send_event = TRUE;
    gdk_event_set_device(e, testing::defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
    drain();
  };
  // The band's middle, in the rows' coordinates.
  auto lineY = [&] {
    int x = 0, y = 0;
    line->translate_coordinates(*rows, 0, line->get_allocated_height() / 2, x, y);
    return y;
  };

  hover(300, rowHeight * 0.4);
  ASSERT_TRUE(drainUntil([&] { return line->get_mapped() && disc->get_mapped(); }));
  EXPECT_TRUE(drainUntil([&] { return std::abs(lineY() - 14) <= 1; }))
      << lineY() << ": above row 0's middle, the band stays at the top";
  hover(300, rowHeight + 10);
  EXPECT_TRUE(drainUntil([&] { return std::abs(lineY() - rowHeight) <= 1; })) << lineY();
  EXPECT_EQ(disc->get_allocated_width(), 36) << "the disc column stays clear of the rows' content";
  hover(300, 2 * rowHeight + 30);
  EXPECT_TRUE(drainUntil([&] { return !line->get_mapped(); })) << "far below the last row: no line";

  hover(300, rowHeight + 10);
  ASSERT_TRUE(drainUntil([&] { return line->get_mapped(); }));
  const auto before = root->children.size();
  click(*disc);
  ASSERT_EQ(root->children.size(), before + 1);
  const auto inserted = rootPage->state().undone()[1];
  EXPECT_EQ(inserted->text, "") << "the new row stands at the boundary clicked";
  EXPECT_EQ(rootPage->state().renamingId(), inserted->id);
  EXPECT_EQ(rootPage->state().pendingInlineId(), inserted->id);
  EXPECT_FALSE(line->get_mapped()) << "the insert takes the line away";
}

// A sheet laid over the list takes the pointer from it: the insert line goes
// with it and does not stand under the sheet or after it.
TEST_F(ListPageShell, ASheetOverTheListTakesTheHoverLineAway) {
  auto* rows = findNamed(*rootPage, "tamlo-list-rows");
  auto* line = findNamed(*rootPage, "tamlo-hover-line");
  ASSERT_TRUE(rows && line);
  ASSERT_TRUE(
      drainUntil([&] { return rootPage->boundRowCount() >= 2 && rows->get_allocated_height() > 200; }));
  const double y = rootPage->state().appearance().rowHeight + 10;
  auto send = [&](GdkEventType type) {
    int ox = 0, oy = 0;
    rows->get_window()->get_origin(ox, oy);
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(rows->get_window()->gobj()));
      e->motion.x = 300;
      e->motion.y = y;
      e->motion.x_root = ox + 300;
      e->motion.y_root = oy + y;
      e->motion.send_event = TRUE;
    } else {
      // The pointer stays where it was: the sheet came up under it.
      e->crossing.window = GDK_WINDOW(g_object_ref(rows->get_window()->gobj()));
      e->crossing.x = 300;
      e->crossing.y = y;
      e->crossing.x_root = ox + 300;
      e->crossing.y_root = oy + y;
      e->crossing.mode = GDK_CROSSING_NORMAL;
      e->crossing.detail = GDK_NOTIFY_NONLINEAR;
      e->crossing.send_event = TRUE;
    }
    gdk_event_set_device(e, testing::defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
    drain();
  };
  send(GDK_MOTION_NOTIFY);
  ASSERT_TRUE(drainUntil([&] { return line->get_mapped(); }));
  click(*findNamed(*shell, "tamlo-row-Alpha"), 3);
  ASSERT_TRUE(shell->sheetOpen());
  send(GDK_LEAVE_NOTIFY);
  EXPECT_TRUE(drainUntil([&] { return !line->get_mapped(); }));
  escape();
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_FALSE(line->get_mapped());
}

// While the add row is open the edge strips do nothing, and their chevrons
// fade to say so.
TEST_F(ListPageShell, EdgeChevronsFadeWhileTheAddRowIsOpen) {
  auto* left = findNamed(*rootPage, "tamlo-list-edge-left");
  auto* right = findNamed(*rootPage, "tamlo-list-edge-right");
  ASSERT_TRUE(left && right);
  struct Step {
    guint key;
    bool open;
    double opacity;
  };
  for (const Step step : {Step{GDK_KEY_plus, true, 0.3}, Step{GDK_KEY_Escape, false, 1.0}}) {
    sendKey(step.key == GDK_KEY_plus ? static_cast<Gtk::Widget&>(*rootPage) : entry(), step.key);
    ASSERT_EQ(rootPage->state().addRowOpen(), step.open);
    for (auto* edge : {left, right}) EXPECT_NEAR(edge->get_opacity(), step.opacity, 0.01) << edge->get_name();
  }
}

// Opening the strip far down the list and committing it out of view glide
// there over several frames instead of jumping.
TEST_F(ListPageShell, StripOpensAndCommitsWithAnAnimatedScroll) {
  settings.setListsAtEnd(true);
  addTasks(40);
  auto adj = rootPage->verticalAdjustment();
  std::vector<double> seen;
  adj->signal_value_changed().connect([&] { seen.push_back(adj->get_value()); });
  // Every value a scroll passes through lies between where it started and
  // where it rests, rising.
  auto lastChange = std::chrono::steady_clock::now();
  adj->signal_value_changed().connect([&] { lastChange = std::chrono::steady_clock::now(); });
  auto glides = [&](double from, const std::function<void()>& start) {
    seen.clear();
    start();
    // At rest: nothing moved for a third of a second.
    EXPECT_TRUE(drainUntil([&] {
      return !seen.empty() && std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300);
    }));
    ASSERT_FALSE(seen.empty());
    const double to = seen.back();
    EXPECT_GT(to, from + 300);
    int between = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
      EXPECT_LE(seen[i], seen[i + 1]);
      if (seen[i] > from + 1 && seen[i] < to - 1) ++between;
    }
    // A jump sets the end at once; a glide passes through values on the way
    // (a dozen at 60 frames a second, fewer on a busy machine).
    EXPECT_GE(between, 1) << "glided through " << seen.size() << " values";
  };
  sendKey(*rootPage, GDK_KEY_plus);
  ASSERT_TRUE(drainUntil([&] { return strip().get_mapped(); }));
  adj->set_value(0);
  drain();
  // Tab moves the strip to the list slot below forty tasks.
  glides(0, [&] { sendKey(entry(), GDK_KEY_Tab); });
  EXPECT_TRUE(drainUntil([&] { return inWindow(strip()); }));
  entry().set_text("Lake");
  adj->set_value(0);
  drain();
  ASSERT_TRUE(entry().is_focus());
  glides(0, [&] { entry().activate(); });  // Return
  EXPECT_TRUE(std::any_of(root->children.begin(), root->children.end(),
                          [](const auto& c) { return c->text == "Lake" && c->isList; }));
  EXPECT_TRUE(drainUntil([&] { return shownNamed(*rootPage, "tamlo-row-Lake"); }));
}

// GTK hides a focused entry's placeholder, and these fields open focused:
// the hint shows over the empty field until a letter is typed.
TEST_F(ListPageShell, FieldsThatOpenFocusedShowTheirHintWhileEmpty) {
  struct Field {
    const char* name;
    const char* hint;
    std::function<void()> open;
  };
  const Field fields[] = {
      {"tamlo-list-search", "Search…", [&] { click(*findNamed(*rootPage, "tamlo-list-search-button")); }},
      {"tamlo-add-entry", "New entry…", [&] { sendKey(*rootPage, GDK_KEY_plus); }},
  };
  // An offscreen window is never active, so GTK never tells its focused field
  // that it has the keyboard: the test tells it, as an active window would.
  auto keyboard = [](Gtk::Widget& w, bool in) {
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
    e->focus_change.in = in;
    e->focus_change.send_event = TRUE;
    gtk_widget_send_focus_change(w.gobj(), e);
    gdk_event_free(e);
    drain();
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    f.open();
    auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*rootPage, f.name));
    auto* hint = dynamic_cast<Gtk::Label*>(findNamed(*rootPage, std::string(f.name) + "-hint"));
    ASSERT_TRUE(field && hint);
    ASSERT_TRUE(drainUntil([&] { return field->get_mapped() && field->get_allocated_width() > 1; }));
    ASSERT_TRUE(field->is_focus());
    keyboard(*field, true);
    ASSERT_TRUE(field->has_focus());
    ASSERT_TRUE(drainUntil([&] { return hint->get_mapped() && hint->get_allocated_width() > 1; }));
    EXPECT_EQ(hint->get_text(), f.hint);
    // Where the field's text goes, and drawn.
    int hx = 0, hy = 0;
    hint->translate_coordinates(*field, 0, 0, hx, hy);
    const auto area = field->get_text_area();
    EXPECT_NEAR(hx, area.get_x(), 1);
    EXPECT_GE(hy, 0);
    EXPECT_LE(hy + hint->get_allocated_height(), field->get_allocated_height());
    // It draws ink of its own.
    auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, hint->get_allocated_width(),
                                            hint->get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(hint->gobj()), Cairo::Context::create(shot)->cobj());
    int inked = 0;
    for (int y = 0; y < shot->get_height(); ++y)
      for (int x = 0; x < shot->get_width(); ++x)
        if (pixelAt(shot, x, y) >> 24) ++inked;
    EXPECT_GT(inked, 20) << "the hint is drawn";
    field->set_text("a");
    EXPECT_TRUE(drainUntil([&] { return !hint->get_mapped(); })) << "a letter takes the hint away";
    field->set_text("");
    EXPECT_TRUE(drainUntil([&] { return hint->get_mapped(); })) << "and it comes back when emptied";
    keyboard(*field, false);
    EXPECT_TRUE(drainUntil([&] { return !hint->get_mapped(); })) << "unfocused, GTK draws its own";
    rootPage->grab_focus();
    // Close it again for the next field.
    if (rootPage->state().searchOpen()) click(*findNamed(*rootPage, "tamlo-list-search-button"));
    drainUntil([&] { return !field->get_mapped(); });
  }
}

// A pane registered through the door fills its slot, hears when the axis
// heads for it and when it is in view; an overlay floats over the screen.
class RecordingPane : public SidePane {
 public:
  explicit RecordingPane(int page) : page_(page) { box_->set_name("tamlo-test-pane"); }
  int axisPage() const override { return page_; }
  std::string title() const override { return "Test pane"; }
  Gtk::Widget& widget() override { return *box_; }
  void setActive(bool active) override { events.push_back(active ? "active" : "inactive"); }
  void refresh() override { ++refreshes; }
  void prepareShow() override { events.push_back("prepare"); }
  std::vector<std::string> events;
  int refreshes = 0;

 private:
  int page_;
  Gtk::Box* box_ = Gtk::make_managed<Gtk::Box>();
};

TEST_F(ListPageShell, APaneRegisteredThroughTheDoorIsToldWhenItIsInView) {
  RecordingPane pane(PageAxis::kTimes);
  rootPage->addSidePane(pane);
  ASSERT_NE(findNamed(*rootPage, "tamlo-test-pane"), nullptr);
  EXPECT_EQ(findNamed(*rootPage, "tamlo-pane-times-back"), nullptr) << "the placeholder went";
  auto* badge = Gtk::make_managed<Gtk::Label>("badge");
  badge->set_name("tamlo-test-overlay");
  badge->set_halign(Gtk::ALIGN_END);
  badge->set_valign(Gtk::ALIGN_END);
  rootPage->addOverlay(*badge);
  EXPECT_TRUE(drainUntil([&] { return badge->get_mapped(); }));

  auto settleAt = [&](int page) {
    std::optional<int> settled;
    sigc::connection c = rootPage->signalAxisSettled().connect([&settled](int p) { settled = p; });
    rootPage->animateAxisTo(page);
    EXPECT_TRUE(drainUntil([&] { return settled == page; }));
    c.disconnect();
  };
  pane.events.clear();
  settleAt(PageAxis::kTimes);
  EXPECT_EQ(pane.events, (std::vector<std::string>{"prepare", "active"}));
  EXPECT_EQ(rootPage->revealOf(PageAxis::kTimes), 1);
  pane.events.clear();
  settleAt(PageAxis::kList);
  EXPECT_EQ(pane.events, (std::vector<std::string>{"inactive"}));
  EXPECT_EQ(rootPage->revealOf(PageAxis::kTimes), 0);
  EXPECT_GT(pane.refreshes, 0);
}

// The context menu and the move picker in the light, dark and accessible
// themes, for the eye.
TEST(ListPageThemes, ContextMenuAndMovePickerInEveryTheme) {
  if (!initGtk()) GTEST_SKIP() << "no display";
  ui::setTextsLocale("en");
  auto& world = testing::themeWorld();
  world.teams.setTeams({models::Team{.id = "t1", .name = "Makers"}}, {{"t1", models::TeamRole::member}});
  platform::FakeClock clock;
  Gtk::OffscreenWindow window;
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  window.set_size_request(800, 600);
  window.add(*shell);
  window.show_all();
  auto root = makeEmptyRoot();
  for (const char* title : {"Almonds", "Bread", "Salt"})
    root->children.push_back(TodoNode::make(TodoNode::newId(), title, false));
  auto trip = TodoNode::make(TodoNode::newId(), "Trip", true);
  trip->children.push_back(TodoNode::make(TodoNode::newId(), "Maps", true));
  root->children.push_back(trip);
  root->children.front()->applyOwner(std::string("t1"));
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  auto* page = Gtk::make_managed<TodoListPage>(
      options,
      testing::withFeatureEntries(ListDependencies{world.settings, world.teams, clock, world.state, {}}));
  shell->navigator().push(page);
  // Shot once the page has slid in.
  ASSERT_TRUE(drainUntil([&] { return page->get_mapped() && !shell->navigator().get_transition_running(); }));
  const auto modes = {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible};

  click(*findNamed(*shell, "tamlo-row-Almonds"), 3);
  ASSERT_TRUE(shell->sheetOpen());
  // The entries read in the text colour of the theme, not the accent of a
  // flat button; the owner entry's second line stays faint.
  for (const auto mode : modes) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    world.settings.setThemeMode(mode);
    const auto& palette = theme::AppPalette::forSetting(mode, false);
    auto inkOf = [](Gtk::Widget* w) {
      const auto c = w->get_style_context()->get_color(w->get_state_flags());
      return theme::Argb(std::lround(c.get_alpha() * 255)) << 24 |
             theme::Argb(std::lround(c.get_red() * 255)) << 16 |
             theme::Argb(std::lround(c.get_green() * 255)) << 8 |
             theme::Argb(std::lround(c.get_blue() * 255));
    };
    for (const char* name : {"tamlo-context-done", "tamlo-context-move", "tamlo-context-delete"}) {
      auto* entry = findNamed(*shell, name);
      ASSERT_NE(entry, nullptr) << name;
      auto* label = firstLabel(*entry);
      EXPECT_TRUE(drainUntil([&] { return inkOf(label) == palette.textStrong(); }))
          << name << std::hex << " " << inkOf(label) << " for " << palette.textStrong();
    }
    auto* ownerLine = findNamed(*shell, "tamlo-context-owner-line");
    ASSERT_NE(ownerLine, nullptr);
    EXPECT_TRUE(drainUntil([&] { return inkOf(ownerLine) == palette.textFaint(); }));
  }
  testing::themeScreenshots(window, "list-context-menu", modes);
  dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-context-move"))->clicked();
  ASSERT_TRUE(drainUntil([&] { return findNamed(*shell, "tamlo-move-picker") != nullptr; }));
  testing::themeScreenshots(window, "list-move-picker", modes);
  world.teams.setTeams({}, {});
}

}  // namespace
}  // namespace tamlo
