// Two-way sync of a user's task tree with the backend tables todos,
// todo_trash and todo_notes. Every operation is static; the sync jobs (pulls
// and pushes) run one after another on one job chain.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "platform/job_queue.h"
#include "platform/preference_store.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {

using SyncRow = nlohmann::ordered_json;
using SyncRows = std::vector<SyncRow>;

// A task deleted for good whose deletion has not reached the backend yet.
struct PendingDeletion {
  int64_t changeTime = 0;
  std::optional<std::string> ownerUserId{};
  std::optional<std::string> ownerTeamId{};

  static PendingDeletion fromNode(const TodoNode& node);
  // Throws MapReadError when "o" or "t" is neither text nor null.
  static PendingDeletion fromJson(const nlohmann::json& value);
  nlohmann::ordered_json toJson() const;
  friend bool operator==(const PendingDeletion&, const PendingDeletion&) = default;
};

struct DeltaPullResult {
  int64_t todosApplied = 0;
  int64_t trashApplied = 0;
  int64_t notesApplied = 0;
  std::optional<std::string> newWatermark{};  // ISO-8601 UTC
  bool needsFullPull = false;
};

// One page request of fetchAllPages: rows ordered by orderColumn ascending,
// after afterKey (key paging, ordered by "id") or from offset.
struct PageRequest {
  std::string orderColumn;
  std::optional<std::string> afterKey;
  int64_t offset = 0;
  int64_t limit = 1000;
};
using PageFetch = std::function<platform::Task<SyncRows>(const PageRequest&)>;

// A read stopped at the paging cap: its rows are not the whole result.
class PagingCapError : public std::runtime_error {
 public:
  explicit PagingCapError(const std::string& label)
      : std::runtime_error("read " + label + " stopped at the paging cap") {}
};

class TeamService;

// What the sync reads and keeps beside the backend: its bookkeeping in the
// preference store, the user's teams and the clock.
struct SyncEnvironment {
  std::shared_ptr<platform::PreferenceStore> preferences;
  const TeamService* teams = nullptr;
  platform::Clock* clock = nullptr;
};

class SyncService {
 public:
  // ---- setup ---------------------------------------------------------------
  // The client the sync talks through (with the signed-in user's token).
  static void setRestClient(std::shared_ptr<platform::backend::RestClient> client);
  static void setEnvironment(SyncEnvironment environment);
  static const SyncEnvironment& environment();
  static platform::backend::RestClient& rest();
  // Called before each table read of a pull and each upsert of a push (as
  // "write:<table>"); a throw fails that request (tests).
  static void setReadHookForTesting(std::function<void(const std::string& table)> hook);
  static void _beforeRead(const std::string& table);

  // ---- job chain -------------------------------------------------------------
  static bool isSyncing();
  static uint64_t addSyncingListener(std::function<void(bool)> listener);
  static void removeSyncingListener(uint64_t id);
  // Queues job behind every earlier one; its result or error reaches only
  // the caller.
  template <typename T>
  static platform::Task<T> _runExclusive(std::function<platform::Task<T>()> job);

  // ---- the jobs --------------------------------------------------------------
  static platform::Task<TodoNodePtr> pullAndReconstruct(std::string deviceId, std::string userId);
  static platform::Task<DeltaPullResult> pullDelta(std::string deviceId, TodoNodePtr root,
                                                   std::string userId);
  static platform::Task<bool> push(std::string deviceId, TodoNodePtr root, std::string userId);

  static platform::Task<TodoNodePtr> _pullAndReconstructImpl(std::string deviceId, std::string userId);
  static platform::Task<DeltaPullResult> _pullDeltaImpl(std::string deviceId, TodoNodePtr root,
                                                        std::string userId);
  static platform::Task<bool> _pushImpl(std::string deviceId, TodoNodePtr root, std::string userId);

  // Ids of the set that exist as undeleted todos rows; empty on failure.
  static platform::Task<std::set<std::string>> serverKnownTodoIds(std::vector<std::string> ids);
  static platform::Task<void> recordPendingDeletions(std::string userId,
                                                     std::map<std::string, PendingDeletion> entries);

  // ---- paging and scope ------------------------------------------------------
  static platform::Task<SyncRows> fetchAllPages(PageFetch fetch, std::string label,
                                                std::string orderColumn = "id");
  // The same, but a read that hit the cap throws PagingCapError.
  static platform::Task<SyncRows> fetchAllPagesComplete(PageFetch fetch, std::string label,
                                                        std::string orderColumn = "id");
  // Pages of a query made anew for each request.
  static PageFetch pagesOf(std::function<platform::backend::BoundQuery()> makeQuery);
  // The or-group "user_id = user, or owner_team_id in teams"; none without teams.
  static std::optional<std::vector<platform::backend::Filter>> buildOwnerFilter(
      const std::vector<std::string>& teamIds, const std::string& userId);
  // Applies buildOwnerFilter, or user_id = user when there is none.
  static void applyOwnerScope(platform::backend::BoundQuery& query, const std::vector<std::string>& teamIds,
                              const std::string& userId);
  static std::vector<std::string> _teamIds();
  static std::optional<std::string> _readWatermark(const std::string& userId);
  static void _writeWatermark(const std::string& userId, const std::string& isoInstant);
  static std::vector<std::string> _readLastPullTeams(const std::string& userId);
  static void _writeLastPullTeams(const std::string& userId, std::vector<std::string> teamIds);
  static bool _teamScopeChanged(const std::string& userId);
  static void resetWatermark(const std::string& userId);

  // ---- rows (no network) -----------------------------------------------------
  static void _flattenNode(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                           const std::string& userId, const std::string& deviceId, SyncRows& out);
  static SyncRow _rootMetaRow(const TodoNode& root, const std::string& userId, const std::string& deviceId);
  static SyncRows _flattenActive(const TodoNode& root, const std::string& userId,
                                 const std::string& deviceId);
  static SyncRow _trashMarkerRow(const std::string& id, const std::string& userId,
                                 const std::string& deviceId, int64_t changeTimeMs,
                                 const std::optional<std::string>& ownerUserId = {},
                                 const std::optional<std::string>& ownerTeamId = {},
                                 std::optional<bool> ownerIsExplicit = {});
  static SyncRow _trashBinRow(const TrashedItem& entry, const std::string& userId,
                              const std::string& deviceId);
  static SyncRow _tombstoneRow(const std::string& id, const std::string& userId, const std::string& deviceId);
  static void _collectNoteRows(const TodoNode& node, const std::string& userId, SyncRows& out);
  static SyncRows _flattenAllNotes(const TodoNode& root, const std::string& userId);
  static std::optional<std::string> _knownTeamIdOrNull(const std::optional<std::string>& teamId);
  static std::string _epochMsToIso(int64_t ms);
  static int64_t _isoToEpochMs(const nlohmann::ordered_json& value);
  static int64_t _colourToRow(uint32_t argb);
  static uint32_t _colourFromRow(int64_t value);
  static TodoNodePtr _rowToNode(const SyncRow& row);
  static void _updateNodeFields(TodoNode& node, const SyncRow& row);
  static void _applyRootMeta(TodoNode& root, const SyncRow& row);
  static NoteEntry _rowToNote(const SyncRow& row);
  static bool _isEmptyDraftRow(const SyncRow& row);
  static SyncRows _dedupeRowsById(SyncRows rows);
  // nullopt: node_data is neither object nor text (skip); throws when unreadable.
  static std::optional<TrashedItem> _rowToTrashEntry(const SyncRow& row);

  // ---- fingerprints and stores -------------------------------------------------
  static std::string _rowFingerprint(const SyncRow& row);
  static uint32_t _stringHash(std::string_view utf8);
  static std::map<std::string, std::string> _computeFingerprintsFromTree(const TodoNode& root,
                                                                         const std::string& userId,
                                                                         const std::string& deviceId);
  // The same map through the built rows: the reference the fast path above
  // must equal (tests).
  static std::map<std::string, std::string> _computeFingerprintsFromRows(const TodoNode& root,
                                                                         const std::string& userId,
                                                                         const std::string& deviceId);
  // The fingerprint of the row _flattenNode builds for node at that place.
  static std::string _nodeRowFingerprint(const TodoNode& node, const std::string& parentId,
                                         int64_t sortOrder);
  static std::map<std::string, std::string> _loadFingerprints(const std::string& userId);
  static void _saveFingerprints(const std::string& userId, const std::map<std::string, std::string>& map);
  static std::map<std::string, PendingDeletion> _loadPendingDeletions(const std::string& userId);
  static void _savePendingDeletions(const std::string& userId,
                                    const std::map<std::string, PendingDeletion>& map);
  static void _writeKnownTrashIds(const std::string& userId, const std::vector<std::string>& ids);
  // Throws when the stored value is not a JSON list of texts.
  static std::vector<std::string> _readKnownTrashIds(const std::string& userId);

  // ---- pulls ------------------------------------------------------------------
  static TodoNodePtr _buildTree(const SyncRows& todos, const SyncRows& trash);
  static SyncRows _dedupeRowsByIdNewestWins(const SyncRows& rows);
  static void _groupRootChildrenByOwner(TodoNode& root);
  static void _attachNotes(TodoNode& root, const SyncRows& noteRows);
  static int _compareNoteRows(const SyncRow& a, const SyncRow& b);

  using NodeIndex = std::unordered_map<std::string, TodoNodePtr>;
  using ParentIndex = std::unordered_map<std::string, TodoNode*>;
  static void _indexTree(TodoNode& root, NodeIndex& byId, ParentIndex& parentOf);
  static void _indexSubtree(TodoNode& node, NodeIndex& byId, ParentIndex& parentOf);
  static void _purgeFromMaps(const TodoNode& node, NodeIndex& byId, ParentIndex& parentOf);
  static bool _applyActiveRow(TodoNode& root, NodeIndex& byId, ParentIndex& parentOf, SyncRows& deferred,
                              const SyncRow& row);
  static void _insertAtSortOrder(TodoNode& parent, TodoNodePtr node, int64_t sortOrder);
  static bool _applyTrashRow(TodoNode& root, const SyncRow& row);
  static bool _applyNoteRow(NodeIndex& byId, const SyncRow& row);
  static void _persistLocalTree(const std::string& userId, const TodoNode& root);

  // ---- keys --------------------------------------------------------------------
  static std::string fingerprintsKey(const std::string& userId);
  static std::string pendingDeletionsKey(const std::string& userId);
  static std::string knownTrashIdsKey(const std::string& userId);
  static std::string watermarkKey(const std::string& userId);
  static std::string lastPullTeamsKey(const std::string& userId);

  static platform::SerialJobQueue& jobQueue();
};

namespace sync_detail {
// A coroutine of its own (not a lambda): the queue may drop the job's
// callable while the job still runs.
template <typename T>
platform::Task<void> runCapturing(std::function<platform::Task<T>()> job,
                                  std::shared_ptr<std::optional<T>> outcome,
                                  std::shared_ptr<std::exception_ptr> failure) {
  try {
    outcome->emplace(co_await job());
  } catch (...) {
    // The error belongs to the caller alone, not to the chain.
    *failure = std::current_exception();
  }
}
}  // namespace sync_detail

template <typename T>
platform::Task<T> SyncService::_runExclusive(std::function<platform::Task<T>()> job) {
  auto outcome = std::make_shared<std::optional<T>>();
  auto failure = std::make_shared<std::exception_ptr>();
  // Named first: GCC 12 mishandles a capturing lambda temporary inside co_await.
  platform::SerialJobQueue::Job queued = [job = std::move(job), outcome, failure]() {
    return sync_detail::runCapturing<T>(job, outcome, failure);
  };
  platform::Task<void> done = jobQueue().enqueue(std::move(queued));
  co_await done;
  if (*failure) std::rethrow_exception(*failure);
  co_return std::move(**outcome);
}

}  // namespace tamlo
