// One installation's templates for the server tests: its own preference
// store, teams, client, template sync and store, signed in as one user.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "teams/team_access.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"

namespace tamlo::testing {

struct TemplateDevice {
  explicit TemplateDevice(server::testing::TestUser u, const std::vector<std::string>& teamIds = {},
                          models::TeamRole role = models::TeamRole::member)
      : user(std::move(u)),
        client(platform::backend::BackendEndpoint{server::testing::backendUrl(), server::testing::anonKey()},
               transport.session()) {
    client.setAccessToken(user.token);
    teams.setProfileProbe([] { return true; });
    std::vector<models::Team> list;
    std::map<std::string, models::TeamRole> roles;
    for (const auto& t : teamIds) {
      list.push_back({.id = t, .name = t, .createdBy = "x"});
      roles[t] = role;
    }
    teams.setTeams(list, roles);
    service.load(user.id);
  }

  const TodoNodePtr& root() { return service.root(); }
  // Saves and waits until its push went out.
  void save() {
    service.save();
    settle();
  }
  void pull() { runSync(service.pullRemoteAndApply()); }
  // Waits until the template chain is idle.
  void settle() {
    drainMainContext();
    spinUntil([&] { return !sync.isBusy(); });
  }
  // What a fresh installation of the user would pull.
  TodoNodePtr freshPull() {
    auto prefs2 = platform::makeInMemoryPreferenceStore();
    templates::TemplateSyncService other(client, *prefs2, teams);
    auto pulled = runSync(other.pullAndReconstruct(user.id));
    return pulled && pulled->root ? pulled->root : templates::makeTemplatesRoot();
  }

  server::testing::TestUser user;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock{wallClockMs()};
  CachedTeamService teams{prefs};
  ScriptedSession transport;
  platform::backend::RestClient client;
  templates::TemplateSyncService sync{client, *prefs, teams};
  templates::TemplateService service{*prefs, &sync, clock};
};

}  // namespace tamlo::testing
