#include "app/app_services.h"

#include <glib.h>

#include <stdexcept>

#include "app/share_token.h"
#include "platform/log.h"
#include "realtime/soup_realtime_transport.h"

namespace tamlo {
namespace {

constexpr int64_t kProbeTimeoutMs = 8'000;

// A mistyped address would otherwise surface only as failing requests.
void requireHttpEndpoint(const platform::backend::BackendEndpoint& endpoint) {
  GUri* uri = g_uri_parse(endpoint.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
  const bool ok = scheme &&
                  (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                  g_uri_get_host(uri) && *g_uri_get_host(uri);
  if (uri) g_uri_unref(uri);
  if (!ok) throw std::runtime_error("the backend address is not an http or https address: " + endpoint.url);
}

}  // namespace

AppServices::AppServices(std::shared_ptr<platform::Clock> clock,
                         std::shared_ptr<platform::PreferenceStore> preferences,
                         std::shared_ptr<platform::SecureStore> secureStore,
                         std::shared_ptr<NotificationService> notifications,
                         std::shared_ptr<PushService> push)
    : clock_(std::move(clock)),
      preferences_(std::move(preferences)),
      preferencesCloser_{preferences_},
      secureStore_(std::move(secureStore)),
      teams_(std::make_unique<BackendTeamService>(
          preferences_, *clock_,
          TeamIdentity{[this]() -> std::optional<std::string> {
                         const auto* user = authService_ ? authService_->currentUser() : nullptr;
                         return user ? std::optional<std::string>(user->id) : std::nullopt;
                       },
                       [this]() -> std::optional<std::string> {
                         if (!authService_ || !authService_->cachedUser()) return std::nullopt;
                         return authService_->cachedUser()->id;
                       }})),
      settings_(std::make_unique<SettingsService>(preferences_, *teams_)),
      theme_(std::make_unique<theme::ThemeState>(*settings_)),
      notifications_(std::move(notifications)),
      push_(std::move(push)),
      adConsent_(std::make_unique<AdConsentService>(preferences_)),
      devices_(std::make_unique<DeviceService>(*preferences_)),
      connection_(std::make_unique<ConnectionService>(*clock_, [this] { return probeBackend(); })),
      badges_(
          std::make_unique<TaskBadgeService>(preferences_, nullptr, [this]() -> std::optional<std::string> {
            const auto* user = authService_ ? authService_->currentUser() : nullptr;
            return user ? std::optional<std::string>(user->id) : std::nullopt;
          })) {
  // The roles of the last run count before the backend answers.
  teams_->loadCache();
}

platform::Task<void> AppServices::probeBackend() {
  if (!auth_ || !rest_) throw std::runtime_error("no backend client");
  if (!auth_->currentUser()) {
    const bool recovered = co_await auth_->tryRecoverSession();
    if (!recovered) throw std::runtime_error("no session");
  }
  const platform::backend::AuthUser* user = auth_->currentUser();
  if (!user) throw std::runtime_error("no session");
  platform::backend::BoundQuery query = rest_->from("profiles");
  query.select("id").eq("id", user->id).limit(1);
  co_await platform::withTimeout(*clock_, query.get(), kProbeTimeoutMs);
}

AppServices::StoreCloser::~StoreCloser() {
  if (store) store->close();
}

platform::Task<void> AppServices::initBackend(platform::backend::BackendEndpoint endpoint) {
  requireHttpEndpoint(endpoint);
  sessionStorage_ = std::make_shared<ResilientLocalStorage>(supabaseSessionKeyFor(endpoint.url), secureStore_,
                                                            preferences_);
  co_await sessionStorage_->initialize();
  rest_ = std::make_shared<platform::backend::RestClient>(endpoint);
  auth_ = std::make_shared<platform::backend::AuthClient>(endpoint, sessionStorage_, *clock_);
  // Every request of the database client carries the session's current token.
  auth_->bindRestClient(rest_);
  badges_->setRestClient(rest_.get());
  sync_ = std::make_unique<SyncService>(*rest_, *preferences_, *clock_, *devices_, *teams_);
  storage_ = std::make_unique<platform::backend::StorageClient>(endpoint);
  storageToken_ = auth_->onAccessTokenChanged(
      [storage = storage_.get()](const std::string& token) { storage->setAccessToken(token); });
  profiles_ = std::make_unique<RestProfileBackend>(*rest_, *storage_);
  SignOutCleanup cleanup;
  cleanup.resetWatermark = [this](const std::string& userId) { sync_->resetWatermark(userId); };
  cleanup.clearUserCaches = [this] {
    teams_->clear();
    badges_->clear();
  };
  authService_ =
      std::make_unique<AuthService>(*auth_, *sessionStorage_, *profiles_, *clock_, std::move(cleanup));
  const std::string realtimeUrl = realtime::realtimeWebsocketUrl(endpoint.url, endpoint.anonKey);
  realtime_ = std::make_unique<realtime::RealtimeSocket>(
      *clock_,
      [realtimeUrl] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, realtimeUrl); },
      auth_->accessToken());
  realtimeToken_ =
      auth_->onAccessTokenChanged([this](const std::string& token) { realtime_->setAccessToken(token); });
  triggers_ = std::make_unique<realtime::ChangeTriggers>(*realtime_, *clock_);
  functions_ = std::make_unique<platform::backend::FunctionsClient>(endpoint);
  functionsToken_ = auth_->onAccessTokenChanged(
      [functions = functions_.get()](const std::string& token) { functions->setAccessToken(token); });
  teams_->connect(makeRestTeamBackend(*rest_, *functions_, *storage_));
  makeSharing();
  co_await auth_->initialize();
}

void AppServices::makeSharing() {
  sharingBackend_ = sharing::makeRestSharingBackend(*rest_, *functions_);
  sharing::SharingContext context;
  context.currentUser = [auth = auth_.get()]() -> std::optional<sharing::SharingUser> {
    const auto* user = auth->currentUser();
    if (!user) return std::nullopt;
    return sharing::SharingUser{user->id, user->email};
  };
  context.randomByte = sharing::secureRandomByte;
  context.log = [](const std::string& text) { log::raw(text); };
  context.webHost = shareWebHost();
  sharing_ = std::make_unique<sharing::SharingService>(*sharingBackend_, std::move(context));
}

}  // namespace tamlo
