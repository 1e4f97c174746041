// The list screen's mail entries in process: a list's own address in its
// header and a row's copy and send entries are offered only with mail, a
// profile and an unshared list, and each reaches the mail port with its node.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "mail/mail_attach_gtk.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/list_test_ports.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "theme/theme_state.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"

namespace tamlo {
namespace {

using testing::drain;
using testing::findNamed;

// A right click on w, delivered as the main loop would.
void rightClick(Gtk::Widget& w) {
  for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // A press then a release, each passed to gtk_main_do_event, so the widget's handlers and the
    // shell's gestures see a whole click; the drain afterwards lets the sheet that the click opens
    // come up.
    e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
    auto a = w.get_allocation();
    // A windowless widget's allocation is measured in its parent's window, so its middle is offset
    // by x and y; for a widget with its own window the next line uses half the size alone. For
    // example, x 10 and width 200 give 110 here but 100 there.
    e->button.x = a.get_x() + a.get_width() / 2.0;
    e->button.y = a.get_y() + a.get_height() / 2.0;
    if (w.get_has_window()) e->button.x = a.get_width() / 2.0, e->button.y = a.get_height() / 2.0;
    // Button 3 is the secondary button, the one that opens a row's context sheet.
    e->button.button = 3;
    e->button.send_event = TRUE;
    // The event carries the default seat's pointer, as a real mouse event carries a device.
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  drain();
}

class ListMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display no widget can be made, so the test is skipped rather than failed.
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = Gtk::make_managed<widgets::AppShell>(clock);
    window->set_size_request(900, 600);
    window->add(*shell);
    window->show_all();
    // Root holds only Trip, and Trip holds Tickets, so Trip's own page shows Tickets as a row.
    root = makeEmptyRoot();
    trip = TodoNode::make(TodoNode::newId(), "Trip", true);
    tickets = TodoNode::make(TodoNode::newId(), "Tickets", false);
    trip->children.push_back(tickets);
    root->children = {trip};
  }
  void TearDown() override {
    window.reset();
    drain();
  }

  // With withMail set, each mail port callback appends "show:", "copy:" or "compose:" plus the
  // node's text to calls. Tests then read which port ran, and with which node, from that one
  // vector.
  TodoListPage* make(bool withMail) {
    TodoListPage::Options options;
    options.node = root;
    options.isRoot = true;
    options.onOpenDetail = [](DetailRequest) {};
    if (withMail) {
      options.ports.mail.showAddress = [this](TodoNodePtr n) { calls.push_back("show:" + n->text); };
      options.ports.mail.copyAddress = [this](TodoNodePtr n) { calls.push_back("copy:" + n->text); };
      options.ports.mail.compose = [this](TodoNodePtr n) { calls.push_back("compose:" + n->text); };
    }
    ListDependencies deps{settings, teams, clock, themeState, {}};
    // The menus' mail entries come from mail's own attach, as in the app.
    auto entries = std::make_shared<ContextEntries>();
    // These entry callbacks record the same strings as the port callbacks, so calls reads the same
    // whichever path an entry takes.
    mail::addMailEntries(
        *entries, [this](TodoNodePtr n) { calls.push_back("copy:" + n->text); },
        [this](TodoNodePtr n) { calls.push_back("compose:" + n->text); });
    deps.contextEntries = entries;
    auto* page = Gtk::make_managed<TodoListPage>(options, deps);
    shell->navigator().push(page);
    drain();
    return page;
  }
  // signedIn and profileLoaded are set together, because the mail entries need a profile.
  // sharedByMe marks Trip as shared by the user, and refresh rebuilds the rows from the changed
  // session.
  void signIn(TodoListPage& page, bool sharedByMe = false) {
    test::changeSession(page.state(), [&](ListSession& x) {
      x.signedIn = x.profileLoaded = true;
      if (sharedByMe) x.sharedByMeIds = {trip->id};
    });
    page.refresh();
    drain();
  }
  // The sub-list's page, pushed from page, once it is on top.
  TodoListPage* openTrip(TodoListPage& page) {
    page.pushList(trip);
    drain();
    // sub is null when the top page is not a list page. Otherwise the wait, of up to 3000 ms, lets
    // the slide end so the sub-page's rows stand where a click finds them.
    auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().top());
    if (sub) testing::spinUntil([&] { return !shell->navigator().get_transition_running(); }, 3000);
    return sub;
  }
  // The names of the sheet's mail entries for the row titled title.
  std::vector<std::string> mailEntries(const std::string& title) {
    auto* row = findNamed(*shell, "tamlo-row-" + title);
    // A missing row yields a non-empty result, so the empty() checks fail instead of passing for
    // nothing.
    if (!row) return {"no row"};
    rightClick(*row);
    std::vector<std::string> names;
    // Both names are checked in a fixed order, so the result always lists copy before send.
    for (const char* name : {"tamlo-context-copy-mail", "tamlo-context-send-mail"})
      if (findNamed(*shell, name)) names.push_back(name);
    return names;
  }
  void choose(const std::string& entry) {
    dynamic_cast<Gtk::Button*>(findNamed(*shell, entry))->clicked();
    // The wait, of up to 3000 ms, lets the sheet close before the next right click opens a fresh
    // one.
    testing::spinUntil([&] { return !shell->sheetOpen(); }, 3000);
    drain();
  }

  // Members are built in declaration order: teams before settings, and settings before themeState,
  // since each is built from the one before it.
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  theme::ThemeState themeState{settings};
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
  TodoNodePtr root, trip, tickets;
  std::vector<std::string> calls;
};

TEST_F(ListMailTest, RowsOfferCopyForListsAndTasksAndSendForTasksOnly) {
  auto* page = make(true);
  signIn(*page);
  EXPECT_EQ(mailEntries("Trip"), std::vector<std::string>{"tamlo-context-copy-mail"});
  // Choosing the entry closes Trip's sheet before Trip's page is pushed.
  choose("tamlo-context-copy-mail");
  auto* sub = openTrip(*page);
  ASSERT_TRUE(sub);
  EXPECT_EQ(mailEntries("Tickets"),
            (std::vector<std::string>{"tamlo-context-copy-mail", "tamlo-context-send-mail"}));
  choose("tamlo-context-send-mail");
  EXPECT_EQ(calls, (std::vector<std::string>{"copy:Trip", "compose:Tickets"}));
}

TEST_F(ListMailTest, NothingIsOfferedWithoutMailAProfileOrOnASharedList) {
  auto* bare = make(false);
  signIn(*bare);
  EXPECT_TRUE(mailEntries("Trip").empty()) << "an app without mail";
  // The sheet is closed and the bare page popped, so the next page made is the one on top.
  shell->closeSheet();
  shell->navigator().pop();
  drain();

  auto* signedOut = make(true);
  // This page was never signed in, so it lacks the profile the entries need.
  EXPECT_TRUE(mailEntries("Trip").empty()) << "signed out";
  shell->closeSheet();
  // Here Trip is marked shared by the user, so its page must offer neither row entries nor the
  // header address.
  signIn(*signedOut, true);
  auto* sub = openTrip(*signedOut);
  ASSERT_TRUE(sub);
  EXPECT_TRUE(mailEntries("Tickets").empty()) << "a list the user shares";
  EXPECT_FALSE(findNamed(*sub, "tamlo-list-mail-address"));
  // No port ran, so nothing was recorded.
  EXPECT_TRUE(calls.empty());
}

TEST_F(ListMailTest, AnUnsharedSubListShowsItsOwnAddressFromTheHeader) {
  auto* page = make(true);
  signIn(*page);
  EXPECT_FALSE(findNamed(*page, "tamlo-list-mail-address")) << "never on the root";
  auto* sub = openTrip(*page);
  ASSERT_TRUE(sub);
  auto* action = findNamed(*sub, "tamlo-list-mail-address");
  ASSERT_TRUE(action);
  // The header's buttons act on release, as a tap ends.
  GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
  e->button.window = GDK_WINDOW(g_object_ref(action->get_window()->gobj()));
  e->button.button = 1;
  e->button.x = 4;
  e->button.y = 4;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  // The release goes straight to the action with gtk_widget_event, at 4,4 in its window's
  // coordinates, a point inside it.
  gtk_widget_event(action->gobj(), e);
  gdk_event_free(e);
  drain();
  EXPECT_EQ(calls, std::vector<std::string>{"show:Trip"});
}

}  // namespace
}  // namespace tamlo
