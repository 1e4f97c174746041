// kill -9 a second after an edit made offline, per write kind: a child
// process (this program again) makes the edit through the refusing fault
// proxy and is killed; the app started again over the same data folder,
// with the network back, sends it; the backend holds it once, under the
// account that made it.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "l10n/app_localizations.h"
#include "mail/compose_state.h"
#include "mail/mail_service.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "server/sharing/shared_list_fixture.h"
#include "sharing/sharing_backend.h"
#include "sharing/sharing_service.h"
#include "support/fault_proxy.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "teams/team_access.h"
#include "templates/outbox_template_changes.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"
#include "times/time_tracking_service.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::json;
using platform::backend::BackendEndpoint;
using tamlo::testing::FaultProxy;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

// Environment variable that turns a run of this program into the child. Its value is the kind's
// set-up JSON plus kind, url and dir, and ChildSide::SetUp reads it before any test runs.
constexpr const char* kChildEnv = "TAMLO_KILL_NINE_CHILD";
// The child is started with a test filter naming only this test. ChildSide's SetUp runs first and
// ends in a main loop that nothing here quits, so the child is killed there and never reaches the
// test body.
constexpr const char* kChildTest = "KillNine.EveryKindsEditOfflineLandsOnceAfterARestart";

// What one app run needs: the backend through url, signed in as who.
struct Session {
  // The three clients share one url and the anon key, and each gets the same access token, so
  // every request an app makes goes out as the signed-in user. In the child and at the restart,
  // url is the fault proxy's.
  Session(const std::string& url, const std::string& token)
      : rest(BackendEndpoint{url, anonKey()}),
        storage(BackendEndpoint{url, anonKey()}),
        functions(BackendEndpoint{url, anonKey()}) {
    rest.setAccessToken(token);
    storage.setAccessToken(token);
    functions.setAccessToken(token);
  }
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
};

// ---- timer: a start and a stop ---------------------------------------------

struct TimerApp {
  // The outbox file lives in the data folder shared by child and restart, so a start or stop kept
  // in it before the kill is what the restart finds. The backend gets a function returning an
  // empty string.
  TimerApp(const json& a, const std::string& url)
      : session(url, a["token"]),
        outbox(sync::Outbox::open(a["dir"].get<std::string>() + "/outbox.sqlite3")),
        writes(times::makeOutboxTimerWriteStore(*outbox)),
        backend(makeRestTimeEntryBackend(session.rest, [] { return std::string(); })),
        service(*backend, clock, *prefs, *writes) {}
  // Each app struct declares session first: the members after it are built from session's clients,
  // and members initialize in declaration order, not in the order of the initializer list.
  Session session;
  platform::SystemClock clock;
  // The preferences are in memory, so for the timer only the outbox file outlives the killed
  // child.
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  std::unique_ptr<sync::Outbox> outbox;
  std::unique_ptr<times::TimerWriteStore> writes;
  std::unique_ptr<TimeEntryBackend> backend;
  times::TimeTrackingService service;
};

// A random task id per run lets timerCheck find exactly this run's rows by task_id.
json timerSetUp(const TestUser& user) {
  return {{"token", user.token}, {"user", user.id}, {"task", randomId("task")}};
}

// The app is built now and held by a shared_ptr captured in the returned edit, so it stays alive
// while ChildSide's main loop runs. Start and stop are started without waiting; with the proxy
// refusing, the test depends on both being kept and not lost.
std::function<void()> timerChild(const json& a, const std::string& url) {
  auto app = std::make_shared<TimerApp>(a, url);
  return [app, a] {
    auto task = TodoNode::make(a["task"], "Offline work", false);
    platform::start(app->service.startTimer(task, nullptr, a["user"], std::nullopt, std::nullopt));
    platform::start(app->service.stopTimer());
  };
}

// A new app over the same folder. The wait ends only once the write store reports nothing pending
// for the user, that is, once the kept start and stop have gone out; after 20 s the restart fails.
void timerRestart(const json& a, const std::string& url) {
  TimerApp app(a, url);
  runSync(app.service.loadActiveEntry(a["user"]));
  ASSERT_TRUE(spinUntil([&] { return app.writes->pending(a["user"]).empty(); }, 20000));
}

// The SQL answer is text, so the boolean comes back as "t". One row means the start was not sent
// twice, and "t" means the stop reached the same row.
void timerCheck(const json& a) {
  auto rows =
      adminSql("select user_id::text, stopped_at is not null from public.time_entries where task_id = $1",
               {a["task"].get<std::string>()});
  ASSERT_EQ(rows.size(), 1u) << "the entry is stored once";
  EXPECT_EQ(rows[0][0], a["user"].get<std::string>());
  EXPECT_EQ(rows[0][1], "t") << "stopped as on the device";
}

// ---- shared list: a member's rename ----------------------------------------

struct MemberApp {
  // The context reads the member's id and email from the set-up JSON and hands over the outbox, so
  // kept changes go there. The sender is built after the service and outbox it depends on.
  MemberApp(const json& a, const std::string& url)
      : session(url, a["token"]),
        outbox(sync::Outbox::open(a["dir"].get<std::string>() + "/outbox.sqlite3")),
        backend(sharing::makeRestSharingBackend(session.rest, session.functions)),
        service(*backend,
                sharing::SharingContext{[a] {
                                          return std::optional<sharing::SharingUser>(
                                              {a["user"].get<std::string>(), a["email"].get<std::string>()});
                                        },
                                        [] { return std::uint8_t{7}; }, nullptr, "share.example",
                                        outbox.get(), [] { return g_get_real_time() / 1000; }}),
        sender(*outbox, clock) {
    // Kept entries of the shared-rows kind are sent through the service, and the lambda captures
    // this. It stays valid because the sender is a member of the same app.
    sender.registerKind(sharing::kSharedRowsKind,
                        [this](const sync::OutboxEntry& e) { return service.sendKept(e); });
    // A refused entry fails the test at once instead of leaving the restart to time out.
    sender.setRefusalHandler(
        [](const sync::OutboxEntry&, const std::string& text) { ADD_FAILURE() << "refused: " << text; });
  }
  Session session;
  platform::SystemClock clock;
  std::unique_ptr<sync::Outbox> outbox;
  std::unique_ptr<sharing::SharingBackend> backend;
  sharing::SharingService service;
  sync::OutboxSender sender;
};

// Runs in the parent. The owner creates a list and one task under it, with the task id built as
// list + "-t", through the REST API, expecting 201, then shares the list with the member. The
// returned JSON carries the member's credentials plus the owner and the ids.
json sharedSetUp(const TestUser& member) {
  const TestUser owner = createUser();
  const std::string list = randomId("list"), task = list + "-t";
  RequestOptions asOwner;
  asOwner.token = owner.token;
  asOwner.prefer = "return=representation";
  json rows = json::array(
      {{{"user_id", owner.id}, {"id", list}, {"parent_id", "root"}, {"text", "List"}, {"is_list", true}},
       {{"user_id", owner.id}, {"id", task}, {"parent_id", list}, {"sort_order", 0}, {"text", "before"}}});
  EXPECT_EQ(request("POST", "/rest/v1/todos", rows.dump(), asOwner).status, 201);
  shareListWithMember(owner, member, list);
  return {{"token", member.token}, {"user", member.id}, {"email", member.email},
          {"owner", owner.id},     {"list", list},      {"task", task}};
}

// The online part runs before "ready", while the proxy still passes: the tree is fetched and
// handed to the service. Only the returned edit runs after the proxy starts refusing. A failed
// fetch throws, so the child never prints "ready".
std::function<void()> sharedChild(const json& a, const std::string& url) {
  auto app = std::make_shared<MemberApp>(a, url);
  // Set before any kick, so the sender works on the member's entries.
  app->sender.setAccount(a["user"]);
  // The page was loaded while online.
  TodoNodePtr tree = runSync(app->service.getSharedListTree(a["list"], a["owner"]));
  if (!tree) throw std::runtime_error("the shared list could not be fetched");
  app->service.takeFetched(*tree, a["owner"]);
  return [app, tree, a] {
    tree->children.at(0)->text = "renamed offline";
    app->service.keepChanges(*tree, a["owner"], "List");
    app->sender.kick();
  };
}

// First proves the outbox holds entries per account: a kick under a newly created account must
// leave the member's one entry in place. Only then does it switch to the member and wait up to 20
// s for the member's count to reach 0.
void sharedRestart(const json& a, const std::string& url) {
  MemberApp app(a, url);
  // Another account signed in on this device sends nothing of the member's.
  app.sender.setAccount(createUser().id);
  app.sender.kick();
  // The main context is drained so any send the first kick started has finished before the count
  // is read.
  tamlo::testing::drainMainContext();
  ASSERT_EQ(app.outbox->count(a["user"]), 1u);
  app.sender.setAccount(a["user"]);
  app.sender.kick();
  ASSERT_TRUE(spinUntil([&] { return app.outbox->count(a["user"]) == 0; }, 20000));
}

// The row must keep the task's id and the owner's user_id: the member's rename is stored in the
// owner's list, not as a copy under the member.
void sharedCheck(const json& a) {
  auto rows =
      adminSql("select id, user_id::text from public.todos where text = 'renamed offline' and parent_id = $1",
               {a["list"].get<std::string>()});
  ASSERT_EQ(rows.size(), 1u) << "the rename is stored once";
  EXPECT_EQ(rows[0][0], a["task"].get<std::string>());
  EXPECT_EQ(rows[0][1], a["owner"].get<std::string>()) << "in the owner's list";
}

// ---- mail draft: a mail composed offline -----------------------------------

struct ComposeApp {
  // The preferences are the SQLite store in the data folder, so what the compose state keeps there
  // survives the kill. The mail kind uses no outbox: the restart sends again from the draft
  // itself. The compose starts on the task from set-up.
  ComposeApp(const json& a, const std::string& url)
      : session(url, a["token"]),
        prefs(platform::openSqlitePreferenceStore(a["dir"])),
        backend(session.rest, session.storage, session.functions),
        service(backend, *prefs, clock,
                [a] { return std::optional<std::string>(a["user"].get<std::string>()); }),
        state(service, *prefs, clock,
              mail::ComposeStart{a["task"].get<std::string>(), "", {}, {}, {}, {}, {}}) {}
  Session session;
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs;
  mail::RestMailBackend backend;
  mail::MailService service;
  mail::ComposeState state;
};

// A task row is inserted directly with admin SQL for the mail to belong to. A random subject lets
// mailCheck find this run's mail.
json mailSetUp(const TestUser& user) {
  const std::string task = randomId("task");
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'T')",
           {task, user.id});
  return {{"token", user.token}, {"user", user.id}, {"task", task}, {"subject", randomId("Offer")}};
}

// The restart expects restoreDraft to bring back exactly this subject and body from the data
// folder, then sends them itself.
std::function<void()> mailChild(const json& a, const std::string& url) {
  auto app = std::make_shared<ComposeApp>(a, url);
  return [app, a] {
    app->state.to = "kunde@example.test";
    app->state.subject = a["subject"];
    app->state.body = json::parse(R"([{"insert":"Typed offline\n"}])");
    app->state.edited();
    platform::start(app->state.send());  // refused by the network: the draft stays
  };
}

// Unlike the other kinds, nothing here retries on its own: the test calls send and waits for it.
// On failure the message carries sendError when one was set.
void mailRestart(const json& a, const std::string& url) {
  ComposeApp app(a, url);
  ASSERT_TRUE(app.state.restoreDraft());
  EXPECT_EQ(app.state.subject, a["subject"].get<std::string>());
  EXPECT_EQ(app.state.body.dump(), R"([{"insert":"Typed offline\n"}])");
  EXPECT_TRUE(runSync(app.state.send())) << app.state.sendError.value_or("");
}

// value_or turns a null body into an empty string, so the find fails instead of throwing.
void mailCheck(const json& a) {
  auto rows = adminSql(
      "select user_id::text, body_text from public.task_mails where subject = $1 and direction = 'out'",
      {a["subject"].get<std::string>()});
  ASSERT_EQ(rows.size(), 1u) << "the mail is sent once";
  EXPECT_EQ(rows[0][0], a["user"].get<std::string>());
  EXPECT_NE(rows[0][1].value_or("").find("Typed offline"), std::string::npos);
}

// ---- template: a template added --------------------------------------------

struct TemplateApp {
  // Members with default initializers are built in declaration order (texts, teams, sync, changes,
  // service), and the sender comes last. The body then wires the sender, installs a profile probe
  // that always answers true, and loads the user's templates.
  TemplateApp(const json& a, const std::string& url)
      : session(url, a["token"]),
        prefs(platform::openSqlitePreferenceStore(a["dir"])),
        outbox(sync::Outbox::open(a["dir"].get<std::string>() + "/outbox.sqlite3")),
        sender(*outbox, clock) {
    teams.setProfileProbe([] { return true; });
    // Registers template changes with the sender and the sync service. The localization getter
    // dereferences texts at call time.
    templates::registerTemplateChanges(
        sender, sync, [this]() -> const l10n::AppLocalizations& { return *texts; }, [] {});
    sender.setRefusalHandler(
        [](const sync::OutboxEntry&, const std::string& text) { ADD_FAILURE() << "refused: " << text; });
    service.load(a["user"].get<std::string>());
  }
  Session session;
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs;
  std::unique_ptr<sync::Outbox> outbox;
  std::unique_ptr<l10n::AppLocalizations> texts = l10n::lookupAppLocalizations("en");
  CachedTeamService teams{prefs};
  templates::TemplateSyncService sync{session.rest, *prefs, teams};
  templates::OutboxTemplateChanges changes{*outbox, clock};
  templates::TemplateService service{*prefs, &sync, clock, &changes};
  sync::OutboxSender sender;
};

// Random id and title, so templateCheck finds only this run's template.
json templateSetUp(const TestUser& user) {
  return {{"token", user.token},
          {"user", user.id},
          {"template", randomId("tpl")},
          {"title", randomId("Packing")}};
}

// The pull runs online before "ready", so the service's tree matches the server when the edit adds
// a node, saves and kicks the sender.
std::function<void()> templateChild(const json& a, const std::string& url) {
  auto app = std::make_shared<TemplateApp>(a, url);
  app->sender.setAccount(a["user"]);
  // The start's pull, while online.
  runSync(app->service.pullRemoteAndApply());
  return [app, a] {
    app->service.root()->children.push_back(TodoNode::make(a["template"], a["title"], true));
    app->service.save();
    app->sender.kick();
  };
}

// Pulls before sending, as an app start would. The final check asserts that this pull did not drop
// the template still waiting in the outbox. The sender is only set to the user after the pull.
void templateRestart(const json& a, const std::string& url) {
  TemplateApp app(a, url);
  runSync(app.service.pullRemoteAndApply());
  app.sender.setAccount(a["user"]);
  app.sender.kick();
  ASSERT_TRUE(spinUntil([&] { return app.outbox->count(a["user"]) == 0; }, 20000));
  const auto& kept = app.service.root()->children;
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const TodoNodePtr& t) {
    return t->id == a["template"];
  })) << "the start's pull kept the template added offline";
}

// Deleted rows are excluded. One live row with this title and the expected id and user means the
// add landed once.
void templateCheck(const json& a) {
  auto rows = adminSql("select id, user_id::text from public.templates where text = $1 and not is_deleted",
                       {a["title"].get<std::string>()});
  ASSERT_EQ(rows.size(), 1u) << "the template is stored once";
  EXPECT_EQ(rows[0][0], a["template"].get<std::string>());
  EXPECT_EQ(rows[0][1], a["user"].get<std::string>());
}

// ---- the kinds ---------------------------------------------------------------

struct Kind {
  // Name used by kindNamed in the child and by SCOPED_TRACE in the parent.
  const char* name;
  // Runs in the parent before the fork. Its JSON reaches the child through kChildEnv and is passed
  // again to restart and check.
  std::function<json(const TestUser&)> setUp;
  // Online work of the app before the edit; the edit itself.
  std::function<std::function<void()>(const json&, const std::string&)> child;
  // restart and check run in the parent after the kill, with the proxy passing again.
  std::function<void(const json&, const std::string&)> restart;
  std::function<void(const json&)> check;
};

// Each kind in the loop gets its own user, temporary folder and proxy.
const Kind kKinds[] = {
    {"timer", timerSetUp, timerChild, timerRestart, timerCheck},
    {"shared", sharedSetUp, sharedChild, sharedRestart, sharedCheck},
    {"template", templateSetUp, templateChild, templateRestart, templateCheck},
    {"mail", mailSetUp, mailChild, mailRestart, mailCheck},
};

// Linear search by name. An unknown name throws.
const Kind& kindNamed(const std::string& name) {
  for (const auto& k : kKinds)
    if (name == k.name) return k;
  throw std::runtime_error("no write kind " + name);
}

// The child's side, before any test of the program runs again: ready
// after its online work, the edit on "go", then it runs on (retrying) until
// killed. Without the variable it does nothing.
class ChildSide : public ::testing::Environment {
 public:
  // In the parent the variable is unset and this returns at once. In the child, stdout is a pipe
  // and so fully buffered: each line is flushed, or the parent's fgets would wait for it.
  void SetUp() override {
    const char* spec = std::getenv(kChildEnv);
    if (!spec) return;
    const json a = json::parse(spec);
    auto edit = kindNamed(a["kind"]).child(a, a["url"]);
    std::printf("[kill-nine] ready\n");
    std::fflush(stdout);
    char go[8] = {};
    // Up to seven bytes of "go". End of input or an error (the parent closed the pipe or failed)
    // ends the child with code 2 without making the edit.
    if (read(STDIN_FILENO, go, sizeof go - 1) <= 0) _exit(2);
    edit();
    std::printf("[kill-nine] kept\n");
    std::fflush(stdout);
    // Keeps the app's loop turning so its sends keep retrying against the refusing proxy until
    // SIGKILL arrives.
    GMainLoop* loop = g_main_loop_new(nullptr, false);
    g_main_loop_run(loop);
  }
};
// Registered during static initialization; the test framework takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kChildSide =
    ::testing::AddGlobalTestEnvironment(new ChildSide);

// Reads the child's output up to a line naming what.
bool childSaid(FILE* out, const std::string& what) {
  // Lines are read in 4095-byte pieces, and the prefix is only matched at a piece's start. End of
  // input, for example when the child died or exec failed, returns false.
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    if (std::string(line).rfind("[kill-nine] " + what, 0) == 0) return true;
  }
  return false;
}

TEST(KillNine, EveryKindsEditOfflineLandsOnceAfterARestart) {
  REQUIRE_BACKEND();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    tamlo::testing::TempDir dir;
    const TestUser user = createUser();
    json a = kind.setUp(user);
    // The proxy passes traffic until set to refuse. Its url, not the backend's, is what the child
    // and the restart use.
    FaultProxy proxy(backendUrl());
    a["kind"] = kind.name;
    a["url"] = proxy.url();
    a["dir"] = dir.path();

    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // Made before the fork: the child may only exec.
    std::vector<std::string> env{std::string(kChildEnv) + "=" + a.dump()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string filter = std::string("--gtest_filter=") + kChildTest;
    // The first argument is only the program's name. The filter keeps the child's test run to the
    // one test that ChildSide never lets it reach.
    char* const argv[] = {const_cast<char*>("server_tests"), const_cast<char*>(filter.c_str()), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A fresh program: no threads or main loop of the parent come along.
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      close(toChild[1]);
      close(fromChild[0]);
      // Runs the same binary again through the Linux link to the running program. If exec fails,
      // the child exits with 127, the parent reads end of input and ready stays false.
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    // The parent closes the ends it does not use, so its reads see end of input once the child is
    // gone.
    close(toChild[0]);
    close(fromChild[1]);
    FILE* out = fdopen(fromChild[0], "r");
    // Order matters: the child's online work finishes through the passing proxy, then the proxy
    // refuses, and only then is "go" written, so only the edit meets the dead network.
    const bool ready = childSaid(out, "ready");
    proxy.setMode(FaultProxy::Mode::refuse);
    EXPECT_EQ(write(toChild[1], "go\n", 3), 3);
    const bool kept = ready && childSaid(out, "kept");
    // The moment the issue names: about a second after the edit, mid-retries.
    if (kept) g_usleep(G_USEC_PER_SEC);
    // Killed and reaped before any assertion, so no child outlives a failed round.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::fclose(out);
    close(toChild[1]);
    ASSERT_TRUE(kept) << "the child never made its edit";

    // The network is back: a fresh app over the same folder sends what was kept, then check runs
    // against the backend.
    proxy.setMode(FaultProxy::Mode::pass);
    kind.restart(a, proxy.url());
    kind.check(a);
  }
}

}  // namespace
}  // namespace tamlo::server::testing
