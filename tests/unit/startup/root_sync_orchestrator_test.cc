// The root page's sync orchestration against fake sync operations, a fake
// account and a hand-driven realtime peer, on the fake clock.
#include "app/root_sync_orchestrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "l10n/app_localizations.h"
#include "notifications/notification_service.h"
#include "support/run_loop.h"
#include "teams/team_access.h"
#include "unit/realtime/fake_realtime_server.h"
#include "unit/startup/startup_fixtures.h"

namespace tamlo {
namespace {

using platform::Task;
using tamlo::testing::runSync;
using testing::rootWith;
using testing::task;

const std::string kUser = "u1";

class FakeAccount : public AccountPort {
 public:
  bool loggedIn = true;
  std::optional<std::string> user = kUser;
  bool profileFails = false;
  int recoveries = 0;
  Listener listener;

  bool isLoggedIn() const override { return loggedIn; }
  std::optional<std::string> sessionUserId() const override { return loggedIn ? user : std::nullopt; }
  Task<std::string> fetchProfileUserId() override {
    if (profileFails) throw std::runtime_error("profile unreachable\nstack");
    co_return *user;
  }
  std::optional<std::string> cachedUserId() const override { return std::nullopt; }
  Task<bool> tryRecoverSession() override {
    ++recoveries;
    co_return false;
  }
  std::shared_ptr<void> listen(Listener l) override {
    listener = std::move(l);
    return nullptr;
  }
};

// One installation: a fresh world per case.
struct World {
  platform::FakeClock clock;
  std::shared_ptr<testing::GuardedStore> store = std::make_shared<testing::GuardedStore>();
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  InactiveNotificationService notifications;
  RootPageState state{store, clock, teams, notifications};
  FakeAccount account;
  ConnectionService connection{clock, []() -> Task<void> { throw std::runtime_error("down"); }};
  realtime::testing::FakeRealtimeServer server;
  realtime::RealtimeSocket socket{clock, server.factory(), "token"};
  realtime::ChangeTriggers triggers{socket, clock};
  std::unique_ptr<l10n::AppLocalizations> en = l10n::lookupAppLocalizations("en");
  std::vector<DueAnnouncement> announced;

  std::vector<std::string> calls;
  std::vector<std::string> templateCalls;         // loads and pulls of the templates
  std::vector<std::string> templatesChanged;      // pulls for a change elsewhere
  std::vector<std::function<bool()>> pushChecks;  // each push's stillSignedIn
  bool pushFails = false;
  // The next push waits for this answer before it succeeds or fails.
  std::optional<platform::Completion<void>> pushAnswer;
  DeltaPullResult delta{};
  bool membershipChanged = false;
  // The next teams refresh waits for this answer; it then finds a lost team when told so.
  std::optional<platform::Completion<void>> teamsAnswer;
  bool lostTeamOnRefresh = false;
  std::function<void()> duringFullPull;  // runs once while a full pull is on its way
  TodoNodePtr serverTree = rootWith({task("s")});
  std::unique_ptr<RootSyncOrchestrator> sync;

  World() {
    RootSyncPorts ports;
    ports.push = [this](TodoNodePtr, std::string userId, std::function<bool()> stillSignedIn) -> Task<bool> {
      calls.push_back("push " + userId);
      pushChecks.push_back(std::move(stillSignedIn));
      if (auto gate = std::exchange(pushAnswer, std::nullopt)) co_await *gate;
      if (pushFails) throw std::runtime_error("push refused");
      co_return false;
    };
    ports.pullDelta = [this](TodoNodePtr, std::string userId) -> Task<DeltaPullResult> {
      calls.push_back("delta " + userId);
      co_return delta;
    };
    ports.pullFull = [this](std::string userId) -> Task<TodoNodePtr> {
      calls.push_back("full " + userId);
      if (auto during = std::exchange(duringFullPull, nullptr)) during();
      co_return serverTree ? serverTree->clone() : nullptr;
    };
    ports.deviceId = []() -> Task<std::string> { co_return "dev-A"; };
    ports.loadActiveEntry = [this](std::string userId) { calls.push_back("time " + userId); };
    ports.loadCaches = [this] { calls.push_back("caches"); };
    ports.refreshTeams = [this]() -> Task<void> {
      calls.push_back("teams");
      if (auto gate = std::exchange(teamsAnswer, std::nullopt)) {
        co_await *gate;
        calls.push_back("teams answered");
        membershipChanged = lostTeamOnRefresh;
        // The service tells its listeners before the refresh returns.
        sync->teamsRefreshed();
      }
    };
    ports.refreshBadges = [this] { calls.push_back("badges"); };
    ports.takeMembershipChanged = [this] { return std::exchange(membershipChanged, false); };
    ports.forgetWatermark = [this](std::string userId) { calls.push_back("forget " + userId); };
    ports.signedOut = [this] { calls.push_back("signed out"); };
    ports.loadTemplates = [this](std::optional<std::string> userId) {
      templateCalls.push_back("load " + userId.value_or("none"));
    };
    ports.pullTemplates = [this](std::string userId) { templateCalls.push_back("pull " + userId); };
    ports.templatesChangedElsewhere = [this](std::string userId) { templatesChanged.push_back(userId); };
    ports.templateWrittenHere = [](const nlohmann::json& row) { return row.value("rev", "") == "mine"; };
    sync = std::make_unique<RootSyncOrchestrator>(
        state, account, connection, std::move(ports), &triggers, clock,
        [this]() -> const l10n::AppLocalizations& { return *en; },
        [this](DueAnnouncement a) { announced.push_back(std::move(a)); });
  }

  void signIn(TodoNodePtr localTree = nullptr) {
    if (localTree) store->setString("velkanstrom.root.v1." + kUser, encodeTreeDocument(*localTree));
    state.loadLocal(kUser);
    runSync(sync->initSync());
  }
  void bringRealtimeUp() {
    server.current().open();
    for (const char* name : {"sync_", "notes_", "time_"})
      server.current().acceptJoin(std::string("realtime:velkanstrom_tamlo_") + name + kUser);
    clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
    tamlo::testing::drainMainContext();
  }
};

struct OrchestratorFixture : ::testing::Test, World {};

TEST(RootSyncOrchestrator, InitialSyncOutcomes) {
  struct Case {
    const char* name;
    bool localContent, pushFails, pullFails;
    std::vector<std::string> calls;
    bool online;
    std::optional<std::string> reason;
    bool subscribed;
    // Only a sync whose pull went through pulls the templates.
    std::vector<std::string> templateCalls;
  } cases[] = {
      {"empty tree: no push, the pull runs",
       false,
       false,
       false,
       {"delta u1", "full u1", "badges", "time u1"},
       true,
       std::nullopt,
       true,
       {"load u1", "pull u1"}},
      {"local content goes up first",
       true,
       false,
       false,
       {"push u1", "delta u1", "full u1", "badges", "time u1"},
       true,
       std::nullopt,
       true,
       {"load u1", "pull u1"}},
      {"failed pull: offline, nothing else set up",
       false,
       false,
       true,
       {"delta u1", "full u1"},
       false,
       "pull",
       false,
       {"load u1"}},
      {"failed push: no pull, time and channels still",
       true,
       true,
       false,
       {"push u1", "time u1"},
       false,
       "push refused",
       true,
       {"load u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.pushFails = c.pushFails;
    w.delta.needsFullPull = true;
    if (c.pullFails) w.serverTree = nullptr;
    w.signIn(c.localContent ? rootWith({task("local")}) : rootWith({}));
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(w.connection.isOnline(), c.online);
    EXPECT_EQ(w.connection.reason(), c.reason);
    EXPECT_EQ(w.sync->subscribed(), c.subscribed);
    EXPECT_EQ(w.templateCalls, c.templateCalls);
  }
}

TEST_F(OrchestratorFixture, DeltaAppliesWithoutASecondWriteAndFullPullKeepsLiveNodes) {
  signIn(rootWith({task("s")}));
  const TodoNodePtr held = state.root()->children[0];  // what an open page holds
  int rebuilds = 0;
  ListenerSubscription sub(state, [&] { ++rebuilds; });

  delta = {.todosApplied = 2};
  const int writes = store->stringWrites;
  EXPECT_TRUE(runSync(sync->pullAndApply()));
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(store->stringWrites, writes);  // the delta pull wrote the document

  serverTree->children[0]->text = "renamed elsewhere";
  delta = {.needsFullPull = true};
  EXPECT_TRUE(runSync(sync->pullAndApply()));
  EXPECT_EQ(state.root()->children[0], held);
  EXPECT_EQ(held->text, "renamed elsewhere");
  EXPECT_EQ(decodeTreeDocument(*store->getString("velkanstrom.root.v1.u1"))->children[0]->text,
            "renamed elsewhere");
}

// Mails and files come without rows of the tree; a pull that brought rows
// recounts the badges, one that found nothing or failed does not.
TEST_F(OrchestratorFixture, PullsThatBroughtRowsRecountTheBadges) {
  signIn(rootWith({task("s")}));
  struct Case {
    const char* name;
    int64_t todos, notes;
    bool needsFullPull, serverFails;
    std::vector<std::string> calls;
  } cases[] = {
      {"delta with tasks", 1, 0, false, false, {"delta u1", "badges"}},
      {"delta with notes only", 0, 2, false, false, {"delta u1", "badges"}},
      {"nothing changed", 0, 0, false, false, {"delta u1"}},
      {"full pull", 0, 0, true, false, {"delta u1", "full u1", "badges"}},
      {"failed full pull", 0, 0, true, true, {"delta u1", "full u1"}},
  };
  const TodoNodePtr tree = serverTree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    delta = {.todosApplied = c.todos, .notesApplied = c.notes, .needsFullPull = c.needsFullPull};
    serverTree = c.serverFails ? nullptr : tree;
    runSync(sync->pullAndApply());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(OrchestratorFixture, ForeignChangeTriggersOnePullAndEditsArePushed) {
  signIn();
  bringRealtimeUp();
  calls.clear();
  server.current().change("realtime:velkanstrom_tamlo_sync_u1", "todos", "UPDATE",
                          {{"id", "s"}, {"device_id", "dev-B"}});
  clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"delta u1"}));

  calls.clear();
  state.root()->children.push_back(task("new"));
  state.save();
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"push u1"}));
}

TEST_F(OrchestratorFixture, TemplatesChangedElsewhereArePulledOwnEchoesAreNot) {
  signIn();
  bringRealtimeUp();
  const std::string topic = "realtime:velkanstrom_tamlo_templates_u1";
  server.current().acceptJoin(topic);
  clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
  EXPECT_EQ(templatesChanged, (std::vector<std::string>{"u1"})) << "once the channel is up";

  templatesChanged.clear();
  server.current().change(topic, "templates", "UPDATE", {{"id", "t"}, {"rev", "mine"}});
  clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
  EXPECT_TRUE(templatesChanged.empty());
  server.current().change(topic, "template_trash", "INSERT", {{"id", "t"}, {"rev", "theirs"}});
  clock.advance(realtime::ChangeTriggers::kPullDebounceMs);
  EXPECT_EQ(templatesChanged, (std::vector<std::string>{"u1"}));

  templatesChanged.clear();
  server.current().change(topic, "templates", "UPDATE", {{"id", "t"}, {"rev", "theirs too"}});
  sync->onAccountEvent(AccountPort::Event::signedOut, std::nullopt);
  clock.advance(5'000);
  tamlo::testing::drainMainContext();
  EXPECT_TRUE(templatesChanged.empty()) << "nothing for the user who left";
}

TEST_F(OrchestratorFixture, SignOutLeavesChannelsAndNothingRunsForThePreviousUser) {
  signIn();
  bringRealtimeUp();
  server.current().change("realtime:velkanstrom_tamlo_sync_u1", "todos", "UPDATE", {{"id", "s"}});
  server.current().change("realtime:velkanstrom_tamlo_time_u1", "time_entries", "INSERT", {{"id", "t"}});
  connection.markOffline({}, "earlier");
  calls.clear();

  sync->onAccountEvent(AccountPort::Event::signedOut, std::nullopt);
  clock.advance(5'000);
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"signed out"}));
  calls.clear();
  EXPECT_EQ(templateCalls.back(), "load none") << "the signed-out templates show";
  EXPECT_EQ(server.current().sentEvents("phx_leave").size(), 5u);  // tasks, notes, times, teams, templates
  EXPECT_FALSE(sync->subscribed());
  EXPECT_FALSE(sync->userId());
  EXPECT_EQ(state.loadedForUserId(), std::nullopt);
  EXPECT_FALSE(connection.isOnline());
  EXPECT_EQ(connection.reason(), "earlier");

  // An edit signed out goes nowhere.
  state.save();
  EXPECT_TRUE(calls.empty());
}

// A push queued before a sign-out holds the tree object of before: it stays
// held when its user signs in again, while the pushes of the new sign-in go.
TEST_F(OrchestratorFixture, PushQueuedBeforeASignOutStaysHeldWhenItsUserIsBack) {
  signIn();
  state.root()->children.push_back(task("edit"));
  state.save();
  tamlo::testing::drainMainContext();
  ASSERT_FALSE(pushChecks.empty());
  const std::function<bool()> queuedBefore = pushChecks.back();
  EXPECT_TRUE(queuedBefore());

  sync->onAccountEvent(AccountPort::Event::signedOut, std::nullopt);
  sync->onAccountEvent(AccountPort::Event::signedIn, kUser);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return connection.isOnline(); }, 5000));
  EXPECT_FALSE(queuedBefore());
  ASSERT_TRUE(pushChecks.back());
  EXPECT_TRUE(pushChecks.back()());
}

// A save's push reaches the backend or not just as a pull does; one that
// ends after a sign-out says nothing about the next session.
TEST_F(OrchestratorFixture, PushesAfterSavesMarkTheConnection) {
  signIn();
  ASSERT_TRUE(connection.isOnline());
  auto saveEdit = [&](const char* title) {
    state.root()->children.push_back(task(title));
    state.save();
    tamlo::testing::drainMainContext();
  };
  pushFails = true;
  saveEdit("a");
  EXPECT_FALSE(connection.isOnline());
  EXPECT_EQ(connection.reason(), "push refused");
  EXPECT_TRUE(connection.probing());

  pushFails = false;
  saveEdit("b");
  EXPECT_TRUE(connection.isOnline());
  EXPECT_EQ(connection.reason(), std::nullopt);
  EXPECT_FALSE(connection.probing());

  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "succeeded");
    World w;
    w.signIn();
    platform::Completion<void> answer;
    w.pushAnswer = answer;
    w.state.root()->children.push_back(task("late"));
    w.state.save();
    tamlo::testing::drainMainContext();
    w.sync->onAccountEvent(AccountPort::Event::signedOut, std::nullopt);
    w.pushFails = fails;
    answer.resolve();
    tamlo::testing::drainMainContext();
    EXPECT_FALSE(w.connection.isOnline());
    EXPECT_EQ(w.connection.reason(), std::nullopt);
  }
}

TEST(RootSyncOrchestrator, StartRestoresCachesAndRefreshesBadgesAndTeamsBeforeTheFirstSync) {
  for (bool signedIn : {true, false}) {
    SCOPED_TRACE(signedIn ? "with a session" : "signed out");
    World w;
    w.account.loggedIn = signedIn;
    w.delta.needsFullPull = true;
    runSync(w.sync->init());
    const std::vector<std::string> expected =
        signedIn ? std::vector<std::string>{"caches",  "badges", "teams",  "delta u1",
                                            "full u1", "badges", "time u1"}
                 : std::vector<std::string>{"caches"};
    EXPECT_EQ(w.calls, expected);
  }
}

TEST_F(OrchestratorFixture, SignedInEventLoadsThatUsersTreeAndSyncs) {
  account.loggedIn = false;
  sync->start();
  account.listener(AccountPort::Event::signedIn, kUser);  // a session without one: no sync
  EXPECT_EQ(state.loadedForUserId(), kUser);
  EXPECT_EQ(calls, (std::vector<std::string>{"caches"}));
  account.loggedIn = true;
  delta.needsFullPull = true;
  account.listener(AccountPort::Event::signedIn, kUser);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return connection.isOnline(); }, 5000));
  ASSERT_EQ(state.root()->children.size(), 1u);
  EXPECT_EQ(state.root()->children[0]->id, "s");
  EXPECT_EQ(calls[1], "badges") << "the new account's badges before its sync";
  EXPECT_EQ(calls[2], "teams") << "and its teams, which scope the first pull";
  // The account's templates before its sync, pulled after it.
  const auto load = std::find(templateCalls.begin(), templateCalls.end(), "load u1");
  const auto pull = std::find(templateCalls.begin(), templateCalls.end(), "pull u1");
  EXPECT_LT(load, pull);
  EXPECT_NE(pull, templateCalls.end());
}

// A full pull's tree lacks what was saved while it was on its way, and a
// sign-out meanwhile means its tree is never kept though the watermark moved.
TEST_F(OrchestratorFixture, FullPullMeetsAnEditOrASignOutOnItsWay) {
  signIn();
  calls.clear();
  duringFullPull = [this] {
    state.root()->children.push_back(task("edit"));
    state.save();
    serverTree->children.push_back(task("edit"));  // its push lands before the next pull
  };
  EXPECT_TRUE(runSync(sync->pullAndApply(true)));
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "push u1", "full u1", "badges"}));
  ASSERT_EQ(state.root()->children.size(), 2u);
  EXPECT_EQ(state.root()->children[1]->id, "edit");

  calls.clear();
  duringFullPull = [this] { sync->onAccountEvent(AccountPort::Event::signedOut, std::nullopt); };
  EXPECT_TRUE(runSync(sync->pullAndApply(true)));
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "signed out", "forget u1"}));
}

// Two devices in one process: an edit saved on the other device while this
// one pulls is not in this tree, so the pull is kept and not run again.
TEST_F(OrchestratorFixture, AnotherDevicesEditDoesNotRestartThisDevicesPull) {
  World other;
  signIn();
  other.signIn();
  calls.clear();
  duringFullPull = [&other] {
    other.state.root()->children.push_back(task("there"));
    other.state.save();
  };
  EXPECT_TRUE(runSync(sync->pullAndApply(true)));
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "badges"}));
  EXPECT_EQ(tamlo::testing::topIds(*state.root()), std::vector<std::string>{"s"});
}

TEST_F(OrchestratorFixture, ChangedTeamMembershipForcesOneFullPull) {
  signIn();
  calls.clear();
  membershipChanged = true;
  EXPECT_TRUE(runSync(sync->pullAndApply()));
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "badges"}));
  calls.clear();
  EXPECT_TRUE(runSync(sync->pullAndApply()));
  EXPECT_EQ(calls, (std::vector<std::string>{"delta u1"}));
}

TEST_F(OrchestratorFixture, ResumedPullsAndMarksTheConnection) {
  signIn();
  calls.clear();
  serverTree = nullptr;
  delta = {.needsFullPull = true};
  runSync(sync->onResumed());
  EXPECT_EQ(calls, (std::vector<std::string>{"badges", "teams", "time u1", "delta u1", "full u1"}));
  EXPECT_EQ(connection.reason(), "pull");
  serverTree = rootWith({});
  runSync(sync->onResumed());
  EXPECT_TRUE(connection.isOnline());

  account.loggedIn = false;
  runSync(sync->onResumed());
  EXPECT_EQ(account.recoveries, 1);
}

// The backend going away shows at once through the dropped socket, not at the
// next failed pull; its return pulls what was missed and goes online.
TEST_F(OrchestratorFixture, ADroppedSocketGoesOfflineAndItsReturnPullsAndGoesOnline) {
  signIn(rootWith({task("mine")}));
  bringRealtimeUp();
  ASSERT_TRUE(connection.isOnline());
  calls.clear();

  server.current().drop();
  EXPECT_FALSE(connection.isOnline());
  EXPECT_EQ(connection.reason(), "realtime");
  EXPECT_TRUE(connection.probing());
  clock.advance(realtime::RealtimeSocket::backoffMs(1));
  server.current().drop();  // still away
  clock.advance(realtime::RealtimeSocket::backoffMs(2));
  tamlo::testing::drainMainContext();
  EXPECT_TRUE(calls.empty());
  // The probe's reconnect fails on its way and subscribes afresh: the fresh
  // channel coming up is still the return.
  pushFails = true;
  runSync(sync->initSync());
  pushFails = false;
  EXPECT_EQ(connection.reason(), "push refused");
  calls.clear();

  bringRealtimeUp();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "delta u1"), calls.end());
  EXPECT_TRUE(connection.isOnline());
  EXPECT_EQ(connection.reason(), std::nullopt);
  EXPECT_FALSE(connection.probing());
}

// Saves made offline are sent when the backend is found back, by the
// socket's return or a return to the window, before the pull marks online.
TEST_F(OrchestratorFixture, EditsSavedOfflineArePushedWhenTheBackendReturns) {
  for (const bool byRealtime : {true, false}) {
    SCOPED_TRACE(byRealtime ? "realtime" : "resumed");
    signIn(rootWith({task("mine")}));
    bringRealtimeUp();
    server.current().drop();
    pushFails = true;
    state.root()->children.push_back(task("offline edit"));
    state.save();
    tamlo::testing::drainMainContext();
    ASSERT_FALSE(connection.isOnline());
    pushFails = false;
    calls.clear();
    if (byRealtime) {
      clock.advance(realtime::RealtimeSocket::backoffMs(1));
      bringRealtimeUp();
    } else {
      runSync(sync->onResumed());
    }
    const auto push = std::find(calls.begin(), calls.end(), "push u1");
    ASSERT_NE(push, calls.end());
    EXPECT_LT(push, std::find(calls.begin(), calls.end(), "delta u1"));
    EXPECT_TRUE(connection.isOnline());
  }
}

// A team deleted or left elsewhere takes its rows away without a change any
// delta could see: the pull on return must know of the loss, so it is full.
TEST_F(OrchestratorFixture, ResumedPullWaitsForTheTeamsAndPullsInFullAfterALostTeam) {
  signIn();
  calls.clear();
  platform::Completion<void> answer;
  teamsAnswer = answer;
  lostTeamOnRefresh = true;
  auto resumed = platform::start(sync->onResumed());
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"badges", "teams"})) << "no pull before the teams answered";
  answer.resolve();
  tamlo::testing::drainMainContext();
  ASSERT_TRUE(resumed.isDone());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"badges", "teams", "teams answered", "time u1", "full u1", "badges"}));
}

// Leaving a team on its page, or any refresh noticing a team deleted
// elsewhere, pulls in full at once while the window stays in front.
TEST_F(OrchestratorFixture, ATeamLostOutsideItsOwnRefreshPullsInFullAtOnce) {
  signIn();
  calls.clear();
  sync->teamsRefreshed();
  tamlo::testing::drainMainContext();
  EXPECT_TRUE(calls.empty()) << "no team lost, no pull";

  membershipChanged = true;
  sync->teamsRefreshed();
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "badges"}));
  EXPECT_FALSE(membershipChanged);

  // A failed pull leaves the next one full.
  calls.clear();
  serverTree = nullptr;
  membershipChanged = true;
  sync->teamsRefreshed();
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"full u1", "forget u1"}));
}

// A role taken away or a removal made elsewhere is heard on the user's team
// channel: the teams are read again at once, and a lost team or right then
// pulls in full, so the team's rows go or show as stored.
TEST_F(OrchestratorFixture, AMembershipChangeHeardOnItsChannelReadsTheTeamsAgain) {
  signIn();
  bringRealtimeUp();
  const std::string topic = "realtime:velkanstrom_tamlo_teams_" + kUser;
  calls.clear();
  server.current().acceptJoin(topic);
  clock.advance(realtime::ChangeTriggers::kTimeDebounceMs);
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"teams"}))
      << "what changed while the channel was down is read once it is up";

  calls.clear();
  platform::Completion<void> answer;
  teamsAnswer = answer;
  lostTeamOnRefresh = true;
  server.current().change(topic, "team_membership_changes", "UPDATE", {{"user_id", kUser}, {"id", "team-1"}});
  clock.advance(realtime::ChangeTriggers::kTimeDebounceMs);
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"teams"}));
  answer.resolve();
  tamlo::testing::drainMainContext();
  EXPECT_EQ(calls, (std::vector<std::string>{"teams", "teams answered", "full u1", "badges"}));
}

TEST_F(OrchestratorFixture, FailedProfileWithoutAnyUserGoesOfflineWithItsReason) {
  state.loadLocal(kUser);
  account.profileFails = true;
  account.user = std::nullopt;
  account.loggedIn = true;
  runSync(sync->initSync());
  EXPECT_EQ(connection.reason(), "profile unreachable");
  EXPECT_TRUE(calls.empty());
}

TEST_F(OrchestratorFixture, DueCheckAnnouncesEachTaskOnceWithLookBack) {
  const int64_t start = clock.nowMs();
  TodoNodePtr done = task("done", {.isDone = true, .dueAt = start - 1});
  TodoNodePtr dueList = testing::list("list", {task("inner", {.dueAt = start + 60'000})});
  dueList->dueAt = start;
  TodoNodePtr root = rootWith({task("early", {.dueAt = start - 10 * 60'000}), done, dueList,
                               task("old", {.dueAt = start - 20 * 60'000})});
  root->trashBin.push_back({task("binned", {.dueAt = start + 60'000}), "root", 0, 1});
  account.loggedIn = false;
  sync->start();
  tamlo::testing::drainMainContext();
  state.replaceRoot(root);

  clock.advance(RootSyncOrchestrator::kDueCheckMs);  // window (start-15 min, start+60 s]
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].message, "2 tasks are now due");
  EXPECT_FALSE(announced[0].taskId);

  // Due exactly at the next check: announced by that check only.
  root->children.push_back(task("edge", {.dueAt = start + 2 * 60'000}));
  clock.advance(RootSyncOrchestrator::kDueCheckMs);
  clock.advance(RootSyncOrchestrator::kDueCheckMs);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1].message, "Task edge is now due");
  EXPECT_EQ(announced[1].taskId, "edge");
}

}  // namespace
}  // namespace tamlo
