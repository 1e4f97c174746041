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
#include "templates/stored_template_changes.h"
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
    changes.setListeners([this](const templates::ChangeAnswer& a) { told.push_back(a); }, nullptr);
    service.load(user.id);
  }

  const TodoNodePtr& root() { return service.root(); }
  // Saves and sends what the save kept.
  void save() {
    service.save();
    send();
  }
  // Sends the kept changes in order; false when one could not be sent (it
  // stays, with those behind it).
  bool send() {
    changes.kick();
    spinUntil([&] { return !changes.busy(); });
    return changes.pending(user.id).empty();
  }
  std::vector<templates::TemplateChange> kept() const { return changes.pending(user.id); }
  void pull() { runSync(service.pullRemoteAndApply()); }
  // Waits until the template chain and the kept changes' round are idle.
  void settle() {
    drainMainContext();
    spinUntil([&] { return !sync.isBusy() && !changes.busy(); });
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
  std::vector<templates::ChangeAnswer> told;
  templates::StoredTemplateChanges changes{*prefs, clock, sync, [this] { return std::optional(user.id); }};
  templates::TemplateService service{*prefs, &sync, clock, &changes};
};

}  // namespace tamlo::testing
