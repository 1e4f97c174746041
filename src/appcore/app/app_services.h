// The composition root: every service of the running app, built once in
// dependency order and handed to whatever needs it through constructors.
// Nothing reaches these through a global; the app host owns the one instance.
#pragma once

#include <memory>
#include <string>

#include "ads/ad_consent_service.h"
#include "ads/ads_service.h"
#include "app/backend_services.h"
#include "notifications/notification_service.h"
#include "notifications/push_service.h"
#include "platform/backend/backend_endpoint.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "settings/settings_service.h"
#include "sync/device_service.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "sync/task_badge_service.h"
#include "teams/team_access.h"
#include "teams/team_service.h"
#include "theme/theme_state.h"
#include "times/running_entry_feed.h"
#include "widgets/list_dependencies.h"

namespace tamlo {

class AppServices {
 public:
  // The local services over the given stores; the backend services come
  // later (initBackend), since building them restores the stored session.
  // Without an outbox file the unsent writes live in memory (the screens
  // harness and tests that never quit).
  AppServices(std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::PreferenceStore> preferences,
              std::shared_ptr<platform::SecureStore> secureStore,
              std::shared_ptr<NotificationService> notifications, std::shared_ptr<PushService> push,
              std::unique_ptr<sync::Outbox> outbox = nullptr);
  // Lands the last background write and closes the preference store, even
  // while pages still hold it.
  ~AppServices() = default;
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // The backend's clients and services for endpoint (BackendServices), then
  // the stored session is restored. Throws when the endpoint is unusable.
  // The outbox then sends for the signed-in account, at once and whenever
  // the connection comes back.
  platform::Task<void> initBackend(platform::backend::BackendEndpoint endpoint);
  // Whether initBackend has built the backend services.
  bool hasBackend() const { return backend_ != nullptr; }
  // The backend services; only after initBackend (start-up has failed
  // otherwise, and nothing past it runs): a logic error before.
  BackendServices& backend();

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
  ads::AdsService& ads() { return *ads_; }
  RunningEntryFeed& runningEntry() { return runningEntry_; }
  DeviceService& devices() { return *devices_; }
  TaskBadgeService& badges() { return *badges_; }
  // Writes kept until the backend takes them; one of each per process.
  sync::Outbox& outbox() { return *outbox_; }
  sync::OutboxSender& outboxSender() { return *outboxSender_; }
  ListDependencies listDependencies() { return {*settings_, *teams_, *clock_, *theme_, {}, teams_.get()}; }

 private:
  // Closes the store when the services go. Declared right after it, so
  // every service built on the store is gone first and none writes after.
  struct StoreCloser {
    std::shared_ptr<platform::PreferenceStore> store;
    ~StoreCloser();
  };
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
  std::unique_ptr<ads::AdDiagnostics> adDiagnostics_;
  std::unique_ptr<ads::MediationGateway> mediation_;
  std::unique_ptr<ads::AdsService> ads_;
  RunningEntryFeed runningEntry_;
  std::unique_ptr<DeviceService> devices_;
  // Built before the backend (their caches show at start); they read the
  // backend once initBackend has run.
  std::unique_ptr<TaskBadgeService> badges_;
  // Before the backend: the senders' handlers reach it, never the reverse.
  std::unique_ptr<sync::Outbox> outbox_;
  std::unique_ptr<sync::OutboxSender> outboxSender_;
  std::unique_ptr<BackendServices> backend_;
  platform::backend::AuthSubscription outboxAccount_;
  ListenerSubscription outboxOnline_;
  // The account whose entries may be sent: fully signed in (second factor
  // included), else none.
  void updateOutboxAccount();
};

}  // namespace tamlo
