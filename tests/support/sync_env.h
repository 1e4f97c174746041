// The environment the sync runs in during a test: preference store, teams and
// clock, installed into the sync before each use.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "teams/team_access.h"

namespace tamlo::testing {

struct SyncEnv {
  std::shared_ptr<platform::PreferenceStore> prefs;
  std::shared_ptr<TeamService> teams;
  std::shared_ptr<platform::Clock> clock;
};

// Installed on first use with an in-memory store, no teams and the system clock.
SyncEnv& syncEnv();
void useSyncPreferences(std::shared_ptr<platform::PreferenceStore> prefs);
// nullptr: no teams loaded.
void useSyncTeams(std::shared_ptr<TeamService> teams);
void useSyncClock(std::shared_ptr<platform::Clock> clock);

}  // namespace tamlo::testing
