// Keeps a signed-in user's tree in line with the backend: the first load and
// sync, the initial sync (also the reconnect callback), one pull delta-else-
// full, the account's events, the return to the foreground, and the minute
// check that announces newly due tasks. The only caller of the connection
// state's transitions besides its own probe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/account_port.h"
#include "app/due_check.h"
#include "app/root_page_state.h"
#include "platform/clock.h"
#include "platform/task.h"
#include "realtime/change_triggers.h"
#include "sync/connection_service.h"
#include "sync/device_service.h"
#include "sync/sync_service.h"

namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo {

// The sync operations the orchestration runs; SyncService provides them.
// Optional ones may be empty.
struct RootSyncPorts {
  // Skips the push, leaving it pending, unless stillSignedIn() holds when it runs.
  std::function<platform::Task<bool>(TodoNodePtr root, std::string userId,
                                     std::function<bool()> stillSignedIn)>
      push;
  std::function<platform::Task<DeltaPullResult>(TodoNodePtr root, std::string userId)> pullDelta;
  std::function<platform::Task<TodoNodePtr>(std::string userId)> pullFull;
  std::function<platform::Task<std::string>()> deviceId;
  // The user's next pull is a full one (optional).
  std::function<void(std::string userId)> forgetWatermark;
  // Applies the profile's settings to the app and the root (optional).
  std::function<platform::Task<void>(TodoNodePtr root, std::string userId)> pullSettings;
  // Writes the root's theme and colours to the profile; logs its own failures (optional).
  std::function<void(std::string userId, TodoNodePtr root)> pushSettings;
  // True once after the user's team memberships changed (optional).
  std::function<bool()> takeMembershipChanged;
  // Reloads the user's running time entry (optional).
  std::function<void(std::string userId)> loadActiveEntry;
  // Switches the templates to the user's (none: the signed-out ones) when
  // they are not already (optional).
  std::function<void(std::optional<std::string> userId)> loadTemplates;
  // Starts the pull of the user's templates; runs after an initial sync
  // whose pull succeeded (optional).
  std::function<void(std::string userId)> pullTemplates;
  // Pulls the user's templates after another device changed them, and once
  // when their channel came up (optional: no templates channel without it).
  std::function<void(std::string userId)> templatesChangedElsewhere;
  // Whether a changed template row (its new image) was written here (optional).
  std::function<bool(const nlohmann::json& row)> templateWrittenHere;
  // Offers stored trees the account cannot see (optional).
  std::function<platform::Task<void>()> offerStranded;
  // A password-recovery link arrived (optional).
  std::function<void()> onPasswordRecovery;
  // The account signed out (optional).
  std::function<void()> signedOut;
  // Restores the cached teams and badges before the first sync (optional).
  std::function<void()> loadCaches;
  // Reloads the user's teams from the backend (optional).
  std::function<platform::Task<void>()> refreshTeams;
  // Starts a recount of the task badges from the backend; every pull that
  // brought rows starts one (optional).
  std::function<void()> refreshBadges;
};

// The pushes, pulls and device id of one installation's sync; the optional
// ports stay empty.
RootSyncPorts syncOperationPorts(SyncService& sync, DeviceService& devices);

class RootSyncOrchestrator {
 public:
  static constexpr int64_t kDueCheckMs = 60'000;
  static constexpr int64_t kDueLookBackMs = 15 * 60'000;

  // Everything given must outlive the orchestrator; triggers may be null
  // (no realtime). texts gives the catalogue in effect; announceDue receives
  // the due message.
  RootSyncOrchestrator(RootPageState& state, AccountPort& account, ConnectionService& connection,
                       RootSyncPorts ports, realtime::ChangeTriggers* triggers, platform::Clock& clock,
                       std::function<const l10n::AppLocalizations&()> texts,
                       std::function<void(DueAnnouncement)> announceDue);
  ~RootSyncOrchestrator();
  RootSyncOrchestrator(const RootSyncOrchestrator&) = delete;
  RootSyncOrchestrator& operator=(const RootSyncOrchestrator&) = delete;

  // Listens to the account, starts the due check and the first load and sync.
  void start();
  platform::Task<void> init();
  platform::Task<void> initSync(bool forceFullReconstruct = false);
  // One pull applied to the tree; true when it succeeded.
  platform::Task<bool> pullAndApply(bool forceFullReconstruct = false);
  void onAccountEvent(AccountPort::Event event, const std::optional<std::string>& userId);
  // The window became active again.
  platform::Task<void> onResumed();
  // The teams were read again by someone else (a page, an answer): a team
  // lost meanwhile pulls in full at once, not at the next return.
  void teamsRefreshed();
  void checkDueTasks();

  const std::optional<std::string>& userId() const { return user_; }
  bool subscribed() const { return syncChannel_ || notesChannel_ || timeChannel_ || templatesChannel_; }

 private:
  // A pull changed the tree in place: every page that shows part of it redraws.
  void announcePulled();
  void startBadgeRefresh();
  std::function<bool()> signedInCheck(const std::string& userId) const;
  std::function<void()> reconnect();
  // The save's push, marking the connection by its outcome.
  platform::Task<bool> pushAfterSave(TodoNodePtr root, std::string userId);
  platform::Task<void> guardedSync(bool forceFullReconstruct, std::string userId, std::string deviceId);
  platform::Task<bool> pushForInitialSync(std::string userId, std::string deviceId,
                                          std::optional<std::string>& failure);
  platform::Task<void> applySettings(std::string userId);
  // One pull that marks the connection online or offline by its outcome.
  platform::Task<void> pullAndMark();
  void subscribeRealtime(const std::string& userId, const std::string& deviceId);
  void tasksChanged();
  void tasksChannelLost();
  void dropRealtime();
  void forgetUser(const std::optional<std::string>& userId);
  platform::Task<void> signedInChain(std::string userId);
  // Its own refreshes are followed by its own pull.
  platform::Task<void> refreshTeams();
  platform::Task<void> pullAfterLostTeam(std::string userId);
  void scheduleDueCheck();
  // The tree still belongs to userId and nothing signed it out meanwhile.
  bool stillFor(const std::string& userId, uint64_t generation) const;

  RootPageState& state_;
  AccountPort& account_;
  ConnectionService& connection_;
  RootSyncPorts ports_;
  realtime::ChangeTriggers* triggers_;
  platform::Clock& clock_;
  std::function<const l10n::AppLocalizations&()> texts_;
  std::function<void(DueAnnouncement)> announceDue_;

  std::optional<std::string> user_;
  std::optional<std::string> device_;
  // Raised by every sign-out, so work begun for the previous user drops its result.
  uint64_t generation_ = 0;
  std::unique_ptr<realtime::ChangeSubscription> syncChannel_;
  std::unique_ptr<realtime::ChangeSubscription> notesChannel_;
  std::unique_ptr<realtime::ChangeSubscription> timeChannel_;
  std::unique_ptr<realtime::ChangeSubscription> teamsChannel_;
  std::unique_ptr<realtime::ChangeSubscription> templatesChannel_;
  // The tasks channel went down and is not back yet; a fresh subscription
  // (the probe's reconnect) inherits it, so its coming up is the return.
  bool channelLost_ = false;
  int ownTeamsRefreshes_ = 0;
  std::shared_ptr<void> accountListener_;
  platform::TimerId dueTimer_ = 0;
  int64_t lastDueCheck_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
