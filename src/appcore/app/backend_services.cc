/*
 * Opens the backend for one endpoint. open checks the address and restores the stored session
 * before constructing. The constructor builds the REST, auth and storage clients, then the
 * services over them. It forwards every access-token change to the REST, storage, realtime and
 * functions clients. It hands the REST client to the badges and a team backend to the teams, which
 * outlive this object. The destructor detaches the badges from the REST client. probe gives the
 * connection service its reachability check.
 */
#include "app/backend_services.h"

#include <glib.h>

#include <stdexcept>

#include "app/share_token.h"
#include "platform/log.h"
#include "realtime/soup_realtime_transport.h"

namespace tamlo {
namespace {

// Eight seconds for one probe query.
constexpr int64_t kProbeTimeoutMs = 8'000;

// A mistyped address would otherwise surface only as failing requests.
void requireHttpEndpoint(const platform::backend::BackendEndpoint& endpoint) {
  GUri* uri = g_uri_parse(endpoint.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
  const bool ok = scheme &&
                  (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                  g_uri_get_host(uri) && *g_uri_get_host(uri);
  // Released before a possible throw, so the rejected path does not keep the URI.
  if (uri) g_uri_unref(uri);
  if (!ok) throw std::runtime_error("the backend address is not an http or https address: " + endpoint.url);
}

}  // namespace

platform::Task<std::unique_ptr<BackendServices>> BackendServices::open(
    platform::backend::BackendEndpoint endpoint, LocalServices local) {
  requireHttpEndpoint(endpoint);
  // The session key is derived from the endpoint address, so each backend address keeps its own
  // stored session in the secure store, with preferences as the other store.
  auto sessionStorage = std::make_shared<ResilientLocalStorage>(supabaseSessionKeyFor(endpoint.url),
                                                                local.secureStore, local.preferences);
  // Awaited before construction, so the auth client built below starts from the restored session.
  co_await sessionStorage->initialize();
  // Plain new, because the constructor is private and std::make_unique cannot reach it.
  co_return std::unique_ptr<BackendServices>(new BackendServices(endpoint, local, std::move(sessionStorage)));
}

BackendServices::BackendServices(const platform::backend::BackendEndpoint& endpoint, LocalServices local,
                                 std::shared_ptr<ResilientLocalStorage> sessionStorage)
    : local_(std::move(local)),
      sessionStorage_(std::move(sessionStorage)),
      rest_(std::make_shared<platform::backend::RestClient>(endpoint)),
      auth_(std::make_shared<platform::backend::AuthClient>(endpoint, sessionStorage_, local_.clock)),
      storage_(std::make_unique<platform::backend::StorageClient>(endpoint)) {
  // Every request of the database client carries the session's current token.
  auth_->bindRestClient(rest_);
  // The badges get a raw pointer; the destructor clears it before rest_ goes.
  local_.badges.setRestClient(rest_.get());
  // Built before the sign-out cleanup below, whose watermark lambda calls sync_.
  sync_ =
      std::make_unique<SyncService>(*rest_, *local_.preferences, local_.clock, local_.devices, local_.teams);
  // Keeping the subscription as a member keeps the storage client's token current for as long as
  // this object lives.
  storageToken_ = auth_->onAccessTokenChanged(
      [storage = storage_.get()](const std::string& token) { storage->setAccessToken(token); });
  profiles_ = std::make_unique<RestProfileBackend>(*rest_, *storage_);
  // On sign-out the cleanup resets that user's sync watermark and empties the team and badge
  // caches.
  SignOutCleanup cleanup;
  cleanup.resetWatermark = [this](const std::string& userId) { sync_->resetWatermark(userId); };
  cleanup.clearUserCaches = [this] {
    local_.teams.clear();
    local_.badges.clear();
  };
  linkStates_ = std::make_unique<accounts::CallbackStates>(*local_.preferences, local_.clock);
  authService_ = std::make_unique<AuthService>(*auth_, *sessionStorage_, *profiles_, local_.clock,
                                               std::move(cleanup), linkStates_.get());
  // The connection state is judged by running probe.
  connection_ = std::make_unique<ConnectionService>(local_.clock, [this] { return probe(); });
  makeRealtime(endpoint);
  functions_ = std::make_unique<platform::backend::FunctionsClient>(endpoint);
  functionsToken_ = auth_->onAccessTokenChanged(
      [functions = functions_.get()](const std::string& token) { functions->setAccessToken(token); });
  // Needs functions_, built just above.
  local_.teams.connect(makeRestTeamBackend(*rest_, *functions_, *storage_));
  // Comes last, since the sharing backend uses rest_ and functions_.
  makeSharing();
}

// The badges and teams outlive the clients they were handed.
BackendServices::~BackendServices() {
  local_.badges.setRestClient(nullptr);
}

platform::Task<void> BackendServices::probe() {
  // With no current user, one session recovery is tried; failing it counts as offline.
  if (!auth_->currentUser()) {
    const bool recovered = co_await auth_->tryRecoverSession();
    if (!recovered) throw std::runtime_error("no session");
  }
  const platform::backend::AuthUser* user = auth_->currentUser();
  if (!user) throw std::runtime_error("no session");
  // Reads at most one profile id under the probe timeout. The result is discarded; only success or
  // an exception matters.
  platform::backend::BoundQuery query = rest_->from("profiles");
  query.select("id").eq("id", user->id).limit(1);
  co_await platform::withTimeout(local_.clock, query.get(), kProbeTimeoutMs);
}

void BackendServices::makeRealtime(const platform::backend::BackendEndpoint& endpoint) {
  // The socket address is derived from the endpoint address and the anonymous key.
  const std::string realtimeUrl = realtime::realtimeWebsocketUrl(endpoint.url, endpoint.anonKey);
  // The factory makes a fresh transport on each call from its own copy of the address. The socket
  // starts with the token current now.
  realtime_ = std::make_unique<realtime::RealtimeSocket>(
      local_.clock,
      [realtimeUrl] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, realtimeUrl); },
      auth_->accessToken());
  realtimeToken_ =
      auth_->onAccessTokenChanged([this](const std::string& token) { realtime_->setAccessToken(token); });
  triggers_ = std::make_unique<realtime::ChangeTriggers>(*realtime_, local_.clock);
}

void BackendServices::makeSharing() {
  sharingBackend_ = sharing::makeRestSharingBackend(*rest_, *functions_);
  sharing::SharingContext context;
  // Read at each call, so sharing sees the user at the time of use.
  context.currentUser = [auth = auth_.get()]() -> std::optional<sharing::SharingUser> {
    const auto* user = auth->currentUser();
    if (!user) return std::nullopt;
    return sharing::SharingUser{user->id, user->email};
  };
  context.randomByte = sharing::secureRandomByte;
  context.log = [](const std::string& text) { log::raw(text); };
  context.webHost = shareWebHost();
  context.outbox = &local_.outbox;
  // Captures the clock by reference; LocalServices' members outlive this object.
  context.nowMs = [&clock = local_.clock] { return clock.nowMs(); };
  sharing_ = std::make_unique<sharing::SharingService>(*sharingBackend_, std::move(context));
}

}  // namespace tamlo
