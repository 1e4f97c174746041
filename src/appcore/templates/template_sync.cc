// Pull and push of the templates tree through the backend client.
#include "templates/template_sync.h"

#include <algorithm>

#include <set>
#include <vector>

#include "platform/backend/rest_client.h"
#include "platform/backend/rest_error.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "sync/sync_paging.h"
#include "teams/team_access.h"

namespace tamlo::templates {
namespace {

using platform::Task;
using platform::backend::BoundQuery;
using platform::backend::Duplicates;
using platform::backend::Returning;
namespace rows = models::rows;

constexpr size_t kChunkRows = 100;
// Requests in flight at once: a push may hold many tombstones.
constexpr size_t kParallelRequests = 4;

std::vector<std::string> idList(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  auto decoded = models::readJsonText(*text, 4);
  if (!decoded.is_array()) models::throwWrongType("known ids", "a list");
  for (const auto& v : decoded) {
    if (!v.is_string()) models::throwWrongType("known ids", "a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

template <typename Row>
std::vector<std::vector<rows::WireRow>> wireChunks(const std::vector<Row>& list, size_t size) {
  std::vector<std::vector<rows::WireRow>> out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % size == 0) out.emplace_back();
    out.back().push_back(rows::toWire(list[i]));
  }
  return out;
}

// Every request runs to its end; then the first failure, if any, is thrown.
Task<void> settleAll(std::vector<std::function<Task<void>()>> requests) {
  std::exception_ptr first;
  for (size_t start = 0; start < requests.size(); start += kParallelRequests) {
    std::vector<platform::Completion<void>> group;
    for (size_t i = start; i < std::min(requests.size(), start + kParallelRequests); ++i) {
      group.push_back(platform::start(requests[i]()));
    }
    for (auto& c : group) {
      try {
        co_await c;
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
  }
  if (first) std::rethrow_exception(first);
}

// Ids of rows the server refused for their owner, per table.
struct Refused {
  std::set<std::string> templates, trash;
};

bool refusedRight(const platform::backend::RestError& e) {
  return e.code() == "42501" || e.status() == 403;
}

Task<void> upsertOnce(platform::backend::RestClient& rest, const std::string& table,
                      std::vector<rows::WireRow> rows) {
  std::vector<std::string> conflict{std::string(rows::col::userId), std::string(rows::col::id)};
  co_await rest.from(table).upsert(std::move(rows), std::move(conflict), Duplicates::Merge,
                                   Returning::Minimal);
}

// One refused row fails its whole chunk: the chunk then goes again row by
// row, so that the user's own rows land and only the refused ones stay out.
Task<void> upsertChunk(platform::backend::RestClient& rest, std::string table,
                       std::vector<rows::WireRow> chunk, std::set<std::string>& refused) {
  bool wholeRefused = false;
  try {
    co_await upsertOnce(rest, table, chunk);
  } catch (const platform::backend::RestError& e) {
    if (!refusedRight(e)) throw;
    wholeRefused = true;
  }
  if (!wholeRefused) co_return;
  if (chunk.size() == 1) {
    refused.insert(chunk.front().value(std::string(rows::col::id), std::string()));
    co_return;
  }
  for (auto& row : chunk) {
    bool rowRefused = false;
    try {
      co_await upsertOnce(rest, table, std::vector<rows::WireRow>(1, row));
    } catch (const platform::backend::RestError& e) {
      if (!refusedRight(e)) throw;
      rowRefused = true;
    }
    if (rowRefused) refused.insert(row.value(std::string(rows::col::id), std::string()));
  }
}

// A refused row counts as not written: what was known of it stays known, so
// a refused tombstone is sent again and a refused row is not taken as seen.
void keepRefused(const std::set<std::string>& refused, const std::map<std::string, RowOwner>& known,
                 std::map<std::string, RowOwner>& after) {
  for (const auto& id : refused) {
    auto it = known.find(id);
    if (it != known.end()) {
      after[id] = it->second;
    } else {
      after.erase(id);
    }
  }
}

}  // namespace

TemplateSyncService::TemplateSyncService(platform::backend::RestClient& rest,
                                         platform::PreferenceStore& preferences, const TeamService& teams)
    : rest_(rest), preferences_(preferences), teams_(teams) {}

// ---- known rows -------------------------------------------------------------------

KnownRows TemplateSyncService::knownRows(const std::string& userId) const {
  try {
    if (auto text = preferences_.getString(kKnownRowsKeyPrefix + userId)) {
      return KnownRows::fromJson(models::readJsonText(*text, 6));
    }
    return KnownRows::fromIdLists(idList(preferences_.getString(kKnownIdsKeyPrefix + userId)),
                                  idList(preferences_.getString(kKnownTrashIdsKeyPrefix + userId)), userId);
  } catch (const std::exception& e) {
    // Knowing nothing retires nothing: a stale row may live on, none is lost.
    log::raw(std::string("[template-sync] known rows unreadable, starting afresh: ") + e.what());
    return {};
  }
}

void TemplateSyncService::forgetKnown(const std::string& userId) {
  for (const char* prefix : {kKnownRowsKeyPrefix, kKnownIdsKeyPrefix, kKnownTrashIdsKeyPrefix}) {
    if (preferences_.containsKey(prefix + userId)) preferences_.remove(prefix + userId);
  }
}

void TemplateSyncService::commitPulled(const std::string& userId, const KnownRows& known) {
  if (!preferences_.setString(kKnownRowsKeyPrefix + userId, models::writeJsonText(known.toJson()))) {
    throw std::runtime_error("the known template rows could not be stored");
  }
}

// ---- pull --------------------------------------------------------------------------

namespace {

std::vector<std::string> sortedTeamIds(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

bool TemplateSyncService::teamsChangedSincePull() const {
  return pulledTeamIds_ && *pulledTeamIds_ != sortedTeamIds(teams_.teamIds());
}

Task<std::optional<PulledTemplates>> TemplateSyncService::pullAndReconstruct(std::string userId) {
  std::function<Task<std::optional<PulledTemplates>>()> job = [this, userId]() { return pullImpl(userId); };
  return chain_.run(std::move(job));
}

Task<std::optional<PulledTemplates>> TemplateSyncService::pullImpl(std::string userId) {
  try {
    const std::vector<std::string> teamIds = teams_.teamIds();
    auto scoped = [this, userId, teamIds](std::string_view table) {
      return sync::pagesOf([this, userId, teamIds, table = std::string(table)]() {
        BoundQuery q = rest_.from(table);
        q.select("*").isFalse(rows::col::isDeleted);
        sync::applyOwnerScope(q, teamIds, userId);
        return q;
      });
    };
    auto templateRead = platform::start(sync::fetchAllPages(scoped(rows::table::templates), "templates"));
    auto trashRead =
        platform::start(sync::fetchAllPages(scoped(rows::table::templateTrash), "template_trash"));
    rows::WireRows templateWire = co_await templateRead;
    rows::WireRows trashWire = co_await trashRead;
    pulledTeamIds_ = sortedTeamIds(teamIds);
    if (templateWire.empty() && trashWire.empty()) co_return PulledTemplates{};
    std::vector<TemplateTrashRow> trash;
    for (const auto& w : trashWire) {
      try {
        trash.push_back(rows::readTemplateTrashRow(w));
      } catch (const std::exception&) {
        // An entry that does not read is skipped, as its node_data would be.
      }
    }
    co_return buildTemplateTree(rows::readTemplateRows(templateWire), trash);
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::raw("[template-sync] pull failed: " + describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

// ---- push ---------------------------------------------------------------------------

Task<void> TemplateSyncService::push(TodoNodePtr root, std::string userId) {
  return push([root]() { return root; }, std::move(userId));
}

Task<void> TemplateSyncService::push(std::function<TodoNodePtr()> currentRoot, std::string userId,
                                     std::function<bool()> stillCurrent) {
  std::function<Task<bool>()> job = [this, currentRoot, userId, stillCurrent]() -> Task<bool> {
    // Another account's token would send this tree as that account's.
    if (stillCurrent && !stillCurrent()) co_return false;
    co_await pushImpl(currentRoot(), userId);
    co_return true;
  };
  co_await chain_.run(std::move(job));
}

Task<void> TemplateSyncService::pushImpl(TodoNodePtr root, std::string userId) {
  if (!root) co_return;
  const KnownRows known = knownRows(userId);
  TemplatePush plan = planTemplatePush(*root, userId, known, teams_);
  Refused refused;
  std::vector<std::function<Task<void>()>> requests;
  auto upsert = [this](std::string_view table, std::vector<rows::WireRow> chunk, std::set<std::string>& ids) {
    return [this, table = std::string(table), chunk = std::move(chunk), &ids]() -> Task<void> {
      return upsertChunk(rest_, table, chunk, ids);
    };
  };
  for (auto& chunk : wireChunks(plan.rows, kChunkRows))
    requests.push_back(upsert(rows::table::templates, chunk, refused.templates));
  for (auto& one : wireChunks(plan.rowTombstones, 1))
    requests.push_back(upsert(rows::table::templates, one, refused.templates));
  for (auto& one : wireChunks(plan.trashTombstones, 1)) {
    requests.push_back(upsert(rows::table::templateTrash, one, refused.trash));
  }
  for (auto& chunk : wireChunks(plan.trashRows, kChunkRows)) {
    requests.push_back(upsert(rows::table::templateTrash, chunk, refused.trash));
  }
  co_await settleAll(std::move(requests));
  if (!refused.templates.empty() || !refused.trash.empty()) {
    log::raw("[template-sync] rows refused by the server, left as they were: " +
             std::to_string(refused.templates.size() + refused.trash.size()));
  }
  keepRefused(refused.templates, known.templates, plan.after.templates);
  keepRefused(refused.trash, known.trash, plan.after.trash);
  if (!preferences_.setString(kKnownRowsKeyPrefix + userId, models::writeJsonText(plan.after.toJson()))) {
    throw std::runtime_error("the known template rows could not be stored");
  }
}

}  // namespace tamlo::templates
