#include "app/root_sync_orchestrator.h"

#include <exception>
#include <utility>

#include "app/full_pull_merge.h"
#include "l10n/app_localizations.h"
#include "platform/log.h"

namespace tamlo {

RootSyncPorts syncOperationPorts(SyncService& sync, DeviceService& devices) {
  RootSyncPorts ports;
  ports.push = [&sync](TodoNodePtr root, std::string userId, std::function<bool()> stillSignedIn) {
    return sync.push(std::move(root), std::move(userId), std::move(stillSignedIn));
  };
  ports.pullDelta = [&sync](TodoNodePtr root, std::string userId) {
    return sync.pullDelta(std::move(root), std::move(userId));
  };
  ports.pullFull = [&sync](std::string userId) { return sync.pullAndReconstruct(std::move(userId)); };
  ports.deviceId = [&devices] { return devices.getDeviceId(); };
  ports.forgetWatermark = [&sync](std::string userId) { sync.resetWatermark(userId); };
  return ports;
}

RootSyncOrchestrator::RootSyncOrchestrator(RootPageState& state, AccountPort& account,
                                           ConnectionService& connection, RootSyncPorts ports,
                                           realtime::ChangeTriggers* triggers, platform::Clock& clock,
                                           std::function<const l10n::AppLocalizations&()> texts,
                                           std::function<void(DueAnnouncement)> announceDue)
    : state_(state),
      account_(account),
      connection_(connection),
      ports_(std::move(ports)),
      triggers_(triggers),
      clock_(clock),
      texts_(std::move(texts)),
      announceDue_(std::move(announceDue)),
      lastDueCheck_(clock.nowMs() - kDueLookBackMs) {
  RootPageHooks hooks;
  // Every save of a signed-in user's tree goes up at once.
  hooks.push = [this](TodoNodePtr root, std::string, std::string userId) {
    return pushAfterSave(std::move(root), std::move(userId));
  };
  hooks.pullAfterPush = [this] { platform::spawn(pullAndApply(), "sync"); };
  hooks.pushSettings = ports_.pushSettings;
  state_.setHooks(std::move(hooks));
}

// A push may wait behind other jobs while the account switches; the backend
// client then holds the next account's token. One queued before a sign-out
// never goes, even when its user is back: it holds the tree object of before,
// whose rows would reach the server after, and with later stamps than, the
// edits made since on the tree read back at the sign-in, which then lose.
std::function<bool()> RootSyncOrchestrator::signedInCheck(const std::string& userId) const {
  return [this, userId, generation = generation_] {
    return generation == generation_ && account_.sessionUserId() == userId;
  };
}

// A save's push tells whether the backend is reached as well as a pull
// does: a failure is shown at once, not only at the next pull.
platform::Task<bool> RootSyncOrchestrator::pushAfterSave(TodoNodePtr root, std::string userId) {
  platform::AliveToken alive = lifetime_.token();
  auto stillSignedIn = signedInCheck(userId);
  std::exception_ptr failure;
  bool unacknowledged = false;
  try {
    unacknowledged = co_await ports_.push(std::move(root), std::move(userId), stillSignedIn);
  } catch (...) {
    failure = std::current_exception();
  }
  // A push skipped or finished for a user signed out meanwhile says nothing.
  if (alive && stillSignedIn()) {
    if (failure) {
      connection_.markOffline(reconnect(), shortReason(describeError(failure)));
    } else {
      connection_.markOnline(reconnect());
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return unacknowledged;
}

RootSyncOrchestrator::~RootSyncOrchestrator() {
  clock_.cancel(dueTimer_);
  state_.setHooks({});
}

void RootSyncOrchestrator::start() {
  accountListener_ =
      account_.listen([this](AccountPort::Event event, const std::optional<std::string>& userId) {
        onAccountEvent(event, userId);
      });
  scheduleDueCheck();
  platform::spawn(init(), "init");
}

platform::Task<void> RootSyncOrchestrator::init() {
  platform::AliveToken alive = lifetime_.token();
  try {
    const std::optional<std::string> userId = account_.sessionUserId();
    state_.loadLocal(userId);
    if (ports_.loadTemplates) ports_.loadTemplates(userId);
    if (ports_.loadCaches) ports_.loadCaches();
    if (userId && ports_.refreshBadges) ports_.refreshBadges();
    if (userId) co_await refreshTeams();
    if (!alive) co_return;
    co_await initSync();
    if (alive && ports_.offerStranded) platform::spawn(ports_.offerStranded(), "localScan");
  } catch (...) {
    log::line("init", "failed: " + describeError(std::current_exception()));
    if (alive && !state_.root()) state_.replaceRoot(makeEmptyRoot());
  }
}

std::function<void()> RootSyncOrchestrator::reconnect() {
  platform::AliveToken alive = lifetime_.token();
  return [this, alive] {
    if (alive) platform::spawn(initSync(), "sync");
  };
}

bool RootSyncOrchestrator::stillFor(const std::string& userId, uint64_t generation) const {
  return generation == generation_ && user_ == userId && state_.loadedForUserId() == userId;
}

platform::Task<void> RootSyncOrchestrator::initSync(bool forceFullReconstruct) {
  platform::AliveToken alive = lifetime_.token();
  if (!account_.isLoggedIn() || !state_.root()) co_return;
  const uint64_t generation = generation_;
  std::optional<std::string> profileFailure;
  try {
    user_ = co_await account_.fetchProfileUserId();
  } catch (...) {
    const std::string error = describeError(std::current_exception());
    profileFailure = shortReason(error);
    log::line("sync", "fetchProfile failed: " + error);
  }
  if (!alive || generation != generation_) co_return;
  if (!user_) user_ = account_.cachedUserId();
  if (!user_) user_ = account_.sessionUserId();
  if (!device_ && ports_.deviceId) device_ = co_await ports_.deviceId();
  if (!alive || generation != generation_) co_return;
  state_.setUserId(user_);
  state_.setDeviceId(device_);
  if (user_ && ports_.loadTemplates) ports_.loadTemplates(user_);
  if (!user_ || !device_) {
    if (profileFailure) connection_.markOffline(reconnect(), profileFailure);
    co_return;
  }
  try {
    co_await guardedSync(forceFullReconstruct, *user_, *device_);
  } catch (...) {
    const std::string error = describeError(std::current_exception());
    log::line("sync", "initSync failed: " + error);
    if (alive) connection_.markOffline(reconnect(), shortReason(error));
  }
}

platform::Task<bool> RootSyncOrchestrator::pushForInitialSync(std::string userId, std::string deviceId,
                                                              std::optional<std::string>& failure) {
  (void)deviceId;
  const TodoNodePtr root = state_.root();
  if (!root || (root->children.empty() && root->trashBin.empty())) co_return true;
  try {
    auto stillSignedIn = signedInCheck(userId);
    co_await ports_.push(root, std::move(userId), std::move(stillSignedIn));
    co_return true;
  } catch (...) {
    const std::string error = describeError(std::current_exception());
    log::line("sync", "push failed: " + error);
    failure = shortReason(error);
    co_return false;
  }
}

platform::Task<void> RootSyncOrchestrator::guardedSync(bool forceFullReconstruct, std::string userId,
                                                       std::string deviceId) {
  platform::AliveToken alive = lifetime_.token();
  const uint64_t generation = generation_;
  std::optional<std::string> pushFailure;
  const bool pushed = co_await pushForInitialSync(userId, deviceId, pushFailure);
  if (!alive || !stillFor(userId, generation)) co_return;
  if (pushed) {
    const bool pulled = co_await pullAndApply(forceFullReconstruct);
    if (!alive || !stillFor(userId, generation)) co_return;
    if (!pulled) {
      connection_.markOffline(reconnect(), std::string("pull"));
      co_return;
    }
    connection_.markOnline(reconnect());
    co_await applySettings(userId);
    if (!alive || !stillFor(userId, generation)) co_return;
    if (ports_.pullTemplates) ports_.pullTemplates(userId);
  } else {
    connection_.markOffline(reconnect(), pushFailure);
  }
  if (ports_.loadActiveEntry) ports_.loadActiveEntry(userId);
  subscribeRealtime(userId, deviceId);
}

platform::Task<void> RootSyncOrchestrator::applySettings(std::string userId) {
  if (!ports_.pullSettings) co_return;
  platform::AliveToken alive = lifetime_.token();
  const TodoNodePtr root = state_.root();
  const auto before = std::make_tuple(root->themeIndex, root->customColorTop, root->customColorBottom);
  try {
    co_await ports_.pullSettings(root, userId);
  } catch (...) {
    log::line("sync", "pullSettings failed (non-fatal): " + describeError(std::current_exception()));
  }
  if (!alive || state_.root() != root) co_return;
  if (before != std::make_tuple(root->themeIndex, root->customColorTop, root->customColorBottom)) {
    state_.replaceRoot(root);
    state_.saveInBackground();
  }
}

void RootSyncOrchestrator::subscribeRealtime(const std::string& userId, const std::string& deviceId) {
  if (!triggers_) return;
  dropRealtime();
  platform::AliveToken alive = lifetime_.token();
  auto pull = [this, alive] {
    if (alive) platform::spawn(pullAndApply(), "sync");
  };
  auto onTasks = [this, alive] {
    if (alive) tasksChanged();
  };
  auto onLost = [this, alive] {
    if (alive) tasksChannelLost();
  };
  syncChannel_ = triggers_->subscribeToChanges(deviceId, onTasks, userId, onLost);
  notesChannel_ = triggers_->subscribeToNoteChanges(pull, userId);
  timeChannel_ = triggers_->subscribeToTimeEntries(
      [this, alive, userId] {
        if (alive && user_ == userId && ports_.loadActiveEntry) ports_.loadActiveEntry(userId);
      },
      userId);
  // Not through refreshTeams(): a team lost here must start its own full pull
  // (teamsRefreshed), as no pull of the orchestrator waits for this one.
  teamsChannel_ = triggers_->subscribeToTeamMemberships(
      [this, alive, userId] {
        if (alive && user_ == userId && ports_.refreshTeams) platform::spawn(ports_.refreshTeams(), "teams");
      },
      userId);
  if (ports_.templatesChangedElsewhere) {
    templatesChannel_ = triggers_->subscribeToTemplateChanges(
        ports_.templateWrittenHere,
        [this, alive, userId] {
          if (alive && user_ == userId) ports_.templatesChangedElsewhere(userId);
        },
        userId);
  }
}

// A lost channel means the backend is likely gone: shown at once rather than
// at the next failed pull. Its return pulls what was missed meanwhile and
// decides the connection state as a return to the foreground does.
void RootSyncOrchestrator::tasksChannelLost() {
  channelLost_ = true;
  connection_.markOffline(reconnect(), std::string("realtime"));
}

void RootSyncOrchestrator::tasksChanged() {
  if (std::exchange(channelLost_, false)) {
    platform::spawn(pullAndMark(), "sync");
  } else {
    platform::spawn(pullAndApply(), "sync");
  }
}

void RootSyncOrchestrator::dropRealtime() {
  syncChannel_.reset();
  notesChannel_.reset();
  timeChannel_.reset();
  teamsChannel_.reset();
  templatesChannel_.reset();
}

namespace {

// Ends the state's in-place changes when the pull's block is left, however.
struct InPlaceScope {
  RootPageState& state;
  platform::AliveToken alive;
  ~InPlaceScope() {
    if (alive) state.endInPlaceChanges();
  }
};

}  // namespace

platform::Task<bool> RootSyncOrchestrator::pullAndApply(bool forceFullReconstruct) {
  platform::AliveToken alive = lifetime_.token();
  if (!user_ || !device_) co_return false;
  const std::string userId = *user_;
  const uint64_t generation = generation_;
  // Another account's tree is never the target of this user's rows.
  if (state_.loadedForUserId() != userId) co_return false;
  if (ports_.takeMembershipChanged && ports_.takeMembershipChanged()) forceFullReconstruct = true;

  const TodoNodePtr root = state_.root();
  if (!forceFullReconstruct && root) {
    // The delta changes the live tree across awaits: no save may mix slices
    // from before and after it.
    state_.beginInPlaceChanges();
    InPlaceScope scope{state_, alive};
    const DeltaPullResult delta = co_await ports_.pullDelta(root, userId);
    if (!alive || !stillFor(userId, generation)) co_return true;
    if (!delta.needsFullPull) {
      // The delta pull has written the tree document itself.
      if (delta.todosApplied + delta.trashApplied + delta.notesApplied > 0) {
        startBadgeRefresh();
        state_.replaceRoot(root);
        announcePulled();
        state_.debouncedReschedule();
      }
      co_return true;
    }
  }
  const int64_t editsBefore = state_.treeChanges().value();
  TodoNodePtr pulled = co_await ports_.pullFull(userId);
  if (!pulled) co_return false;
  if (!alive) co_return true;
  if (!stillFor(userId, generation)) {
    // The pull moved the user's watermark on, but its tree was never kept.
    if (ports_.forgetWatermark) ports_.forgetWatermark(userId);
    co_return true;
  }
  // An edit saved meanwhile is not in the pulled tree and would be dropped;
  // its push is queued behind this pull, so pull again after it.
  if (state_.treeChanges().value() != editsBefore) co_return co_await pullAndApply(true);
  startBadgeRefresh();
  const TodoNodePtr live = state_.root();
  if (live) {
    carryLocalValues(*live, *pulled);
    applyInPlace(*live, std::move(pulled));
    state_.replaceRoot(live);
  } else {
    state_.replaceRoot(std::move(pulled));
  }
  announcePulled();
  state_.saveInBackground();
  state_.debouncedReschedule();
  co_return true;
}

// A pull that brought rows recounts the badges: mails and files may have
// come with them.
void RootSyncOrchestrator::startBadgeRefresh() {
  if (ports_.refreshBadges) ports_.refreshBadges();
}

// Pages pushed over the root (sub-lists, task pages) show the same tree
// objects and listen to its changes, not to the root's state.
void RootSyncOrchestrator::announcePulled() {
  state_.treeChanges().raise();
}

void RootSyncOrchestrator::onAccountEvent(AccountPort::Event event,
                                          const std::optional<std::string>& userId) {
  switch (event) {
    case AccountPort::Event::passwordRecovery:
      if (ports_.onPasswordRecovery) ports_.onPasswordRecovery();
      return;
    case AccountPort::Event::signedIn:
      if (userId) platform::spawn(signedInChain(*userId), "authSub.signedIn");
      return;
    case AccountPort::Event::signedOut:
      log::line("signOut", "event received");
      connection_.markOffline();
      // Nothing heard or pulled for the previous user may run any more.
      dropRealtime();
      channelLost_ = false;
      ++generation_;
      log::line("signOut", "services cleared");
      forgetUser(std::nullopt);
      if (ports_.signedOut) ports_.signedOut();
      log::line("signOut", "post-frame: done");
      return;
  }
}

void RootSyncOrchestrator::forgetUser(const std::optional<std::string>& userId) {
  user_.reset();
  device_.reset();
  state_.setUserId(std::nullopt);
  state_.setDeviceId(std::nullopt);
  state_.loadLocal(userId);
  if (ports_.loadTemplates) ports_.loadTemplates(userId);
}

platform::Task<void> RootSyncOrchestrator::signedInChain(std::string userId) {
  platform::AliveToken alive = lifetime_.token();
  try {
    state_.loadLocal(userId);
    if (ports_.loadTemplates) ports_.loadTemplates(userId);
    // The previous user's badges went with the sign-out.
    if (account_.isLoggedIn() && ports_.refreshBadges) ports_.refreshBadges();
    // The account's teams scope its first pull and bring its invitations.
    if (account_.isLoggedIn()) co_await refreshTeams();
    if (!alive) co_return;
    co_await initSync();
    if (alive && ports_.offerStranded) co_await ports_.offerStranded();
  } catch (...) {
    log::line("authSub.signedIn", "post-login chain failed: " + describeError(std::current_exception()));
    if (alive && !state_.root()) state_.replaceRoot(makeEmptyRoot());
  }
}

platform::Task<void> RootSyncOrchestrator::onResumed() {
  platform::AliveToken alive = lifetime_.token();
  if (!account_.isLoggedIn()) {
    const bool recovered = co_await account_.tryRecoverSession();
    if (alive && !recovered && state_.root()) state_.replaceRoot(state_.root());
    co_return;
  }
  if (ports_.refreshBadges) ports_.refreshBadges();
  // A team lost meanwhile took its rows without a change a delta could see:
  // the pull must know of the loss first, and then pulls in full.
  co_await refreshTeams();
  if (!alive) co_return;
  if (!user_) co_return;
  if (ports_.loadActiveEntry) ports_.loadActiveEntry(*user_);
  if (!device_) co_return;
  co_await pullAndMark();
}

platform::Task<void> RootSyncOrchestrator::refreshTeams() {
  if (!ports_.refreshTeams) co_return;
  platform::AliveToken alive = lifetime_.token();
  ++ownTeamsRefreshes_;
  struct Done {
    RootSyncOrchestrator& self;
    platform::AliveToken alive;
    ~Done() {
      if (alive) --self.ownTeamsRefreshes_;
    }
  } done{*this, alive};
  co_await ports_.refreshTeams();
}

void RootSyncOrchestrator::teamsRefreshed() {
  if (ownTeamsRefreshes_ > 0 || !user_ || !device_ || state_.loadedForUserId() != *user_) return;
  // The flag is taken only for a pull that runs.
  if (!ports_.takeMembershipChanged || !ports_.takeMembershipChanged()) return;
  platform::spawn(pullAfterLostTeam(*user_), "sync");
}

platform::Task<void> RootSyncOrchestrator::pullAfterLostTeam(std::string userId) {
  platform::AliveToken alive = lifetime_.token();
  bool pulled = false;
  try {
    pulled = co_await pullAndApply(true);
  } catch (...) {
    log::line("sync", "pull after a lost team failed: " + describeError(std::current_exception()));
  }
  // The loss must still reach a later pull.
  if (alive && !pulled && ports_.forgetWatermark) ports_.forgetWatermark(userId);
}

platform::Task<void> RootSyncOrchestrator::pullAndMark() {
  platform::AliveToken alive = lifetime_.token();
  // Offline, saves were not pushed; nothing else sends them once this pull
  // finds the backend back and marks the connection online.
  if (!connection_.isOnline() && user_) {
    std::optional<std::string> pushFailure;
    const bool pushed = co_await pushForInitialSync(*user_, device_.value_or(""), pushFailure);
    if (!alive) co_return;
    if (!pushed) co_return connection_.markOffline(reconnect(), pushFailure);
  }
  try {
    const bool pulled = co_await pullAndApply();
    if (!alive) co_return;
    if (pulled) {
      connection_.markOnline(reconnect());
    } else {
      connection_.markOffline(reconnect(), std::string("pull"));
    }
  } catch (...) {
    if (alive) connection_.markOffline(reconnect(), shortReason(describeError(std::current_exception())));
  }
}

void RootSyncOrchestrator::scheduleDueCheck() {
  dueTimer_ = clock_.schedule(kDueCheckMs, [this] {
    dueTimer_ = 0;
    scheduleDueCheck();
    checkDueTasks();
  });
}

void RootSyncOrchestrator::checkDueTasks() {
  const TodoNodePtr root = state_.root();
  if (!root) return;  // the next window then reaches back further
  const int64_t now = clock_.nowMs();
  const int64_t from = std::exchange(lastDueCheck_, now);
  const std::vector<DueTask> due = tasksFallenDue(*root, from, now);
  if (due.empty() || !announceDue_) return;
  const l10n::AppLocalizations& texts = texts_();
  if (due.size() == 1) {
    announceDue_({texts.dueNotificationSingle(due.front().title), due.front().id});
  } else {
    announceDue_({texts.dueNotificationMultiple(static_cast<int64_t>(due.size())), std::nullopt});
  }
}

}  // namespace tamlo
