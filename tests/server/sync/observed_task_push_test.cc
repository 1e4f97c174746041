// An observer's tree holds a team list it may only read. After a restart
// with a stored session the profile is not cached (only the account page
// caches it): the observer's own edits still reach the server, the team's
// rows are not sent to be refused, and they stay as the team left them.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "teams/team_service.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;

// The server's view of some todo rows: owner, text, deleted, stamp.
std::string serverRows(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    for (const auto& r : adminSql("select user_id, coalesce(text, ''), is_deleted::text, updated_at::text "
                                  "from public.todos where id = $1",
                                  {id})) {
      for (const auto& cell : r) out += cell.value_or("null") + "|";
      out += "\n";
    }
  }
  return out;
}

std::string serverText(const std::string& id, const std::string& userId) {
  auto rows = adminSql("select text from public.todos where id = $1 and user_id = $2", {id, userId});
  return rows.empty() ? std::string("<none>") : rows[0][0].value_or("null");
}

// One installation as the app wires it: the team service learns who is signed
// in from the session, and the profile only once something cached it.
struct ObserverDevice {
  explicit ObserverDevice(TestUser u) : user(std::move(u)) { client.setAccessToken(user.token); }

  bool push() { return runSync(sync.push(root, user.id)); }

  TestUser user;
  std::optional<std::string> cachedProfile;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock{tamlo::testing::wallClockMs()};
  DeviceService devices{*prefs};
  BackendTeamService teams{
      prefs, clock,
      TeamIdentity{[this] { return std::optional<std::string>(user.id); }, [this] { return cachedProfile; }}};
  tamlo::testing::ScriptedSession transport;
  platform::backend::RestClient client{platform::backend::BackendEndpoint{backendUrl(), anonKey()},
                                       transport.session()};
  SyncService sync{client, *prefs, clock, devices, teams};
  TodoNodePtr root = makeEmptyRoot();
};

class ObservedTaskPushTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TEST_F(ObservedTaskPushTest, OwnEditsLandAndTheTeamsRowsAreNotSentAfterARestart) {
  const TestUser owner = createUser();
  ObserverDevice me(createUser());
  const std::string team = createTeam(owner, {{me.user.id, "observer"}});

  // The owner's team list with a task.
  tamlo::testing::SyncDevice o(owner);
  o.setTeams({team});
  auto rota = TodoNode::make("rota-" + randomId(), "Rota", true, {.ownerTeamId = team});
  rota->children.push_back(TodoNode::make("duty-" + randomId(), "Duty", false, {.ownerTeamId = team}));
  o.root->children.push_back(rota);
  o.push();
  const std::vector<std::string> teamIds{rota->id, rota->children[0]->id};
  const std::string before = serverRows(teamIds);

  // The last run: the account page had cached the profile.
  me.teams.setTeams({{.id = team, .name = "Team", .createdBy = owner.id}},
                    {{team, models::TeamRole::observer}});
  me.cachedProfile = me.user.id;
  auto own = TodoNode::make("own-" + randomId(), "Own", true);
  own->children.push_back(TodoNode::make("task-" + randomId(), "Task", false));
  me.root->children.push_back(own);
  me.push();
  me.root = runSync(me.sync.pullAndReconstruct(me.user.id));
  ASSERT_EQ(me.root->children.size(), 2u);

  // Restarted with the stored session; the account page was not opened.
  me.cachedProfile.reset();
  log::Capture logs;
  for (const char* text : {"first edit", "second edit"}) {
    SCOPED_TRACE(text);
    TodoNode* task = nullptr;
    for (auto& list : me.root->children) {
      if (list->id == own->id) task = list->children[0].get();
    }
    ASSERT_NE(task, nullptr);
    task->text = text;
    task->updatedAt = tamlo::testing::wallClockMs();
    me.push();
    EXPECT_EQ(serverText(task->id, me.user.id), text);
    EXPECT_EQ(serverRows(teamIds), before);
  }
  EXPECT_FALSE(logs.contains("push skipped refused row")) << logs.text();
}

}  // namespace
}  // namespace tamlo
