// The detail page's mail section in process: when it is there at all, what
// its heading and rows say, and that only an action answering true reads
// the task's mails again.
#include <gtest/gtest.h>

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "detail/detail_page.h"
#include "detail/mail_section_gtk.h"
#include "l10n/app_texts.h"
#include "platform/preference_store.h"
#include "support/gtk_ready.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/widget_tree.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"

namespace tamlo::detail {
namespace {

// A change notifier that holds an empty root; open() appends each task to it.
class TreeSource : public ChangeNotifier {
 public:
  TodoNodePtr root = makeEmptyRoot();
};

// Builds a mail of task "t" from Anna, with times in milliseconds. readAt is set only for a read
// mail, and that field is what the unread count goes by.
models::TaskMail mail(std::string id, std::string direction, std::string subject, bool read) {
  models::TaskMail m;
  m.id = std::move(id);
  m.taskId = "t";
  m.direction = std::move(direction);
  m.fromAddress = "anna@example.org";
  m.fromName = "Anna";
  m.subject = std::move(subject);
  m.sentAt = 1'700'000'000'000;
  if (read) m.readAt = 1'700'000'100'000;
  return m;
}

// A mouse button let go over a row, as a click ends.
void release(Gtk::Widget& row, guint button) {
  GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
  e->button.window = GDK_WINDOW(g_object_ref(row.get_window()->gobj()));
  e->button.button = button;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(row.gobj(), e);
  gdk_event_free(e);
  testing::drainMainContext();
}

class DetailMailSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    // English texts, so the heading and row texts can be compared with literals.
    ui::setTextsLocale("en");
    // Team "obs" carries the observer role for the observer case.
    teams.setTeams({models::Team{.id = "obs"}}, {{"obs", models::TeamRole::observer}});
    window = std::make_unique<Gtk::Window>();
    shell = &testing::showShell(*window, clock, {800, 600}, "list");
  }
  // The window, and with it the shell and every pushed page, goes before the rest of the fixture.
  void TearDown() override { window.reset(); }

  // The port answers with mails and records what reached it; each action
  // answers `answer`.
  DetailMailPort port() {
    DetailMailPort p;
    p.fetch = [this](std::string taskId) -> platform::Task<std::vector<models::TaskMail>> {
      fetched.push_back(taskId);
      co_return mails;
    };
    auto action = [this](const char* name) {
      return [this, name](models::TaskMail m) -> platform::Task<bool> {
        calls.push_back(std::string(name) + ":" + m.id);
        co_return answer;
      };
    };
    p.open = action("open");
    p.menu = action("menu");
    p.toggleRead = action("read");
    p.remove = action("remove");
    p.compose = [this](std::string subject, std::string taskId) -> platform::Task<bool> {
      calls.push_back("compose:" + subject + ":" + taskId);
      co_return answer;
    };
    // Read when the page is built, so each case sets profile before open.
    p.profileLoaded = [this] { return profile; };
    return p;
  }

  // The task goes into the tree root so the page can find it there. The mail port is given only
  // when withPort is true. The final drain lets the section's first fetch run.
  DetailPage* open(TodoNodePtr task, DetailOptions o, bool withPort = true) {
    tree.root->children.push_back(task);
    o.node = std::move(task);
    DetailDependencies deps{teams,   clock, [] { return std::optional(NoteUser{"me", "me@example.org"}); },
                            avatars, tree,  [this] { return tree.root; },
                            {}};
    if (withPort) deps.mail = port();
    auto* page = Gtk::make_managed<DetailPage>(std::move(o), std::move(deps));
    shell->navigator().push(page);
    testing::drainMainContext();
    return page;
  }
  // Null when the page built no mail section; the tests treat that as "not shown".
  MailSection* section(DetailPage& page) { return testing::findFirst<MailSection>(page); }
  // Returns "" when the named widget is missing or is not a label.
  std::string text(Gtk::Widget& w, const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(testing::findNamed(w, name));
    return label ? std::string(label->get_text()) : "";
  }

  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  platform::FakeClock clock;
  NoAvatarSource avatars;
  TreeSource tree;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  std::vector<models::TaskMail> mails;
  std::vector<std::string> fetched, calls;
  bool answer = true;
  bool profile = true;
};

TEST_F(DetailMailSectionTest, OnlyAnEditableOwnTaskInMultiNoteModeWithAProfileHasIt) {
  struct Case {
    const char* what;
    bool multi, profile, foreign, observer, port, shown;
  };
  // Each case differs from "own task" in one condition, and only the first case shows the section.
  for (const auto& c : {Case{"own task", true, true, false, false, true, true},
                        Case{"single-note mode", false, true, false, false, true, false},
                        Case{"signed out", true, false, false, false, true, false},
                        Case{"a list shared by another owner", true, true, true, false, true, false},
                        Case{"an observer's team task", true, true, false, true, true, false},
                        Case{"an app without mail", true, true, false, false, false, false}}) {
    profile = c.profile;
    fetched.clear();
    // Each case gets its own id, since the tasks of earlier cases stay in the tree root.
    auto task = TodoNode::make(std::string("t-") + c.what, "Task", false);
    if (c.observer) task->ownerTeamId = "obs";
    DetailOptions o;
    o.multiNotes = c.multi;
    o.isForeignShared = c.foreign;
    auto* page = open(task, o, c.port);
    EXPECT_EQ(section(*page) != nullptr, c.shown) << c.what;
    // Absent, it reads nothing either.
    EXPECT_EQ(fetched.size(), c.shown ? 1u : 0u) << c.what;
    // Pops the page and drains, so the next case starts from the list page alone.
    shell->navigator().pop();
    testing::drainMainContext();
  }
}

TEST_F(DetailMailSectionTest, TheHeadingCountsUnreadMailsAndRowsNameTheOtherParty) {
  auto& t = ui::texts();
  auto noSubject = mail("m2", "in", "", false);
  auto toNobody = mail("m4", "out", "Sent", true);
  toNobody.toAddresses.clear();
  // m1, m2 and m5 are unread incoming mails, which gives a count of 3; m3 was read; m4 is an
  // outgoing mail with no recipients.
  mails = {mail("m1", "in", "Offer", false), noSubject, mail("m3", "in", "Old", true), toNobody,
           mail("m5", "in", "Later", false)};
  mails[0].hasAttachments = true;
  DetailOptions o;
  o.multiNotes = true;
  auto* page = open(TodoNode::make("t", "Task", false), o);
  auto* s = section(*page);
  ASSERT_TRUE(s);
  EXPECT_EQ(text(*s, "tamlo-mail-unread-count"), t.mailUnreadCount(3));
  // The second check pins the English wording itself, not only agreement with the texts helper.
  EXPECT_EQ(text(*s, "tamlo-mail-unread-count"), "3 unread");
  auto* m2 = testing::findNamed(*s, "tamlo-mail-row-m2");
  ASSERT_TRUE(m2);
  // An unread mail with an empty subject shows the placeholder in the unread subject label.
  EXPECT_EQ(text(*m2, "tamlo-mail-row-subject-unread"), "(no subject)");
  auto* m3 = testing::findNamed(*s, "tamlo-mail-row-m3");
  ASSERT_TRUE(m3);
  // The subject is wrapped in the isolate marks U+2068 and U+2069.
  EXPECT_EQ(text(*m3, "tamlo-mail-row-subject"), "\u2068Old\u2069") << "a read mail is not set in bold";
  EXPECT_FALSE(testing::findNamed(*m3, "tamlo-mail-row-subject-unread"));

  const MailRowView out = mailRowView(t, toNobody);
  EXPECT_EQ(out.icon, MailRowIcon::out);
  // With its recipients cleared, an outgoing row names nobody after "to ".
  EXPECT_EQ(out.party, "to ");
  const MailRowView in = mailRowView(t, mails[0]);
  EXPECT_EQ(in.icon, MailRowIcon::unreadIn);
  EXPECT_EQ(in.party, "\u2068Anna\u2069") << "the sender's name is drawn isolated";
  EXPECT_TRUE(in.attachments);
  EXPECT_EQ(mailRowView(t, mails[2]).icon, MailRowIcon::readIn);

  // All read after a reload: the count goes.
  for (auto& m : mails) m.readAt = 1;
  // load fetches again, so fetched grows; with no unread mails the count label is removed.
  platform::spawn(s->state().load());
  testing::drainMainContext();
  EXPECT_FALSE(testing::findNamed(*s, "tamlo-mail-unread-count"));
}

TEST_F(DetailMailSectionTest, OnlyAnActionAnsweringTrueReadsTheMailsAgain) {
  mails = {mail("m1", "in", "Offer", false)};
  DetailOptions o;
  o.multiNotes = true;
  auto* page = open(TodoNode::make("t", "Report", false), o);
  auto* s = section(*page);
  ASSERT_TRUE(s);
  ASSERT_EQ(fetched.size(), 1u);
  auto* row = testing::findNamed(*s, "tamlo-mail-row-m1");
  ASSERT_TRUE(row);

  // A left-button release opens the mail. The open action answers true, so the mails are fetched a
  // second time.
  release(*row, 1);
  EXPECT_EQ(calls.back(), "open:m1");
  EXPECT_EQ(fetched.size(), 2u) << "the view answered true";

  // From here on every action answers false.
  answer = false;
  // The row is looked up again after the reload, not taken from the old pointer.
  row = testing::findNamed(*s, "tamlo-mail-row-m1");
  // A right-button release goes to the menu action.
  release(*row, 3);
  EXPECT_EQ(calls.back(), "menu:m1");
  testing::clickNamed(*s, "tamlo-mail-compose");
  // compose receives the task's title and id.
  EXPECT_EQ(calls.back(), "compose:Report:t");
  EXPECT_EQ(fetched.size(), 2u) << "closed without sending: no reload";

  // An action that ends after the page closed reads nothing and breaks nothing.
  platform::Completion<bool> late;
  DetailMailPort slow = port();
  slow.toggleRead = [&late](models::TaskMail) -> platform::Task<bool> { co_return co_await late; };
  // This state is built directly, with a port whose toggleRead waits on late. The state is
  // destroyed before late resolves, and the count staying at 2 shows that no reload follows.
  auto state = std::make_unique<MailSectionState>(slow, "t", "Report");
  platform::spawn(state->toggleRead(mails[0]));
  state.reset();
  late.resolve(true);
  testing::drainMainContext();
  EXPECT_EQ(fetched.size(), 2u);
}

// Rightwards marks read, leftwards deletes; only a true answer reloads, and
// neither the swipe nor its release opens the mail.
TEST_F(DetailMailSectionTest, SwipesToggleTheReadMarkOrDeleteAndReloadOnlyOnSuccess) {
  mails = {mail("m1", "in", "Offer", false)};
  DetailOptions o;
  o.multiNotes = true;
  auto* page = open(TodoNode::make("t", "Report", false), o);
  auto* s = section(*page);
  ASSERT_TRUE(s);
  // The row is looked up again for each swipe. The ASSERT inside the lambda returns only from the
  // lambda, not from the test.
  auto swipe = [&](double dx) {
    auto* row = testing::findNamed(*s, "tamlo-mail-row-m1");
    ASSERT_TRUE(row && row->get_window());
    testing::swipeAcross(*row, dx);
    testing::drainMainContext();
  };
  // A swipe of 200 to the right marks the mail read; the answer is true, so the mails are fetched
  // again.
  swipe(200);
  EXPECT_EQ(calls, std::vector<std::string>{"read:m1"});
  EXPECT_EQ(fetched.size(), 2u);
  answer = false;  // the delete question cancelled
  // A swipe of 200 to the left asks to remove; with the answer false there is no reload and the
  // row stays.
  swipe(-200);
  EXPECT_EQ(calls.back(), "remove:m1");
  EXPECT_EQ(fetched.size(), 2u);
  EXPECT_TRUE(testing::findNamed(*s, "tamlo-mail-row-m1")) << "the row stays";
  // A 40-pixel swipe triggers no action, so calls still holds two entries.
  swipe(40);  // too short: nothing
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace tamlo::detail
