/*
 * Keeps one process-wide SyncEnv, built on the first syncEnv() call, and pushes its three services
 * into SyncService after every change, so each replacement takes effect before the next sync use.
 */
#include "support/sync_env.h"

#include "sync/sync_service.h"

namespace tamlo::testing {
namespace {

void install(SyncEnv& env) {
  SyncService::setEnvironment({env.prefs, env.teams.get(), env.clock.get()});
}

}  // namespace

SyncEnv& syncEnv() {
  static SyncEnv env = [] {
    SyncEnv e{platform::makeInMemoryPreferenceStore(),
              std::make_shared<CachedTeamService>(platform::makeInMemoryPreferenceStore()),
              std::make_shared<platform::SystemClock>()};
    install(e);
    return e;
  }();
  return env;
}

void useSyncPreferences(std::shared_ptr<platform::PreferenceStore> prefs) {
  // A null argument restores the starting default, which here is a fresh in-memory store rather
  // than the earlier one.
  syncEnv().prefs = prefs ? std::move(prefs) : platform::makeInMemoryPreferenceStore();
  install(syncEnv());
}

void useSyncTeams(std::shared_ptr<TeamService> teams) {
  syncEnv().teams =
      teams ? std::move(teams) : std::make_shared<CachedTeamService>(platform::makeInMemoryPreferenceStore());
  install(syncEnv());
}

void useSyncClock(std::shared_ptr<platform::Clock> clock) {
  syncEnv().clock = clock ? std::move(clock) : std::make_shared<platform::SystemClock>();
  install(syncEnv());
}

}  // namespace tamlo::testing
