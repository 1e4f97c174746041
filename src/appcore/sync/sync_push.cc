// The push: every row whose fingerprint changed since it was last sent,
// upserted in chunks; what the server did not take keeps no fingerprint and
// goes again.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/backend/rest_error.h"
#include "platform/log.h"
#include "sync/device_service.h"
#include "sync/sync_jobs.h"

namespace tamlo::sync {
namespace {

using platform::Task;
using platform::backend::RestError;

constexpr size_t kChunkRows = 100;
constexpr size_t kParallelRequests = 3;

// Runs the thunks in order, three at a time; a group's failure stops the rest
// once the whole group has finished.
Task<void> runChunked(std::vector<std::function<Task<void>()>> thunks) {
  for (size_t start = 0; start < thunks.size(); start += kParallelRequests) {
    std::vector<platform::Completion<void>> group;
    for (size_t i = start; i < std::min(thunks.size(), start + kParallelRequests); ++i) {
      group.push_back(platform::start(thunks[i]()));
    }
    std::exception_ptr first;
    for (auto& c : group) {
      try {
        co_await c;
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }
}

// A refusal of the rows themselves (not of the session or the server).
bool isRowRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RestError& e) {
    return e.status() >= 400 && e.status() < 500 && e.status() != 401;
  } catch (...) {
    return false;
  }
}

void applyServerTimestamps(TodoNode& root, const std::unordered_map<std::string, int64_t>& stamps) {
  std::vector<TodoNode*> stack{&root};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    auto it = stamps.find(node->id);
    if (it != stamps.end() && it->second > 0) node->updatedAt = it->second;
    for (auto& child : node->children) stack.push_back(child.get());
  }
}

template <typename Row>
std::vector<std::vector<Row>> chunksOf(const std::vector<Row>& rows) {
  std::vector<std::vector<Row>> chunks;
  for (size_t start = 0; start < rows.size(); start += kChunkRows) {
    chunks.emplace_back(
        rows.begin() + static_cast<std::ptrdiff_t>(start),
        rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), start + kChunkRows)));
  }
  return chunks;
}

template <typename Row>
WireRows wireRows(const std::vector<Row>& rows) {
  WireRows out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(toWire(row));
  return out;
}

class Push {
 public:
  Push(Context c, TodoNodePtr root, std::string userId, std::string deviceId,
       std::function<bool()> treeStillCurrent)
      : c_(std::move(c)),
        root_(std::move(root)),
        userId_(std::move(userId)),
        deviceId_(std::move(deviceId)),
        treeStillCurrent_(std::move(treeStillCurrent)) {}

  Task<bool> run() {
    plan();
    co_await send();
    co_return record();
  }

 private:
  // ---- what goes out: one pass over the tree, before the first request ----------

  void plan() {
    knownTrash_ = c_->store.knownTrashIds(userId_);
    storedFps_ = c_->store.fingerprints(userId_);
    pending_ = c_->store.pendingDeletions(userId_);
    std::vector<TodoRow> active = lastRowOfEachId(activeRows(*root_, userId_, deviceId_, c_->teams));
    std::unordered_set<std::string> activeIds;
    for (const auto& row : active) activeIds.insert(*row.id);
    for (const auto& entry : root_->trashBin) {
      if (entry.node) trashIds_.push_back(entry.node->id);
    }
    const std::unordered_set<std::string> inBin(trashIds_.begin(), trashIds_.end());
    std::vector<std::string> deletions;
    for (const auto& [id, _] : pending_) {
      if (!activeIds.count(id) && !inBin.count(id)) deletions.push_back(id);
    }
    const std::unordered_set<std::string> sendingDeletion(deletions.begin(), deletions.end());
    std::vector<std::string> goneFromBin;
    for (const auto& id : knownTrash_) {
      if (!inBin.count(id) && !sendingDeletion.count(id)) goneFromBin.push_back(id);
      if (activeIds.count(id)) restored_ = true;
    }
    planTodos(std::move(active), deletions);
    planTrash(deletions, goneFromBin);
    for (auto& row : noteRows(*root_, userId_, c_->teams)) consider(table::notes, std::move(row), notes_);
    todos_ = lastRowOfEachId(std::move(todos_));
    floors_ = c_->store.stampFloors(userId_);
    for (auto& row : todos_) raiseToFloor(row);
    trash_ = lastRowOfEachId(std::move(trash_));
    notes_ = lastRowOfEachId(std::move(notes_));
  }

  void raiseToFloor(TodoRow& row) const {
    auto floor = floors_.find(*row.id);
    if (floor != floors_.end() && !row.deleted() && stampMs(row.updatedAt) < floor->second) {
      row.updatedAt.set(Stamp{floor->second * 1000});
    }
  }

  // Active rows, the bin entries' markers, then the deletions' markers.
  void planTodos(std::vector<TodoRow> active, const std::vector<std::string>& deletions) {
    for (auto& row : active) consider(table::todos, std::move(row), todos_);
    for (const auto& entry : root_->trashBin) {
      if (!entry.node) continue;
      const TodoNode& n = *entry.node;
      consider(table::todos,
               deletionMarkerRow(n.id, userId_, deviceId_, n.updatedAt, n.ownerUserId, n.ownerTeamId,
                                 n.ownerIsExplicit),
               todos_);
    }
    for (const auto& id : deletions) {
      const PendingDeletion& p = pending_.at(id);
      consider(table::todos,
               deletionMarkerRow(id, userId_, deviceId_, p.changeTime, p.ownerUserId, p.ownerTeamId), todos_);
    }
  }

  // The deletions' tombstones, those of entries gone from the bin, then the
  // bin's rows.
  void planTrash(const std::vector<std::string>& deletions, const std::vector<std::string>& goneFromBin) {
    for (const auto& id : deletions) consider(table::trash, tombstoneRow(id, userId_, deviceId_), trash_);
    for (const auto& id : goneFromBin) consider(table::trash, tombstoneRow(id, userId_, deviceId_), trash_);
    for (const auto& entry : root_->trashBin) {
      if (entry.node) consider(table::trash, binRow(entry, userId_, deviceId_), trash_);
    }
  }

  template <typename Row>
  void consider(std::string_view table, Row row, std::vector<Row>& out) {
    std::string key = fingerprintKey(table, *row.id);
    std::string fp = fingerprintOf(row);
    auto stored = storedFps_.find(key);
    const bool changed = stored == storedFps_.end() || stored->second != fp;
    newFps_[std::move(key)] = std::move(fp);
    if (changed) out.push_back(std::move(row));
  }

  // ---- the requests ----------------------------------------------------------------

  Task<void> send() {
    std::vector<std::function<Task<void>()>> requests;
    queue(requests, table::todos, todos_);
    queue(requests, table::trash, trash_);
    queue(requests, table::notes, notes_);
    if (!requests.empty()) co_await runChunked(std::move(requests));
  }

  template <typename Row>
  void queue(std::vector<std::function<Task<void>()>>& requests, std::string_view table,
             const std::vector<Row>& rows) {
    for (auto& chunk : chunksOf(rows)) {
      requests.push_back([this, table, chunk = std::move(chunk)]() { return upsertChunk(table, chunk); });
    }
  }

  // A refusal of the chunk is retried row by row, so that one row the server
  // will not take never blocks the others.
  template <typename Row>
  Task<void> upsertChunk(std::string_view table, std::vector<Row> chunk) {
    std::exception_ptr failure;
    try {
      co_await upsert(table, wireRows(chunk));
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isRowRefusal(failure)) std::rethrow_exception(failure);
    if (chunk.size() == 1) {
      skipRefused(table, *chunk[0].id, failure);
      co_return;
    }
    for (const auto& row : chunk) {
      try {
        WireRows one(1, toWire(row));
        co_await upsert(table, std::move(one));
      } catch (...) {
        auto error = std::current_exception();
        if (!isRowRefusal(error)) throw;
        skipRefused(table, *row.id, error);
      }
    }
  }

  // Nothing the server refused is left unsaid: the user hears of each row once.
  void tellRefused() {
    size_t fresh = 0;
    for (const auto& key : refused_) fresh += c_->toldRefused.insert(key).second ? 1 : 0;
    if (fresh > 0 && c_->onRowsRefused) c_->onRowsRefused(fresh);
  }

  void skipRefused(std::string_view table, const std::string& id, const std::exception_ptr& error) {
    const std::string key = fingerprintKey(table, id);
    log::raw("[sync] push skipped refused row " + key + ": " + describeError(error));
    refused_.insert(key);
  }

  // One request; the todos answer brings each row's new stamp.
  Task<void> upsert(std::string_view table, WireRows rows) {
    auto q = c_->rest.from(std::string(table));
    std::vector<std::string> conflict{std::string(col::userId), std::string(col::id)};
    if (table != table::todos) {
      co_await q.upsert(std::move(rows), std::move(conflict), platform::backend::Duplicates::Merge,
                        platform::backend::Returning::Minimal);
      co_return;
    }
    q.select(std::string(col::id) + "," + std::string(col::updatedAt));
    WireRows answer = co_await q.upsert(std::move(rows), std::move(conflict));
    for (const auto& row : readTodoRows(answer)) {
      if (row.id.hasValue()) echoed_[*row.id] = stampMs(row.updatedAt);
    }
  }

  // ---- what the push leaves behind ---------------------------------------------------

  bool record() {
    std::vector<std::string> unacknowledged;
    for (const auto& row : todos_) {
      if (!refused_.count(fingerprintKey(table::todos, *row.id)) && !echoed_.count(*row.id)) {
        unacknowledged.push_back(*row.id);
      }
    }
    c_->store.saveKnownTrashIds(userId_, trashIds_);
    for (const auto& id : unacknowledged) newFps_.erase(fingerprintKey(table::todos, id));
    // Refused rows keep no fingerprint: they go again once the server may take them.
    for (const auto& key : refused_) newFps_.erase(key);
    tellRefused();
    c_->store.saveFingerprints(userId_, newFps_);
    forgetSentDeletions();
    stampTheTree();
    if (restored_) {
      // The bin copy this device restored may lack children and notes that
      // other devices added meanwhile; their rows are still on the server but
      // older than the watermark. A full pull brings them back.
      c_->store.forgetWatermark(userId_);
      return true;
    }
    return !unacknowledged.empty();
  }

  // Entries recorded while this push ran stay for the next one.
  void forgetSentDeletions() {
    if (pending_.empty()) return;
    auto current = c_->store.pendingDeletions(userId_);
    for (const auto& [id, _] : pending_) current.erase(id);
    c_->store.savePendingDeletions(userId_, current);
  }

  // A node changed while its row was on the way is newer than the row the
  // server stamped: it keeps its own stamp, raised past the server's by a
  // floor kept with the sync (the tree may be read back from its document
  // without it), so that neither a pull of that row nor the server's
  // stale-write guard takes the change back.
  void stampTheTree() {
    std::unordered_map<std::string, int64_t> stamps;
    std::unordered_set<std::string> keys;
    for (const auto& row : todos_) {
      if (row.deleted()) continue;
      auto it = echoed_.find(*row.id);
      if (it == echoed_.end()) continue;
      stamps[*row.id] = it->second;
      keys.insert(fingerprintKey(table::todos, *row.id));
    }
    if (stamps.empty()) return;
    auto floors = c_->store.stampFloors(userId_);
    if (treeStillCurrent_ && !treeStillCurrent_()) {
      // The tree was read back from its document while this push was on
      // the way: whatever differs there from what went is a later edit.
      for (const auto& [id, stamp] : stamps) floors[id] = std::max(floors[id], stamp + 1);
      c_->store.saveStampFloors(userId_, floors);
      return;
    }
    const Fingerprints now =
        treeFingerprints(*root_, userId_, deviceId_, c_->teams,
                         [&keys](const std::string& key) { return keys.count(key) > 0; });
    const size_t floorsBefore = floors.size();
    bool raised = false;
    for (const auto& [key, fp] : now) {
      const std::string id = key.substr(table::todos.size() + 1);
      auto sent = newFps_.find(key);
      if (sent == newFps_.end() || sent->second == fp) {
        floors.erase(id);
        continue;
      }
      int64_t& floor = floors[id];
      floor = std::max(floor, stamps.at(id) + 1);
      stamps.erase(id);
      raised = true;
    }
    if (raised || floors.size() != floorsBefore) c_->store.saveStampFloors(userId_, floors);
    applyServerTimestamps(*root_, stamps);
  }

  Context c_;
  const TodoNodePtr root_;
  const std::string userId_, deviceId_;
  const std::function<bool()> treeStillCurrent_;
  std::vector<std::string> knownTrash_, trashIds_;
  Fingerprints storedFps_, newFps_;
  std::map<std::string, PendingDeletion> pending_;
  std::map<std::string, int64_t> floors_;  // as read when planning
  bool restored_ = false;
  std::vector<TodoRow> todos_;
  std::vector<TrashRow> trash_;
  std::vector<NoteRow> notes_;
  std::unordered_map<std::string, int64_t> echoed_;  // id → the server's stamp (ms)
  std::set<std::string> refused_;                    // fingerprint keys
};

}  // namespace

Task<bool> push(Context c, TodoNodePtr root, std::string userId, std::function<bool()> treeStillCurrent) {
  const std::string deviceId = co_await c->devices.getDeviceId();
  Push job(std::move(c), std::move(root), std::move(userId), deviceId, std::move(treeStillCurrent));
  co_return co_await job.run();
}

}  // namespace tamlo::sync
