/*
 * Implements the simulated sync device and its scriptable transport. ScriptedSession inspects each
 * request as libsoup queues it and, following the test's script, sends it unchanged, swaps its
 * token so the server answers 401, or points it at port 9. SyncDevice connects its members in
 * declaration order and drives each sync call to completion on the run loop.
 */
#include "server/sync/sync_device.h"

#include "support/run_loop.h"

namespace tamlo::testing {

int64_t wallClockMs() {
  // g_get_real_time is in microseconds; dividing by 1000 gives milliseconds.
  return g_get_real_time() / 1000;
}

ScriptedSession::ScriptedSession() : session_(soup_session_new_with_options("timeout", 60, nullptr)) {
  g_signal_connect(session_, "request-queued", G_CALLBACK(&ScriptedSession::onQueued), this);
}

ScriptedSession::~ScriptedSession() {
  // Disconnecting first keeps a request queued after destruction from calling onQueued with a
  // dangling this.
  g_signal_handlers_disconnect_by_data(session_, this);
  g_object_unref(session_);
}

void ScriptedSession::onQueued(SoupSession*, SoupMessage* message, gpointer self) {
  auto* scripted = static_cast<ScriptedSession*>(self);
  if (!scripted->script_) return;
  GUri* uri = soup_message_get_uri(message);
  switch (scripted->script_(soup_message_get_method(message), g_uri_get_path(uri))) {
    case Fate::Send:
      return;
    case Fate::Unauthorized:
      soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization",
                                   "Bearer not-a-token");
      return;
    case Fate::Unreachable: {
      // soup_uri_copy returns a new reference, so it is released after soup_message_set_uri.
      GUri* nowhere = soup_uri_copy(uri, SOUP_URI_PORT, 9, SOUP_URI_NONE);
      soup_message_set_uri(message, nowhere);
      g_uri_unref(nowhere);
      return;
    }
  }
}

// Initialisation follows the header's declaration order: client needs transport, and sync needs
// prefs, clock, devices and teams.
SyncDevice::SyncDevice(server::testing::TestUser u)
    : user(std::move(u)),
      client(platform::backend::BackendEndpoint{server::testing::backendUrl(), server::testing::anonKey()},
             transport.session()),
      sync(client, *prefs, clock, devices, teams) {
  client.setAccessToken(user.token);
}

void SyncDevice::setTeams(const std::vector<std::string>& teamIds) {
  std::vector<models::Team> list;
  std::map<std::string, models::TeamRole> roles;
  for (const auto& t : teamIds) {
    list.push_back({.id = t, .name = t, .createdBy = "x"});
    roles[t] = models::TeamRole::member;
  }
  teams.setTeams(list, roles);
}

bool SyncDevice::push() {
  return runSync(sync.push(root, user.id));
}

TodoNodePtr SyncDevice::fullPull() {
  return runSync(sync.pullAndReconstruct(user.id));
}

DeltaPullResult SyncDevice::delta() {
  return runSync(sync.pullDelta(root, user.id));
}

}  // namespace tamlo::testing
