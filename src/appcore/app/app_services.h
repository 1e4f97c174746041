// The composition root: every service of the running app, built once in
// dependency order and handed to whatever needs it through constructors.
// Nothing reaches these through a global; the app host owns the one instance.
#pragma once

#include <memory>
#include <string>

#include "accounts/auth_service.h"
#include "accounts/profile_backend.h"
#include "accounts/resilient_local_storage.h"
#include "app/ad_consent_service.h"
#include "notifications/notification_service.h"
#include "notifications/push_service.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/backend_endpoint.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "realtime/change_triggers.h"
#include "realtime/realtime_socket.h"
#include "settings/settings_service.h"
#include "sharing/sharing_service.h"
#include "sync/connection_service.h"
#include "sync/device_service.h"
#include "sync/sync_service.h"
#include "sync/task_badge_service.h"
#include "teams/team_access.h"
#include "teams/team_service.h"
#include "theme/theme_state.h"
#include "times/running_entry_feed.h"
#include "widgets/list_dependencies.h"

namespace tamlo {

class AppServices {
 public:
  // The local services over the given stores; the backend clients come later
  // (initBackend), since building them restores the stored session.
  AppServices(std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::PreferenceStore> preferences,
              std::shared_ptr<platform::SecureStore> secureStore,
              std::shared_ptr<NotificationService> notifications, std::shared_ptr<PushService> push);
  // Lands the last background write and closes the preference store, even
  // while pages still hold it.
  ~AppServices() = default;
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Session storage, database and authentication clients for endpoint; then
  // the stored session is restored. Throws when the endpoint is unusable.
  platform::Task<void> initBackend(platform::backend::BackendEndpoint endpoint);

  platform::Clock& clock() { return *clock_; }
  const std::shared_ptr<platform::PreferenceStore>& preferences() { return preferences_; }
  platform::SecureStore& secureStore() { return *secureStore_; }
  TeamService& teams() { return *teams_; }
  // The team operations (teams section, team edit page, pickers).
  BackendTeamService& teamService() { return *teams_; }
  SettingsService& settings() { return *settings_; }
  theme::ThemeState& theme() { return *theme_; }
  NotificationService& notifications() { return *notifications_; }
  PushService& push() { return *push_; }
  AdConsentService& adConsent() { return *adConsent_; }
  RunningEntryFeed& runningEntry() { return runningEntry_; }
  ConnectionService& connection() { return *connection_; }
  DeviceService& devices() { return *devices_; }
  TaskBadgeService& badges() { return *badges_; }
  ListDependencies listDependencies() { return {*settings_, *teams_, *clock_, *theme_, {}, teams_.get()}; }

  // Null until initBackend has run.
  ResilientLocalStorage* sessionStorage() { return sessionStorage_.get(); }
  platform::backend::AuthClient* auth() { return auth_.get(); }
  const std::shared_ptr<platform::backend::RestClient>& rest() { return rest_; }
  AuthService* authService() { return authService_.get(); }
  SyncService* sync() { return sync_.get(); }
  realtime::ChangeTriggers* changeTriggers() { return triggers_.get(); }
  platform::backend::StorageClient* storage() { return storage_.get(); }
  sharing::SharingService* sharing() { return sharing_.get(); }

 private:
  // Closes the store when the services go. Declared right after it, so
  // every service built on the store is gone first and none writes after.
  struct StoreCloser {
    std::shared_ptr<platform::PreferenceStore> store;
    ~StoreCloser();
  };
  // One probe of the backend for the connection state: recovers a session
  // when there is none, then reads the user's profile id; throws when either fails.
  platform::Task<void> probeBackend();
  void makeSharing();

  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::PreferenceStore> preferences_;
  StoreCloser preferencesCloser_;
  std::shared_ptr<platform::SecureStore> secureStore_;
  std::unique_ptr<BackendTeamService> teams_;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<theme::ThemeState> theme_;
  std::shared_ptr<NotificationService> notifications_;
  std::shared_ptr<PushService> push_;
  std::unique_ptr<AdConsentService> adConsent_;
  RunningEntryFeed runningEntry_;
  std::shared_ptr<ResilientLocalStorage> sessionStorage_;
  std::shared_ptr<platform::backend::RestClient> rest_;
  std::shared_ptr<platform::backend::AuthClient> auth_;
  std::unique_ptr<platform::backend::StorageClient> storage_;
  std::unique_ptr<RestProfileBackend> profiles_;
  std::unique_ptr<AuthService> authService_;
  platform::backend::AuthSubscription storageToken_;
  std::unique_ptr<DeviceService> devices_;
  std::unique_ptr<SyncService> sync_;
  std::unique_ptr<ConnectionService> connection_;
  std::unique_ptr<realtime::RealtimeSocket> realtime_;
  platform::backend::AuthSubscription realtimeToken_;
  std::unique_ptr<realtime::ChangeTriggers> triggers_;
  std::unique_ptr<platform::backend::FunctionsClient> functions_;
  platform::backend::AuthSubscription functionsToken_;
  // Built before the backend client (its cache shows at start); reads the
  // backend once initBackend has run.
  std::unique_ptr<TaskBadgeService> badges_;
  std::unique_ptr<sharing::SharingBackend> sharingBackend_;
  std::unique_ptr<sharing::SharingService> sharing_;
};

}  // namespace tamlo
