// The service's operations: each job queued on the chain, with its context.
#include "sync/sync_service.h"

#include <algorithm>

#include "platform/log.h"
#include "sync/profile_settings.h"
#include "sync/sync_jobs.h"

namespace tamlo {

using platform::Task;

// Builds one JobContext behind a shared_ptr, holding rest, a SyncStore over preferences and clock,
// devices and teams. Every queued job captures a copy of that pointer, so the context stays alive
// while jobs wait on the chain.
SyncService::SyncService(platform::backend::RestClient& rest, platform::PreferenceStore& preferences,
                         platform::Clock& clock, DeviceService& devices, const TeamService& teams)
    : context_(std::make_shared<sync::JobContext>(
          sync::JobContext{rest, sync::SyncStore(preferences, clock), devices, teams})),
      chain_("sync") {}

SyncService::~SyncService() = default;

// The handler is stored on the shared context. Jobs reach it there when they run, so jobs already
// queued see it too.
void SyncService::setRowsRefusedHandler(std::function<void(size_t)> handler) {
  context_->onRowsRefused = std::move(handler);
}

// The job is wrapped in a lambda that copies context_ and receives it only when the chain reaches
// it. Each job therefore works against the shared context, not against this service.
template <typename T, typename Job>
Task<T> SyncService::runExclusive(Job job) {
  return chain_.run<T>([context = context_, job = std::move(job)]() { return job(context); });
}

// Mirrors the chain's busy state, so it is true for a queued job as well as a running one.
bool SyncService::isSyncing() const {
  return chain_.isBusy();
}
uint64_t SyncService::addSyncingListener(std::function<void(bool)> listener) {
  return chain_.addBusyListener(std::move(listener));
}
void SyncService::removeSyncingListener(uint64_t id) {
  chain_.removeBusyListener(id);
}

Task<TodoNodePtr> SyncService::pullAndReconstruct(std::string userId) {
  return runExclusive<TodoNodePtr>(
      [userId = std::move(userId)](sync::Context c) { return sync::fullPull(std::move(c), userId); });
}

Task<DeltaPullResult> SyncService::pullDelta(TodoNodePtr root, std::string userId) {
  return runExclusive<DeltaPullResult>([root = std::move(root), userId = std::move(userId)](sync::Context c) {
    return sync::deltaPull(std::move(c), root, userId);
  });
}

Task<bool> SyncService::push(TodoNodePtr root, std::string userId) {
  return runExclusive<bool>([root = std::move(root), userId = std::move(userId)](sync::Context c) {
    return sync::push(std::move(c), root, userId);
  });
}

namespace {
// The sign-in test is made here, when the job's turn comes, not when push was called. On false
// nothing is sent and nothing is read from the store. stillSignedIn is also handed on to
// sync::push.
Task<bool> pushWhileSignedIn(sync::Context c, TodoNodePtr root, std::string userId,
                             std::function<bool()> stillSignedIn) {
  if (!stillSignedIn()) {
    log::raw("[sync] push left pending: its user is no longer signed in");
    co_return false;
  }
  co_return co_await sync::push(std::move(c), std::move(root), std::move(userId), stillSignedIn);
}
}  // namespace

// Only the captured callable decides. A caller that passes one always returning true gets the
// plain push's behaviour.
Task<bool> SyncService::push(TodoNodePtr root, std::string userId, std::function<bool()> stillSignedIn) {
  auto job = [root = std::move(root), userId = std::move(userId), stillSignedIn = std::move(stillSignedIn)](
                 sync::Context c) { return pushWhileSignedIn(std::move(c), root, userId, stillSignedIn); };
  return runExclusive<bool>(std::move(job));
}

namespace {
// The chain's jobs give a value.
Task<bool> pushSettingsJob(sync::Context c, SettingsService& settings, std::string userId, TodoNodePtr root) {
  co_await profile_settings::push(c->rest, settings, std::move(userId), std::move(root));
  co_return true;
}
}  // namespace

// The job's bool is discarded. settings is captured by reference and is used only when the chain
// runs the job.
Task<void> SyncService::pushSettings(SettingsService& settings, std::string userId, TodoNodePtr root) {
  // Named first: GCC 12 destroys a lambda temporary inside co_await twice.
  auto job = [&settings, userId = std::move(userId), root = std::move(root)](sync::Context c) {
    return pushSettingsJob(std::move(c), settings, userId, root);
  };
  co_await runExclusive<bool>(std::move(job));
}

Task<void> SyncService::pullSettings(SettingsService& settings, TodoNodePtr root, std::string userId) {
  // Taken at call time, before the job waits on the chain, and handed to profile_settings::pull as
  // the choices this call started from.
  const profile_settings::QueuedChoices queued = profile_settings::choicesOf(settings);
  auto job = [&settings, root, userId, queued](sync::Context c) {
    return profile_settings::pull(c->rest, settings, root, userId, queued);
  };
  // A true result queues a second job through pushSettings. Jobs queued meanwhile run before that
  // push.
  const bool pushLocal = co_await runExclusive<bool>(std::move(job));
  if (pushLocal) co_await pushSettings(settings, userId, root);
}

// Runs directly, not through runExclusive, so it can overlap a queued or running job.
Task<std::set<std::string>> SyncService::serverKnownTodoIds(std::vector<std::string> ids) {
  return sync::serverKnownTodoIds(context_, std::move(ids));
}

Task<void> SyncService::recordPendingDeletions(std::string userId,
                                               std::map<std::string, PendingDeletion> entries) {
  // Written to the store at call time, not queued. A push already waiting on the chain can
  // therefore find these entries.
  context_->store.recordPendingDeletions(userId, entries);
  co_return;
}

// Also clears the last full pull's team scope, and is not queued either.
void SyncService::resetWatermark(const std::string& userId) {
  context_->store.resetWatermark(userId);
}

namespace sync {

using platform::backend::BoundQuery;

// pagesOf gets a factory that builds a fresh query each time it is called: select * on the table,
// then the caller's filters. The table name is copied into a std::string so the view need not
// outlive the call.
PageFetch tablePages(Context c, std::string_view table, std::function<void(BoundQuery&)> filters) {
  return pagesOf([c = std::move(c), table = std::string(table), filters = std::move(filters)]() {
    BoundQuery q = c->rest.from(table);
    q.select("*");
    filters(q);
    return q;
  });
}

// Slices of at most 150 ids. For example, 320 ids give slices of 150, 150 and 20, and no ids give
// no slices.
std::vector<std::vector<std::string>> idSlices(const std::vector<std::string>& ids) {
  constexpr size_t kIdSlice = 150;
  std::vector<std::vector<std::string>> slices;
  for (size_t start = 0; start < ids.size(); start += kIdSlice) {
    slices.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kIdSlice)));
  }
  return slices;
}

// One request per slice, and only undeleted rows count. Any failure returns an empty set, dropping
// ids already found in earlier slices.
Task<std::set<std::string>> serverKnownTodoIds(Context c, std::vector<std::string> ids) {
  std::set<std::string> found;
  try {
    for (const auto& slice : idSlices(ids)) {
      auto q = c->rest.from(std::string(table::todos));
      q.select(col::id).inFilter(col::id, slice).eq(col::isDeleted, false);
      WireRows rows = co_await q.get();
      for (const auto& row : readTodoRows(rows)) {
        if (row.id.hasValue()) found.insert(*row.id);
      }
    }
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] serverKnownTodoIds failed: ") + e.what());
    co_return std::set<std::string>{};
  }
  co_return found;
}

}  // namespace sync
}  // namespace tamlo
