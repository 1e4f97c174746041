// The headless push handler over the app's own services against the running
// stand-in: a timer stopped on another device, a mail that arrived at a
// task, a team invitation, a tree changed elsewhere, and no session.
#include "notifications/push_handler.h"

#include <gtest/gtest.h>

#include "mail/mail_service.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/log.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "teams/team_service.h"
#include "times/time_tracking_service.h"
#include "tree/todo_node.h"

namespace tamlo::server::testing {
namespace {

using platform::Task;
using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

// Records what the push handler asks for instead of showing anything. rescheduleAll keeps the root
// it was given, syncTimer records the entry's task name or "none" for null, and shown holds "title
// | body | taskId" for mails and "title | body" for invitations.
class RecordingNotifications : public NotificationService {
 public:
  Task<void> init() override { co_return; }
  bool initialized() const override { return true; }
  Task<void> rescheduleAll(TodoNodePtr root) override {
    planned.push_back(root);
    co_return;
  }
  void syncTimer(const models::TimeEntry* entry) override {
    timers.push_back(entry ? entry->taskName : "none");
  }
  void listenForTimerActions() override {}
  Task<void> showMailArrived(std::string body, std::string taskId, std::string title) override {
    shown.push_back(title + " | " + body + " | " + taskId);
    co_return;
  }
  Task<void> showTeamInvitation(std::string body, std::string title) override {
    shown.push_back(title + " | " + body);
    co_return;
  }
  std::vector<TodoNodePtr> planned;
  std::vector<std::string> timers, shown;
};

// One worker's own services for the user, as a background worker builds them.
struct Worker {
  // Every client talks to the backend directly with the user's token; the team service is
  // connected to a REST team backend over those same clients.
  explicit Worker(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}),
        storage(BackendEndpoint{backendUrl(), anonKey()}),
        functions(BackendEndpoint{backendUrl(), anonKey()}),
        sync(user),
        userId(user.id) {
    for (auto* c : {&rest}) c->setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
    teams.connect(makeRestTeamBackend(rest, functions, storage));
  }
  // Wires each port the PushHandler calls to this worker's services; ports without a test purpose
  // are no-ops.
  PushHandlerPorts ports() {
    PushHandlerPorts p;
    p.initBackend = []() -> Task<void> { co_return; };
    p.loadSettings = [] {};
    // Reads session on every call, so resetting the field makes the handler see no signed-in user.
    p.sessionUserId = [this] { return session; };
    p.deviceId = [this] { return sync.devices.getDeviceId(); };
    p.languageCode = [] { return std::string("en"); };
    p.pullTimeEntries = [this](std::string u) -> Task<void> { co_await timer.pullDelta(u); };
    p.fetchRunningEntry = [this](std::string u) { return timer.fetchRunningEntry(u); };
    p.refreshBadges = []() -> Task<void> { co_return; };
    // Maps the first mail from newestUnread to a NewestMail holding its task id, display address
    // and subject; an empty list yields nullopt.
    p.newestUnreadMail = [this]() -> Task<std::optional<NewestMail>> {
      const auto mails = co_await mail.newestUnread();
      if (mails.empty()) co_return std::nullopt;
      co_return NewestMail{mails.front().taskId, mails.front().displayAddress(), mails.front().subject};
    };
    p.refreshTeams = [this] { return teams.refresh(); };
    p.pendingInvitationRoles = [this] {
      std::vector<std::string> roles;
      // Admin invitations map to "admin" and every other role to "member".
      for (const auto& m : teams.pendingInvitations())
        roles.push_back(m.role == models::TeamRole::admin ? "admin" : "member");
      return roles;
    };
    // Always returns the stored field, which stays null, so the handler finds no stored tree.
    p.readStoredTree = [this](const std::string&) { return stored; };
    // Only counts writes; the tree itself is dropped.
    p.storeTree = [this](const std::string&, const TodoNode& root) {
      ++writes;
      (void)root;
    };
    p.fullPull = [this](std::string, std::string u) { return sync.sync.pullAndReconstruct(u); };
    p.deltaPull = [this](TodoNodePtr root, std::string, std::string u) -> Task<TreeDelta> {
      const DeltaPullResult r = co_await sync.sync.pullDelta(root, u);
      co_return TreeDelta{r.needsFullPull, r.todosApplied + r.trashApplied + r.notesApplied};
    };
    return p;
  }

  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  tamlo::testing::SyncDevice sync;
  std::string userId;
  // userId is declared before this field, so it is already set when session copies it.
  std::optional<std::string> session = userId;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // Unlike the mail tests, this worker uses the real system clock.
  platform::SystemClock clock;
  std::unique_ptr<TimeEntryBackend> timeRows = makeRestTimeEntryBackend(rest, [] { return std::string(); });
  std::unique_ptr<times::TimerWriteStore> timerWrites = times::makePreferenceTimerWriteStore(*prefs);
  times::TimeTrackingService timer{*timeRows, clock, *prefs, *timerWrites};
  mail::RestMailBackend mailRows{rest, storage, functions};
  mail::MailService mail{mailRows, *prefs, clock, [this] { return std::optional<std::string>(userId); }};
  // Both identity callbacks read session, so they follow the same reset as sessionUserId.
  BackendTeamService teams{prefs, clock,
                           TeamIdentity{[this] { return session; }, [this] { return session; }}};
  TodoNodePtr stored;
  int writes = 0;
  RecordingNotifications notifications;
};

class PushHandlerServerTest : public ::testing::Test {
 protected:
  // Creates a user and a task named 'Call Ana' under 'root'; the time entry below reuses that
  // name, and the later full pull finds this task as the root's only child.
  void SetUp() override {
    REQUIRE_BACKEND();
    user = createUser("Pia");
    task = randomId("task");
    adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'Call Ana')",
             {task, user.id});
    worker = std::make_unique<Worker>(user);
  }
  // Builds a fresh PushHandler over new ports for each message and runs its background handler to
  // completion.
  void handle(PushData data) {
    PushHandler handler(worker->notifications, worker->ports());
    runSync(handler.backgroundHandler(std::move(data)));
  }
  TestUser user;
  std::string task;
  std::unique_ptr<Worker> worker;
};

TEST_F(PushHandlerServerTest, TimerMailInvitationAndTreeMessages) {
  // A timer another device started, then stopped.
  adminSql(
      "insert into public.time_entries (id, user_id, task_id, task_name, started_at) "
      "values ($1, $2, $3, 'Call Ana', now())",
      {randomId("entry"), user.id, task});
  // The entry has no stopped_at yet, so the first message syncs a running timer for 'Call Ana';
  // after the update stops it, the second message syncs null, which the recorder writes as "none".
  handle({{"kind", "time_entries_change"}});
  adminSql("update public.time_entries set stopped_at = now(), duration_seconds = 1 where user_id = $1",
           {user.id});
  handle({{"kind", "time_entries_change"}});
  EXPECT_EQ(worker->notifications.timers, (std::vector<std::string>{"Call Ana", "none"}));

  // A mail without subject arrived at the task.
  const auto address = runSync(worker->mail.addressFor(task));
  ASSERT_TRUE(address);
  RequestOptions service;
  service.apikey = serviceKey();
  // The subject header is empty, so the notification must fall back to "(no subject)" and end with
  // the task id.
  const std::string eml = "From: Ana <ana@example.test>\r\nTo: " + *address +
                          "\r\nSubject: \r\nContent-Type: text/plain\r\n\r\nHi";
  ASSERT_EQ(
      request("POST", "/functions/v1/test-inbound-mail", nlohmann::json{{"eml", eml}}.dump(), service).status,
      200);
  handle({{"kind", "mails_change"}});

  // An invitation as admin from another user's team.
  const TestUser owner = createUser("Owner");
  const std::string team = randomId("team");
  adminSql("insert into public.teams (id, name, created_by) values ($1, 'Crew', $2)", {team, owner.id});
  adminSql(
      "insert into public.team_members (team_id, invited_email, role, status) values ($1, $2, 'admin', "
      "'pending')",
      {team, user.email});
  handle({{"kind", "team_invitation"}});
  // Only the mail and the invitation produce notifications; the timer messages go to syncTimer and
  // are not shown.
  ASSERT_EQ(worker->notifications.shown.size(), 2u);
  EXPECT_EQ(worker->notifications.shown[0].rfind("New email | ", 0), 0u);
  EXPECT_NE(worker->notifications.shown[0].find(": (no subject) | " + task), std::string::npos);
  // With languageCode "en", the admin role reads "Administrator" in the invitation text.
  EXPECT_EQ(worker->notifications.shown[1], "Team invitation | You were invited as Administrator.");

  // No tree stored: the full pull is written and planned.
  handle({});
  ASSERT_EQ(worker->writes, 1);
  ASSERT_EQ(worker->notifications.planned.size(), 1u);
  const TodoNodePtr pulled = worker->notifications.planned.front();
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->children.size(), 1u);
}

TEST_F(PushHandlerServerTest, WithoutASessionTheWorkerChangesNothing) {
  worker->session.reset();
  log::Capture log;
  // With the session cleared, the handler only logs that it skips, and nothing is written to the
  // tree store.
  handle({{"kind", "todos_change"}});
  EXPECT_TRUE(log.contains("[Push] headless sync: no session, skipping"));
  EXPECT_EQ(worker->writes, 0);
}

}  // namespace
}  // namespace tamlo::server::testing
