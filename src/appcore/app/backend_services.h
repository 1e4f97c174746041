// The backend's clients and every service over them, built together once the
// stored session is restored (the boot step initSupabase): nothing in here is
// ever half made, so nobody asks whether a client is there yet.
#pragma once

#include <memory>
#include <string>

#include "accounts/auth_service.h"
#include "accounts/profile_backend.h"
#include "accounts/resilient_local_storage.h"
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
#include "sharing/sharing_service.h"
#include "sync/connection_service.h"
#include "sync/device_service.h"
#include "sync/outbox.h"
#include "sync/sync_service.h"
#include "sync/task_badge_service.h"
#include "teams/team_service.h"

namespace tamlo {

// What the backend services take from the local ones; all outlive them.
struct LocalServices {
  platform::Clock& clock;
  std::shared_ptr<platform::PreferenceStore> preferences;
  std::shared_ptr<platform::SecureStore> secureStore;
  DeviceService& devices;
  BackendTeamService& teams;
  TaskBadgeService& badges;
  // Keeps the writes of shared lists until the backend answers.
  sync::Outbox& outbox;
};

class BackendServices {
 public:
  // Session storage first (it restores the stored session), then the clients
  // and services over it; the caller then lets auth() read its session
  // (initialize). Throws when the endpoint is unusable.
  static platform::Task<std::unique_ptr<BackendServices>> open(platform::backend::BackendEndpoint endpoint,
                                                               LocalServices local);
  ~BackendServices();
  BackendServices(const BackendServices&) = delete;
  BackendServices& operator=(const BackendServices&) = delete;

  ResilientLocalStorage& sessionStorage() { return *sessionStorage_; }
  platform::backend::AuthClient& auth() { return *auth_; }
  platform::backend::RestClient& rest() { return *rest_; }
  platform::backend::StorageClient& storage() { return *storage_; }
  platform::backend::FunctionsClient& functions() { return *functions_; }
  AuthService& authService() { return *authService_; }
  SyncService& sync() { return *sync_; }
  ConnectionService& connection() { return *connection_; }
  realtime::ChangeTriggers& changeTriggers() { return *triggers_; }
  sharing::SharingService& sharing() { return *sharing_; }

 private:
  BackendServices(const platform::backend::BackendEndpoint& endpoint, LocalServices local,
                  std::shared_ptr<ResilientLocalStorage> sessionStorage);
  // One probe of the backend for the connection state: recovers a session
  // when there is none, then reads the user's profile id; throws when either fails.
  platform::Task<void> probe();
  void makeRealtime(const platform::backend::BackendEndpoint& endpoint);
  void makeSharing();

  LocalServices local_;
  std::shared_ptr<ResilientLocalStorage> sessionStorage_;
  std::shared_ptr<platform::backend::RestClient> rest_;
  std::shared_ptr<platform::backend::AuthClient> auth_;
  std::unique_ptr<platform::backend::StorageClient> storage_;
  std::unique_ptr<RestProfileBackend> profiles_;
  std::unique_ptr<accounts::CallbackStates> linkStates_;
  std::unique_ptr<AuthService> authService_;
  platform::backend::AuthSubscription storageToken_;
  std::unique_ptr<SyncService> sync_;
  std::unique_ptr<ConnectionService> connection_;
  std::unique_ptr<realtime::RealtimeSocket> realtime_;
  platform::backend::AuthSubscription realtimeToken_;
  std::unique_ptr<realtime::ChangeTriggers> triggers_;
  std::unique_ptr<platform::backend::FunctionsClient> functions_;
  platform::backend::AuthSubscription functionsToken_;
  std::unique_ptr<sharing::SharingBackend> sharingBackend_;
  std::unique_ptr<sharing::SharingService> sharing_;
};

}  // namespace tamlo
