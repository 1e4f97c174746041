// The headless handler of a push message, per message kind, over fake ports
// and a notification service that records what it was asked.
#include "notifications/push_handler.h"

#include "notifications/push_service.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using platform::Task;
using testing::runSync;

// Records each request as a string instead of showing anything: rescheduled roots, timer ids with
// "none" for a null entry, and shown texts as "title | body | taskId" or "title | body".
class RecordingNotifications : public NotificationService {
 public:
  Task<void> init() override { co_return; }
  bool initialized() const override { return true; }
  Task<void> rescheduleAll(TodoNodePtr root) override {
    rescheduled.push_back(root);
    co_return;
  }
  void syncTimer(const models::TimeEntry* entry) override { timers.push_back(entry ? entry->id : "none"); }
  void listenForTimerActions() override {}
  Task<void> showMailArrived(std::string body, std::string taskId, std::string title) override {
    // With showFails set, showMailArrived throws "no server", and the handler is expected to log
    // it.
    if (showFails) throw std::runtime_error("no server");
    shown.push_back(title + " | " + body + " | " + taskId);
    co_return;
  }
  Task<void> showTeamInvitation(std::string body, std::string title) override {
    shown.push_back(title + " | " + body);
    co_return;
  }
  std::vector<TodoNodePtr> rescheduled;
  std::vector<std::string> timers;
  std::vector<std::string> shown;
  bool showFails = false;
};

class PushHandlerTest : public ::testing::Test {
 protected:
  // Every port reads or records a fixture field. A test sets session, running, mail, roles,
  // stored, pulled or delta before handle and checks calls and written afterwards.
  PushHandlerTest() {
    // initBackend always throws; the expectations below only hold if the handler carries on past
    // this failure.
    ports.initBackend = []() -> Task<void> { throw std::runtime_error("offline"); };
    ports.loadSettings = [] {};
    ports.sessionUserId = [this] { return session; };
    ports.deviceId = []() -> Task<std::string> { co_return "dev1"; };
    ports.languageCode = [] { return std::string("en"); };
    ports.pullTimeEntries = [this](std::string) -> Task<void> {
      calls.push_back("pullTimeEntries");
      co_return;
    };
    ports.fetchRunningEntry = [this](std::string) -> Task<std::optional<models::TimeEntry>> {
      co_return running;
    };
    ports.refreshBadges = [this]() -> Task<void> {
      calls.push_back("refreshBadges");
      co_return;
    };
    ports.newestUnreadMail = [this]() -> Task<std::optional<NewestMail>> { co_return mail; };
    ports.refreshTeams = [this]() -> Task<void> {
      calls.push_back("refreshTeams");
      co_return;
    };
    ports.pendingInvitationRoles = [this] { return roles; };
    // The user argument is ignored; whatever tree is in stored is returned.
    ports.readStoredTree = [this](const std::string&) { return stored; };
    // Records "user:rootId" for each tree written.
    ports.storeTree = [this](const std::string& user, const TodoNode& root) {
      written.push_back(user + ":" + root.id);
    };
    ports.fullPull = [this](std::string, std::string) -> Task<TodoNodePtr> {
      calls.push_back("fullPull");
      co_return pulled;
    };
    ports.deltaPull = [this](TodoNodePtr, std::string, std::string) -> Task<TreeDelta> {
      calls.push_back("deltaPull");
      co_return delta;
    };
  }
  // Builds a new handler for each message, so only fixture state carries over from one message to
  // the next.
  void handle(PushData data) {
    PushHandler handler(notifications, ports);
    runSync(handler.backgroundHandler(std::move(data)));
  }

  RecordingNotifications notifications;
  PushHandlerPorts ports;
  std::optional<std::string> session = std::string("u1");
  std::optional<models::TimeEntry> running;
  std::optional<NewestMail> mail;
  std::vector<std::string> roles;
  TodoNodePtr stored, pulled;
  TreeDelta delta;
  std::vector<std::string> calls, written;
};

TEST_F(PushHandlerTest, ATreeMessageWritesOnlyWhatChangedAndPlansItsReminders) {
  struct Case {
    const char* name;
    bool hasStored;
    TreeDelta delta;
    bool fullPullGivesTree;
    std::vector<std::string> calls;
    std::vector<std::string> written;
  };
  // Only the last case sets the delta's first field, which its name calls asking for a full pull;
  // that pull returns nothing, and the stored tree is written.
  const std::vector<Case> cases = {
      {"nothing stored: full pull", false, {}, true, {"fullPull"}, {"u1:pulled"}},
      {"nothing stored, nothing pulled", false, {}, false, {"fullPull"}, {}},
      {"delta applied rows", true, {false, 2}, true, {"deltaPull"}, {"u1:stored"}},
      {"delta applied nothing", true, {false, 0}, true, {"deltaPull"}, {}},
      {"full pull asked, none given", true, {true, 0}, false, {"deltaPull", "fullPull"}, {"u1:stored"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    written.clear();
    notifications.rescheduled.clear();
    stored = c.hasStored ? TodoNode::make("stored", "", false) : nullptr;
    pulled = c.fullPullGivesTree ? TodoNode::make("pulled", "", false) : nullptr;
    delta = c.delta;
    handle({});  // no kind: the tree
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    // Reminders are planned once for each tree written, and not at all when nothing is written.
    EXPECT_EQ(notifications.rescheduled.size(), c.written.size()) << c.name;
  }
}

TEST_F(PushHandlerTest, TimeEntryMessageFollowsTheOtherDevicesTimer) {
  // With no running entry, the timer is synced with null, which is recorded as "none".
  handle({{"kind", "time_entries_change"}});
  running = models::TimeEntry{.id = "E1"};
  handle({{"kind", "time_entries_change"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"pullTimeEntries", "pullTimeEntries"}));
  EXPECT_EQ(notifications.timers, (std::vector<std::string>{"none", "E1"})) << "a stopped timer is removed";
}

TEST_F(PushHandlerTest, MailAndInvitationMessagesAnnounceTheNewestOne) {
  handle({{"kind", "mails_change"}});
  EXPECT_TRUE(notifications.shown.empty()) << "no unread mail: nothing shown";
  // An empty subject is shown as "(no subject)", and the sender is joined to it with ": ".
  mail = NewestMail{"T1", "Ana <ana@example.org>", ""};
  handle({{"kind", "mails_change"}});
  // Roles admin and member produce "You were invited as Administrator."
  roles = {"admin", "member"};
  handle({{"kind", "team_invitation"}});
  // Badges are refreshed for each mail message, including the one with no unread mail.
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshBadges", "refreshBadges", "refreshTeams"}));
  EXPECT_EQ(notifications.shown,
            (std::vector<std::string>{"New email | Ana <ana@example.org>: (no subject) | T1",
                                      "Team invitation | You were invited as Administrator."}));

  notifications.showFails = true;
  log::Capture log;
  // The thrown message is logged with the "[Push]" prefix, and handle returns normally.
  handle({{"kind", "mails_change"}});
  EXPECT_TRUE(log.contains("[Push] mail notification failed: no server"));
}

TEST_F(PushHandlerTest, WithoutASessionNothingChanges) {
  // With no session, the handler stops before any port that records a call.
  session.reset();
  log::Capture log;
  handle({{"kind", "team_invitation"}});
  EXPECT_TRUE(log.contains("[Push] headless sync: no session, skipping"));
  EXPECT_TRUE(calls.empty());
}

TEST(PushServiceTest, ThisDesktopHasNoPushConfiguration) {
  // Only currentPushOptions is expected to throw; the inactive service's three calls are simply
  // run to completion.
  EXPECT_THROW(currentPushOptions(), UnsupportedPlatformError);
  InactivePushService push;
  runSync(push.initFirebase());
  runSync(push.registerToken("u1", "dev1"));
  runSync(push.unregisterToken());
}

}  // namespace
}  // namespace tamlo
