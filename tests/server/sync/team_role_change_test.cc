// A member's role taken away by an admin on another device while the member's
// task page is open: the change arrives over realtime, the team service reads
// the roles again, and the open page locks within the wait with the typed
// note kept. An edit the backend refused meanwhile shows as stored again
// after the full pull the loss asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "detail/detail_page_state.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "realtime/change_triggers.h"
#include "realtime/soup_realtime_transport.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "teams/team_service.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

// The member's installation as the app wires its teams and realtime.
struct MemberApp {
  explicit MemberApp(const TestUser& u)
      : user(u),
        rest(BackendEndpoint{backendUrl(), anonKey()}),
        storage(BackendEndpoint{backendUrl(), anonKey()}),
        functions(BackendEndpoint{backendUrl(), anonKey()}),
        socket(
            clock,
            [url = realtime::realtimeWebsocketUrl(backendUrl(), anonKey())] {
              return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, url);
            },
            u.token) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
    teams.connect(makeRestTeamBackend(rest, functions, storage));
  }

  TestUser user;
  platform::SystemClock clock;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  BackendTeamService teams{prefs, clock,
                           TeamIdentity{[this] { return std::optional<std::string>(user.id); },
                                        [this] { return std::optional<std::string>(user.id); }}};
  realtime::RealtimeSocket socket;
  realtime::ChangeTriggers triggers{socket, clock};
};

class TeamRoleChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TEST_F(TeamRoleChangeTest, ADemotionElsewhereLocksTheOpenPageAndTheRefusedEditShowsAsStored) {
  const TestUser admin = createUser(), member = createUser();
  const std::string team = createTeam(admin, {{member.id, "member"}});

  // The member's team task, written by the member's sync.
  tamlo::testing::SyncDevice device(member);
  device.setTeams({team});
  auto task = TodoNode::make("duty-" + randomId(), "Duty", false, {.ownerTeamId = team});
  device.root->children.push_back(task);
  device.push();
  ASSERT_EQ(adminSql("select text from public.todos where id = $1", {task->id}).size(), 1u);

  MemberApp app(member);
  runSync(app.teams.refresh());
  ASSERT_TRUE(app.teams.canEditOwnedBy(team));
  int refreshes = 0;
  ListenerSubscription heard(app.teams, [&] { ++refreshes; });
  auto channel = app.triggers.subscribeToTeamMemberships(
      [&app] { platform::spawn(app.teams.refresh(), "teams"); }, member.id);
  ASSERT_TRUE(spinUntil([&] { return refreshes == 1; }, 10000)) << "read once the channel is up";

  // The page is open with a note being typed.
  detail::DetailOptions options;
  options.node = task;
  options.multiNotes = false;
  detail::DetailPageState page(options, app.teams, app.clock,
                               [] { return std::optional<detail::NoteUser>(); });
  page.start();
  page.markNoteEdited(0);
  const std::string typed = R"([{"insert":"typed before the lock\n"}])";
  ListenerSubscription locks(app.teams, [&] { page.lockIfAccessLost({typed}); });

  // An edit of the member's that has not reached the backend yet.
  task->text = "Renamed by the member";
  task->updatedAt = tamlo::testing::wallClockMs();

  // The admin, on another device, makes the member an observer.
  const auto row =
      adminSql("select id from internal.team_members where team_id = $1 and user_id = $2", {team, member.id});
  RequestOptions asAdmin;
  asAdmin.token = admin.token;
  asAdmin.prefer = "return=minimal";
  ASSERT_EQ(request("PATCH", "/rest/v1/team_members?id=eq." + *row.at(0).at(0),
                    nlohmann::json{{"role", "observer"}}.dump(), asAdmin)
                .status,
            204);

  ASSERT_TRUE(spinUntil([&] { return page.lockedByAccessLoss(); }, 10000));
  EXPECT_EQ(page.unsavedText(), "typed before the lock");
  EXPECT_FALSE(page.editable());
  EXPECT_TRUE(app.teams.takeMembershipChanged()) << "a lost right asks for a full pull";

  // The device still thought it a member: the backend refuses the row, and
  // the full pull shows the stored one.
  device.push();
  const TodoNodePtr pulled = device.fullPull();
  ASSERT_TRUE(pulled);
  const auto found = std::find_if(pulled->children.begin(), pulled->children.end(),
                                  [&](const TodoNodePtr& n) { return n->id == task->id; });
  ASSERT_NE(found, pulled->children.end());
  EXPECT_EQ((*found)->text, "Duty");
  channel->unsubscribe();
}

}  // namespace
}  // namespace tamlo
