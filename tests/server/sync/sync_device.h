// One simulated installation for the sync's server tests: its own preference
// store, device id, teams, transport and sync service, talking to the
// throwaway stand-in as one user.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "sync/device_service.h"
#include "sync/sync_service.h"
#include "sync/sync_store.h"
#include "teams/team_access.h"

namespace tamlo::testing {

// A libsoup session whose requests the test may fail on the way out.
class ScriptedSession {
 public:
  enum class Fate {
    Send,
    Unauthorized,  // sent with a broken token: the server answers 401
    Unreachable,   // sent to a port nobody listens on
  };
  // Decides each request's fate from its method and path.
  using Script = std::function<Fate(const std::string& method, const std::string& path)>;

  ScriptedSession();
  ~ScriptedSession();
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;

  // None: every request is sent as it is.
  void setScript(Script script) { script_ = std::move(script); }
  SoupSession* session() const { return session_; }

 private:
  static void onQueued(SoupSession* session, SoupMessage* message, gpointer self);

  SoupSession* session_;
  Script script_;
};

// The wall clock in milliseconds, for the stamps of edits.
int64_t wallClockMs();

struct SyncDevice {
  explicit SyncDevice(server::testing::TestUser u);

  // The user's teams, all with the member role; none: teams not loaded.
  void setTeams(const std::vector<std::string>& teamIds);
  bool push();
  TodoNodePtr fullPull();
  DeltaPullResult delta();
  // What the sync keeps in this device's preference store.
  sync::SyncStore store() { return sync::SyncStore(*prefs, clock); }

  server::testing::TestUser user;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // Stands at the device's start: a watermark it sees never looks old.
  platform::FakeClock clock{wallClockMs()};
  DeviceService devices{*prefs};
  CachedTeamService teams{prefs};
  ScriptedSession transport;
  platform::backend::RestClient client;
  SyncService sync;
  TodoNodePtr root = makeEmptyRoot();
};

}  // namespace tamlo::testing
