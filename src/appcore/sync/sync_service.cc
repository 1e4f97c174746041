// Job chain, paging, owner scope, watermark, id look-up and the push.
#include "sync/sync_service.h"

#include <algorithm>
#include <unordered_set>

#include "models/json_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "sync/sync_time.h"
#include "teams/team_access.h"

namespace tamlo {

using platform::Task;
using platform::backend::BoundQuery;
using platform::backend::Filter;
using platform::backend::RestClient;
using platform::backend::RestError;

namespace {

std::shared_ptr<RestClient>& clientSlot() {
  static std::shared_ptr<RestClient> client;
  return client;
}

SyncEnvironment& environmentSlot() {
  static SyncEnvironment environment;
  return environment;
}

constexpr int64_t kPageSize = 1000;
constexpr int64_t kOffsetCap = 500000;
constexpr size_t kChunkRows = 100;
constexpr size_t kParallelRequests = 3;
constexpr size_t kIdSlice = 150;

struct PagedRows {
  SyncRows rows;
  bool hitCap = false;
};

Task<PagedRows> readPages(PageFetch fetch, std::string label, std::string orderColumn) {
  PagedRows out;
  PageRequest req;
  req.orderColumn = orderColumn;
  req.limit = kPageSize;
  int64_t offset = 0;
  // Key paging where the order is by id: rows changing meanwhile are neither
  // skipped nor repeated, as offsets would be.
  const bool byKey = orderColumn == "id";
  while (true) {
    req.offset = byKey ? 0 : offset;
    SyncRows page = co_await fetch(req);
    const auto count = static_cast<int64_t>(page.size());
    if (byKey && !page.empty()) {
      auto idOf = [](const SyncRow& row) {
        auto it = row.find("id");
        if (it == row.end() || !it->is_string()) throw std::runtime_error("page row without a text id");
        return it->get<std::string>();
      };
      // Rows of several users may share an id: a run of the last id at the
      // end of a full page is read again whole with the next page.
      std::string lastId = idOf(page.back());
      size_t keep = page.size();
      if (count == kPageSize) {
        while (keep > 0 && idOf(page[keep - 1]) == lastId) --keep;
        if (keep == 0) keep = page.size();
      }
      page.resize(keep);
      req.afterKey = idOf(page.back());
    }
    for (auto& row : page) out.rows.push_back(std::move(row));
    if (count < kPageSize) break;
    offset += kPageSize;
    if (offset > kOffsetCap) {
      log::raw("[paging] " + label + " aborted at " + std::to_string(offset) + " rows");
      out.hitCap = true;
      break;
    }
  }
  if (out.rows.size() > static_cast<size_t>(kPageSize)) {
    const auto n = static_cast<int64_t>(out.rows.size());
    log::raw("[paging] " + label + " fetched " + std::to_string(n) + " rows in " +
             std::to_string((n + kPageSize - 1) / kPageSize) + " pages");
  }
  co_return out;
}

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

}  // namespace

// ---- setup and chain -----------------------------------------------------------

void SyncService::setRestClient(std::shared_ptr<RestClient> client) {
  clientSlot() = std::move(client);
}

void SyncService::setEnvironment(SyncEnvironment environment) {
  environmentSlot() = std::move(environment);
}

const SyncEnvironment& SyncService::environment() {
  const SyncEnvironment& e = environmentSlot();
  if (!e.preferences || !e.teams || !e.clock) throw std::logic_error("sync has no environment");
  return e;
}

namespace {
std::function<void(const std::string&)>& readHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void SyncService::setReadHookForTesting(std::function<void(const std::string&)> hook) {
  readHook() = std::move(hook);
}

void SyncService::_beforeRead(const std::string& table) {
  if (readHook()) readHook()(table);
}

RestClient& SyncService::rest() {
  if (!clientSlot()) throw std::logic_error("sync has no backend client");
  return *clientSlot();
}

platform::SerialJobQueue& SyncService::jobQueue() {
  // Lives for the whole process; never destroyed with jobs queued.
  static auto* queue = new platform::SerialJobQueue("sync");
  return *queue;
}

bool SyncService::isSyncing() {
  return jobQueue().isBusy();
}
uint64_t SyncService::addSyncingListener(std::function<void(bool)> l) {
  return jobQueue().addBusyListener(std::move(l));
}
void SyncService::removeSyncingListener(uint64_t id) {
  jobQueue().removeBusyListener(id);
}

// ---- paging and scope ------------------------------------------------------------

Task<SyncRows> SyncService::fetchAllPages(PageFetch fetch, std::string label, std::string orderColumn) {
  PagedRows out = co_await readPages(std::move(fetch), std::move(label), std::move(orderColumn));
  co_return std::move(out.rows);
}

Task<SyncRows> SyncService::fetchAllPagesComplete(PageFetch fetch, std::string label,
                                                  std::string orderColumn) {
  PagedRows out = co_await readPages(std::move(fetch), label, std::move(orderColumn));
  if (out.hitCap) throw PagingCapError(label);
  co_return std::move(out.rows);
}

PageFetch SyncService::pagesOf(std::function<BoundQuery()> makeQuery) {
  return [makeQuery = std::move(makeQuery)](const PageRequest& req) -> Task<SyncRows> {
    BoundQuery q = makeQuery();
    q.order(req.orderColumn);
    if (req.afterKey) {
      q.gt(req.orderColumn, *req.afterKey);
      q.limit(req.limit);
    } else {
      q.range(req.offset, req.offset + req.limit - 1);
    }
    return q.get();
  };
}

std::optional<std::vector<Filter>> SyncService::buildOwnerFilter(const std::vector<std::string>& teamIds,
                                                                 const std::string& userId) {
  if (teamIds.empty()) return std::nullopt;
  return std::vector<Filter>{Filter::eq("user_id", userId), Filter::in("owner_team_id", teamIds)};
}

void SyncService::applyOwnerScope(BoundQuery& query, const std::vector<std::string>& teamIds,
                                  const std::string& userId) {
  if (auto filter = buildOwnerFilter(teamIds, userId)) {
    query.orFilter(*filter);
  } else {
    query.eq("user_id", userId);
  }
}

std::vector<std::string> SyncService::_teamIds() {
  return (*SyncService::environment().teams).teamIds();
}

std::optional<std::string> SyncService::_readWatermark(const std::string& userId) {
  auto stored = (*SyncService::environment().preferences).getString(watermarkKey(userId));
  if (!stored || stored->empty()) return std::nullopt;
  auto micros = sync_time::parseIsoMicros(*stored);
  if (!micros) return std::nullopt;
  const int64_t nowMicros = (*SyncService::environment().clock).nowMs() * 1000;
  if (nowMicros - *micros > 2'592'000'000'000LL) return std::nullopt;
  return sync_time::formatIsoMicros(*micros);
}

void SyncService::_writeWatermark(const std::string& userId, const std::string& isoInstant) {
  auto micros = sync_time::parseIsoMicros(isoInstant);
  if (!micros) throw std::runtime_error("watermark is no date-time: " + isoInstant);
  if (!(*SyncService::environment().preferences)
           .setString(watermarkKey(userId), sync_time::formatIsoMicros(*micros))) {
    throw std::runtime_error("preference store did not keep the watermark");
  }
}

std::vector<std::string> SyncService::_readLastPullTeams(const std::string& userId) {
  auto stored = (*SyncService::environment().preferences).getString(lastPullTeamsKey(userId));
  if (!stored) return {};
  std::vector<std::string> out;
  try {
    auto decoded = models::readJsonText(*stored, 4);
    if (!decoded.is_array()) return {};
    for (const auto& e : decoded) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  } catch (const std::exception&) {
    return {};
  }
  std::sort(out.begin(), out.end());
  return out;
}

void SyncService::_writeLastPullTeams(const std::string& userId, std::vector<std::string> teamIds) {
  std::sort(teamIds.begin(), teamIds.end());
  if (!(*SyncService::environment().preferences)
           .setString(lastPullTeamsKey(userId), models::writeJsonText(nlohmann::json(teamIds)))) {
    throw std::runtime_error("preference store did not keep the team scope");
  }
}

bool SyncService::_teamScopeChanged(const std::string& userId) {
  auto current = _teamIds();
  std::sort(current.begin(), current.end());
  return _readLastPullTeams(userId) != current;
}

void SyncService::resetWatermark(const std::string& userId) {
  (*SyncService::environment().preferences).remove(watermarkKey(userId));
  (*SyncService::environment().preferences).remove(lastPullTeamsKey(userId));
}

// ---- id look-up --------------------------------------------------------------------

Task<std::set<std::string>> SyncService::serverKnownTodoIds(std::vector<std::string> ids) {
  std::set<std::string> found;
  if (ids.empty()) co_return found;
  try {
    for (size_t start = 0; start < ids.size(); start += kIdSlice) {
      std::vector<std::string> slice(
          ids.begin() + static_cast<std::ptrdiff_t>(start),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kIdSlice)));
      auto q = rest().from("todos");
      q.select("id").inFilter("id", slice).eq("is_deleted", false);
      SyncRows rows = co_await q.get();
      for (const auto& row : rows) {
        auto it = row.find("id");
        if (it != row.end() && it->is_string()) found.insert(it->get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] serverKnownTodoIds failed: ") + e.what());
    co_return std::set<std::string>{};
  }
  co_return found;
}

// ---- push -------------------------------------------------------------------------

Task<bool> SyncService::push(std::string deviceId, TodoNodePtr root, std::string userId) {
  return _runExclusive<bool>([deviceId = std::move(deviceId), root = std::move(root),
                              userId = std::move(userId)]() { return _pushImpl(deviceId, root, userId); });
}

Task<bool> SyncService::_pushImpl(std::string deviceId, TodoNodePtr rootPtr, std::string userId) {
  TodoNode& root = *rootPtr;
  const std::vector<std::string> knownTrash = _readKnownTrashIds(userId);
  const auto storedFps = _loadFingerprints(userId);
  const auto pending = _loadPendingDeletions(userId);

  // One pass over the tree, before the first request.
  const SyncRows active = _dedupeRowsById(_flattenActive(root, userId, deviceId));
  std::unordered_set<std::string> activeIds;
  for (const auto& row : active) activeIds.insert(row["id"].get<std::string>());
  std::vector<std::string> trashIds;
  for (const auto& entry : root.trashBin) {
    if (entry.node) trashIds.push_back(entry.node->id);
  }
  std::unordered_set<std::string> trashSet(trashIds.begin(), trashIds.end());
  std::vector<std::string> deletionsToSend;
  for (const auto& [id, _] : pending) {
    if (!activeIds.count(id) && !trashSet.count(id)) deletionsToSend.push_back(id);
  }
  std::unordered_set<std::string> sendingDeletion(deletionsToSend.begin(), deletionsToSend.end());
  std::vector<std::string> goneTrash;
  bool restored = false;
  for (const auto& id : knownTrash) {
    if (!trashSet.count(id) && !sendingDeletion.count(id)) goneTrash.push_back(id);
    if (activeIds.count(id)) restored = true;
  }

  std::map<std::string, std::string> newFps;
  SyncRows outTodos, outTrash, outNotes;
  auto consider = [&](const char* table, SyncRow row, SyncRows& out) {
    std::string key = std::string(table) + ":" + row["id"].get<std::string>();
    std::string fp = _rowFingerprint(row);
    auto stored = storedFps.find(key);
    const bool changed = stored == storedFps.end() || stored->second != fp;
    newFps[key] = std::move(fp);
    if (changed) out.push_back(std::move(row));
  };
  for (const auto& row : active) consider("todos", row, outTodos);
  for (const auto& entry : root.trashBin) {
    if (!entry.node) continue;
    const TodoNode& n = *entry.node;
    consider(
        "todos",
        _trashMarkerRow(n.id, userId, deviceId, n.updatedAt, n.ownerUserId, n.ownerTeamId, n.ownerIsExplicit),
        outTodos);
  }
  for (const auto& id : deletionsToSend) {
    const PendingDeletion& p = pending.at(id);
    consider("todos", _trashMarkerRow(id, userId, deviceId, p.changeTime, p.ownerUserId, p.ownerTeamId),
             outTodos);
    consider("todo_trash", _tombstoneRow(id, userId, deviceId), outTrash);
  }
  for (const auto& id : goneTrash) consider("todo_trash", _tombstoneRow(id, userId, deviceId), outTrash);
  for (const auto& entry : root.trashBin) {
    if (entry.node) consider("todo_trash", _trashBinRow(entry, userId, deviceId), outTrash);
  }
  for (const auto& row : _flattenAllNotes(root, userId)) consider("todo_notes", row, outNotes);

  outTodos = _dedupeRowsById(std::move(outTodos));
  outTrash = _dedupeRowsById(std::move(outTrash));
  outNotes = _dedupeRowsById(std::move(outNotes));

  auto echoed = std::make_shared<std::unordered_map<std::string, int64_t>>();
  auto refused = std::make_shared<std::set<std::string>>();  // fingerprint keys

  // One chunk's upsert; a refusal of its rows is retried row by row so that
  // one row the server will not take never blocks the others.
  auto upsertChunk = [echoed, refused](std::string table, SyncRows chunk) -> Task<void> {
    auto send = [echoed, table](SyncRows rows) -> Task<void> {
      _beforeRead("write:" + table);
      if (table == "todos") {
        auto q = rest().from("todos");
        q.select("id,updated_at");
        std::vector<std::string> conflict{"user_id", "id"};
        SyncRows answer = co_await q.upsert(std::move(rows), std::move(conflict));
        for (const auto& row : answer) {
          auto id = row.find("id");
          if (id == row.end() || !id->is_string()) continue;
          auto stamp = row.find("updated_at");
          (*echoed)[id->get<std::string>()] = stamp == row.end() ? 0 : _isoToEpochMs(*stamp);
        }
      } else {
        auto q = rest().from(table);
        std::vector<std::string> conflict{"user_id", "id"};
        co_await q.upsert(std::move(rows), std::move(conflict), platform::backend::Duplicates::Merge,
                          platform::backend::Returning::Minimal);
      }
    };
    std::exception_ptr failure;
    try {
      co_await send(chunk);
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isRowRefusal(failure) || chunk.size() == 1) {
      if (chunk.size() == 1 && isRowRefusal(failure)) {
        std::string id = chunk[0]["id"].get<std::string>();
        log::raw("[sync] push skipped refused row " + table + ":" + id + ": " + describeError(failure));
        refused->insert(table + ":" + id);
        co_return;
      }
      std::rethrow_exception(failure);
    }
    for (auto& row : chunk) {
      std::string id = row["id"].get<std::string>();
      try {
        SyncRows one{row};
        co_await send(std::move(one));
      } catch (...) {
        auto error = std::current_exception();
        if (!isRowRefusal(error)) throw;
        log::raw("[sync] push skipped refused row " + table + ":" + id + ": " + describeError(error));
        refused->insert(table + ":" + id);
      }
    }
  };

  std::vector<std::function<Task<void>()>> requests;
  auto queue = [&](const char* table, const SyncRows& rows) {
    for (size_t start = 0; start < rows.size(); start += kChunkRows) {
      SyncRows chunk(rows.begin() + static_cast<std::ptrdiff_t>(start),
                     rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), start + kChunkRows)));
      requests.push_back([upsertChunk, table = std::string(table), chunk = std::move(chunk)]() {
        return upsertChunk(table, chunk);
      });
    }
  };
  queue("todos", outTodos);
  queue("todo_trash", outTrash);
  queue("todo_notes", outNotes);
  if (!requests.empty()) co_await runChunked(std::move(requests));

  std::vector<std::string> unacknowledged;
  for (const auto& row : outTodos) {
    std::string id = row["id"].get<std::string>();
    if (refused->count("todos:" + id)) continue;
    if (!echoed->count(id)) unacknowledged.push_back(id);
  }

  _writeKnownTrashIds(userId, trashIds);
  for (const auto& id : unacknowledged) newFps.erase("todos:" + id);
  // Refused rows keep no fingerprint: they go again once the server may take them.
  for (const auto& key : *refused) newFps.erase(key);
  _saveFingerprints(userId, newFps);
  if (!pending.empty()) {
    // Entries recorded while this push ran stay for the next one.
    auto current = _loadPendingDeletions(userId);
    for (const auto& [id, _] : pending) current.erase(id);
    _savePendingDeletions(userId, current);
  }

  std::unordered_map<std::string, int64_t> stamps;
  for (const auto& row : outTodos) {
    auto del = row.find("is_deleted");
    if (del != row.end() && del->is_boolean() && del->get<bool>()) continue;
    std::string id = row["id"].get<std::string>();
    auto it = echoed->find(id);
    if (it != echoed->end()) stamps[id] = it->second;
  }
  if (!stamps.empty()) applyServerTimestamps(root, stamps);
  if (restored) {
    // The bin copy this device restored may lack children and notes that
    // other devices added meanwhile; their rows are still on the server but
    // older than the watermark. A full pull brings them back.
    (*SyncService::environment().preferences).remove(watermarkKey(userId));
    co_return true;
  }
  co_return !unacknowledged.empty();
}

}  // namespace tamlo
