// The delta pull: the rows changed since the watermark, applied to the live
// tree in place. Whatever it cannot apply safely ends in a request for a
// full pull.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "models/sync_time.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "sync/device_service.h"
#include "sync/sync_jobs.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using platform::Task;
using platform::backend::BoundQuery;

const DeltaPullResult kFullPullNeeded{0, 0, 0, std::nullopt, true};

std::vector<std::string> trashIdsOf(const TodoNode& root) {
  std::vector<std::string> ids;
  for (const auto& e : root.trashBin) {
    if (e.node) ids.push_back(e.node->id);
  }
  return ids;
}

int64_t requireStamp(const Cell<Stamp>& updatedAt) {
  auto micros = stampMicros(updatedAt);
  if (!micros) throw models::MapReadError("row without a readable updated_at");
  return *micros;
}

// Oldest first, so that the newer of two writes of one row is applied last.
template <typename Row>
void sortByStamp(std::vector<Row>& rows) {
  std::vector<std::pair<int64_t, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(requireStamp(rows[i].updatedAt), i);
  std::stable_sort(keys.begin(), keys.end());
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

// The node ids with their subtrees, each once.
std::vector<std::string> withSubtrees(const std::vector<std::string>& ids, const LiveTree& tree) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    const TodoNode* top = tree.find(id);
    if (!top || !seen.insert(id).second) continue;
    out.push_back(id);
    std::vector<const TodoNode*> stack{top};
    while (!stack.empty()) {
      const TodoNode* node = stack.back();
      stack.pop_back();
      for (const auto& c : node->children) {
        if (seen.insert(c->id).second) out.push_back(c->id);
        stack.push_back(c.get());
      }
    }
  }
  return out;
}

class DeltaPull {
 public:
  DeltaPull(Context c, TodoNodePtr root, std::string userId, std::string deviceId, std::string watermark)
      : c_(std::move(c)),
        root_(std::move(root)),
        userId_(std::move(userId)),
        deviceId_(std::move(deviceId)),
        watermark_(std::move(watermark)),
        teams_(c_->teams.teamIds()) {}

  Task<DeltaPullResult> run() {
    co_await readChanges();
    if (todos_.empty() && trash_.empty() && notes_.empty())
      co_return DeltaPullResult{0, 0, 0, watermark_, false};
    live_.emplace(*root_);
    binBefore_ = trashIdsOf(*root_);
    noteUnsentEdits();
    sortByStamp(todos_);
    // Two writers of one team note: the newer row must be applied last.
    sortByStamp(notes_);
    applyTodoRows();
    co_await placeTeamRowsAtTheRoot();
    if (!deferred_.empty()) co_return kFullPullNeeded;
    orderChangedParents();
    if (!arrived_.empty()) rememberAppliedFingerprints();
    if (co_await arrivedNodesLackRows()) co_return kFullPullNeeded;
    applyTrashRows();
    applyNoteRows();
    const int64_t newest = newestOfAll();
    const std::string newestText = sync_time::formatIsoMicros(newest);
    c_->store.saveTree(userId_, *root_);
    c_->store.saveWatermark(userId_, newestText);
    saveKnownTrashIds();
    mergeFingerprints();
    result_.newWatermark = newestText;
    co_return result_;
  }

 private:
  // ---- reading ------------------------------------------------------------------

  PageFetch scopedChanges(std::string_view table) {
    return tablePages(c_, table, [teams = teams_, userId = userId_, w = watermark_](BoundQuery& q) {
      q.gt(col::updatedAt, w);
      applyOwnerScope(q, teams, userId);
    });
  }

  // All three at once; the first error counts once all have ended.
  Task<void> readChanges() {
    auto todosRead = platform::start(fetchAllPagesComplete(scopedChanges(table::todos), "todos-delta"));
    auto trashPages = tablePages(c_, table::trash, [userId = userId_, w = watermark_](BoundQuery& q) {
      q.eq(col::userId, userId).gt(col::updatedAt, w);
    });
    auto trashRead = platform::start(fetchAllPagesComplete(std::move(trashPages), "todo_trash-delta"));
    auto notesRead = platform::start(fetchAllPagesComplete(scopedChanges(table::notes), "todo_notes-delta"));
    std::exception_ptr readError;
    WireRows todos, trash, notes;
    co_await take(todosRead, todos, readError);
    co_await take(trashRead, trash, readError);
    co_await take(notesRead, notes, readError);
    if (readError) std::rethrow_exception(readError);
    todos_ = readTodoRows(todos);
    trash_ = readTrashRows(trash);
    notes_ = readNoteRows(notes);
  }

  static Task<void> take(platform::Completion<WireRows>& read, WireRows& out, std::exception_ptr& error) {
    try {
      out = co_await read;
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }

  // ---- todos rows -----------------------------------------------------------------

  // The sibling numbers of every parent this pull changes, as they were
  // before it.
  void remember(const TodoNode& parent) {
    if (!numbersBefore_.count(parent.id)) numbersBefore_.emplace(parent.id, numberChildren(parent));
  }

  void applied(const TodoRow& row) {
    ++result_.todosApplied;
    touched_.insert(fingerprintKey(table::todos, *row.id));
    // Where the server places the node; the tree may place it elsewhere
    // (ties of sort order, clamped positions).
    if (!row.deleted()) serverPlace_[*row.id] = placeOfRow(row);
  }

  void apply(const TodoRow& row) {
    const std::string& id = row.requireId();
    if (keepsLocalEdit(row)) return;
    const bool known = live_->contains(id);
    if (TodoNode* current = live_->parentOf(id)) remember(*current);
    if (row.parentId.hasValue()) {
      if (*row.parentId == kRootId) {
        remember(*root_);
      } else if (TodoNode* target = live_->find(*row.parentId)) {
        remember(*target);
      }
    }
    if (!live_->applyActiveRow(row)) {
      deferred_.push_back(row);
      return;
    }
    applied(row);
    if (!known && live_->contains(id)) arrived_.push_back(id);
  }

  // The pulled rows' nodes that this device changed since it last sent
  // them: an edit saved while this pull was queued has its push behind it.
  void noteUnsentEdits() {
    std::unordered_set<std::string> keys;
    for (const auto& row : todos_) {
      if (row.id.hasValue() && !row.isRootMeta()) keys.insert(fingerprintKey(table::todos, *row.id));
    }
    if (keys.empty()) return;
    floors_ = c_->store.stampFloors(userId_);
    const Fingerprints now =
        treeFingerprints(*root_, userId_, deviceId_, c_->teams,
                         [&keys](const std::string& key) { return keys.count(key) > 0; });
    const Fingerprints& sent = storedFingerprints();
    for (const auto& [key, fp] : now) {
      auto it = sent.find(key);
      if (it == sent.end() || it->second != fp) unsent_.insert(key);
    }
  }

  // An unsent edit newer than the row wins, as the server will let it when
  // its push arrives; an older one loses to the row, as the server would.
  bool keepsLocalEdit(const TodoRow& row) const {
    if (row.isRootMeta() || !unsent_.count(fingerprintKey(table::todos, *row.id))) return false;
    const TodoNode* local = live_->find(*row.id);
    if (!local) return false;
    auto floor = floors_.find(*row.id);
    const int64_t stamp = std::max(local->updatedAt, floor == floors_.end() ? 0 : floor->second);
    return stamp > stampMs(row.updatedAt);
  }

  const Fingerprints& storedFingerprints() {
    if (!storedFps_) storedFps_ = c_->store.fingerprints(userId_);
    return *storedFps_;
  }

  // Rows whose parent arrives later in the pull wait, three passes at most.
  void applyTodoRows() {
    for (const auto& row : todos_) apply(row);
    for (int pass = 0; pass < 3 && !deferred_.empty(); ++pass) {
      std::vector<TodoRow> again = std::move(deferred_);
      deferred_.clear();
      for (const auto& row : again) apply(row);
    }
  }

  // A team row whose parent the user will never read (another member's
  // personal list) sits at the root, as a full pull places it.
  Task<void> placeTeamRowsAtTheRoot() {
    if (deferred_.empty()) co_return;
    std::vector<TodoRow> still;
    std::unordered_map<std::string, bool> probes;
    for (const auto& row : deferred_) {
      if (!row.ownerTeamId.hasValue()) {
        still.push_back(row);
        continue;
      }
      const std::string& id = row.requireId();
      if (live_->contains(id)) continue;
      const std::string& parentId = row.requireParentId();
      if (parentId != kRootId && !live_->contains(parentId)) {
        auto probe = probes.find(parentId);
        if (probe == probes.end()) {
          const bool arrives = co_await parentArrivesWithFullPull(parentId);
          probe = probes.emplace(parentId, arrives).first;
        }
        if (probe->second) {
          still.push_back(row);
          continue;
        }
      }
      remember(*root_);
      live_->adoptAtRoot(row);
      applied(row);
      arrived_.push_back(id);
    }
    deferred_ = std::move(still);
  }

  // Whether the parent of a team row is a row the user reads in a full pull.
  Task<bool> parentArrivesWithFullPull(std::string parentId) {
    try {
      auto q = c_->rest.from(std::string(table::todos));
      q.select(col::id).eq(col::id, parentId).eq(col::isDeleted, false);
      applyOwnerScope(q, teams_, userId_);
      q.limit(1);
      WireRows rows = co_await q.get();
      co_return !rows.empty();
    } catch (const std::exception& e) {
      log::raw("[sync] parent-scope probe failed for " + parentId + ": " + e.what());
      co_return false;
    }
  }

  void orderChangedParents() {
    std::unordered_map<std::string, int64_t> pulledNumbers;
    for (const auto& [id, place] : serverPlace_) pulledNumbers[id] = place.sortOrder;
    for (const auto& [parentId, before] : numbersBefore_) {
      TodoNode* parent = parentId == kRootId ? root_.get() : live_->find(parentId);
      if (parent) orderLikeAFullPull(*parent, before, pulledNumbers);
    }
  }

  // ---- nodes that came back -----------------------------------------------------------

  // A node that comes back (restored from a bin copy, or undeleted by another
  // device) brings only what that copy held; rows added beneath it meanwhile
  // keep stamps older than the watermark, so no delta would ever bring them.
  Task<bool> arrivedNodesLackRows() {
    if (arrived_.empty()) co_return false;
    std::unordered_set<std::string> noteIdsInPull;
    for (const auto& row : notes_) noteIdsInPull.insert(row.requireId());
    for (const auto& slice : idSlices(withSubtrees(arrived_, *live_))) {
      if (co_await serverDeletedSome(slice)) co_return true;
      if (co_await serverHoldsChildrenBeyond(slice)) co_return true;
      if (co_await serverHoldsNotesBeyond(slice, noteIdsInPull)) co_return true;
    }
    co_return false;
  }

  // A node back from the bin brings its subtree as it was when it went
  // there; a descendant deleted since then must not come back with it.
  Task<bool> serverDeletedSome(const std::vector<std::string>& ids) {
    auto q = c_->rest.from(std::string(table::todos));
    q.select(col::id).inFilter(col::id, ids).eq(col::isDeleted, true);
    applyOwnerScope(q, teams_, userId_);
    WireRows rows = co_await q.get();
    co_return !rows.empty();
  }

  Task<bool> serverHoldsChildrenBeyond(const std::vector<std::string>& parents) {
    auto q = c_->rest.from(std::string(table::todos));
    q.select(col::id).inFilter(col::parentId, parents).eq(col::isDeleted, false);
    applyOwnerScope(q, teams_, userId_);
    WireRows rows = co_await q.get();
    for (const auto& row : readTodoRows(rows)) {
      if (!live_->contains(row.requireId())) co_return true;
    }
    co_return false;
  }

  Task<bool> serverHoldsNotesBeyond(const std::vector<std::string>& tasks,
                                    const std::unordered_set<std::string>& noteIdsInPull) {
    auto q = c_->rest.from(std::string(table::notes));
    q.select("*").inFilter(col::todoId, tasks).eq(col::isDeleted, false);
    applyOwnerScope(q, teams_, userId_);
    WireRows rows = co_await q.get();
    for (const auto& row : readNoteRows(rows)) {
      if (isEmptyDraft(row) || noteIdsInPull.count(row.requireId())) continue;
      const TodoNode* node = live_->find(row.requireTodoId());
      if (!node) continue;
      const auto& have = node->notes;
      if (std::none_of(have.begin(), have.end(), [&](const NoteEntry& n) { return n.id == *row.id; })) {
        co_return true;
      }
    }
    co_return false;
  }

  // ---- bin and notes ----------------------------------------------------------------------

  void applyTrashRows() {
    for (const auto& row : trash_) {
      const std::string& id = row.requireId();
      // Active in the tree: a stale bin row (see buildTree).
      if (!row.deleted() && live_->contains(id)) {
        staleBinRows_.insert(id);
        continue;
      }
      if (live_->applyTrashRow(row)) {
        ++result_.trashApplied;
        touched_.insert(fingerprintKey(table::trash, id));
        touched_.insert(fingerprintKey(table::todos, id));
      }
    }
    std::stable_sort(root_->trashBin.begin(), root_->trashBin.end(),
                     [](const TrashedItem& a, const TrashedItem& b) { return a.deletedAt > b.deletedAt; });
  }

  void applyNoteRows() {
    for (const auto& row : notes_) {
      if (live_->applyNoteRow(row)) {
        ++result_.notesApplied;
        touched_.insert(fingerprintKey(table::notes, *row.id));
      }
    }
  }

  // ---- what the pull leaves behind ------------------------------------------------------------

  // Every row must carry a readable stamp.
  int64_t newestOfAll() const {
    int64_t newest = *sync_time::parseIsoMicros(watermark_);
    auto take = [&newest](const auto& rows) {
      for (const auto& row : rows) newest = std::max(newest, requireStamp(row.updatedAt));
    };
    take(todos_);
    take(trash_);
    take(notes_);
    return newest;
  }

  // An entry that an active row took out of the bin keeps its id among the
  // known ones unless this pull also read its tombstone: the next push then
  // tombstones the bin row, which otherwise stays on the server beside the
  // active node when no device restored it on purpose (an edit made
  // elsewhere before the trash arrived there).
  void saveKnownTrashIds() {
    std::vector<std::string> known = trashIdsOf(*root_);
    std::unordered_set<std::string> keep(known.begin(), known.end());
    std::unordered_set<std::string> tombstoned;
    for (const auto& row : trash_) {
      if (row.deleted()) tombstoned.insert(row.requireId());
    }
    for (const auto& id : binBefore_) {
      if (live_->contains(id) && !tombstoned.count(id) && keep.insert(id).second) known.push_back(id);
    }
    for (const auto& id : staleBinRows_) {
      if (keep.insert(id).second) known.push_back(id);
    }
    c_->store.saveKnownTrashIds(userId_, known);
  }

  // Only what this pull brought counts as sent: local edits that have not
  // reached the backend keep their old fingerprints and still go out. Only
  // the rows the pull touched are fingerprinted again; the rest of the tree
  // is walked for the keys it still holds.
  void mergeFingerprints() {
    std::unordered_set<std::string> inTree;
    inTree.reserve(storedFingerprints().size() + touched_.size());
    auto treeFps = treeFingerprints(*root_, userId_, deviceId_, c_->teams, [&](const std::string& key) {
      inTree.insert(key);
      return touched_.count(key) > 0;
    });
    const std::unordered_set<std::string> editedMeanwhile = changedSinceApplied(treeFps);
    keepServerOrder(treeFps, serverPlace_, *live_, c_->teams);
    storedFingerprints();
    Fingerprints stored = std::move(*storedFps_);
    storedFps_.reset();
    for (const auto& key : touched_) {
      auto it = treeFps.find(key);
      if (it == treeFps.end() || editedMeanwhile.count(key)) {
        stored.erase(key);
      } else {
        stored[key] = it->second;
      }
    }
    for (auto it = stored.begin(); it != stored.end();) {
      it = inTree.count(it->first) ? std::next(it) : stored.erase(it);
    }
    c_->store.saveFingerprints(userId_, stored);
  }

  // The user may edit a node the pull applied while the pull still waits on
  // the server; that edit is not the server's, so it must not count as sent.
  void rememberAppliedFingerprints() {
    appliedFps_ = treeFingerprints(*root_, userId_, deviceId_, c_->teams,
                                   [this](const std::string& key) { return touched_.count(key) > 0; });
  }

  std::unordered_set<std::string> changedSinceApplied(const Fingerprints& now) const {
    std::unordered_set<std::string> changed;
    for (const auto& [key, fp] : appliedFps_) {
      auto it = now.find(key);
      if (it != now.end() && it->second != fp) changed.insert(key);
    }
    return changed;
  }

  Context c_;
  const TodoNodePtr root_;
  const std::string userId_, deviceId_, watermark_;
  const std::vector<std::string> teams_;
  std::vector<TodoRow> todos_;
  std::vector<TrashRow> trash_;
  std::vector<NoteRow> notes_;
  std::optional<LiveTree> live_;
  std::vector<std::string> binBefore_;
  DeltaPullResult result_;
  std::set<std::string> touched_;  // fingerprint keys the pull changed
  ServerPlaces serverPlace_;
  std::vector<TodoRow> deferred_;
  std::vector<std::string> arrived_;  // nodes this pull brought into the tree
  std::unordered_map<std::string, SiblingNumbers> numbersBefore_;
  std::unordered_set<std::string> staleBinRows_;
  std::unordered_set<std::string> unsent_;  // fingerprint keys of edits not sent yet
  std::optional<Fingerprints> storedFps_;
  Fingerprints appliedFps_;                // touched keys as the pull left them before its last waits
  std::map<std::string, int64_t> floors_;  // see SyncStore::stampFloors
};

}  // namespace

Task<DeltaPullResult> deltaPull(Context c, TodoNodePtr root, std::string userId) {
  const std::string deviceId = co_await c->devices.getDeviceId();
  if (c->store.teamScopeChanged(userId, c->teams.teamIds())) co_return kFullPullNeeded;
  auto watermark = c->store.watermark(userId);
  if (!watermark) co_return kFullPullNeeded;
  try {
    DeltaPull pull(std::move(c), std::move(root), std::move(userId), deviceId, *watermark);
    co_return co_await pull.run();
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] pullDelta failed: ") + e.what());
    co_return kFullPullNeeded;
  }
}

}  // namespace tamlo::sync
