// Pulls of the templates tree and changes of single rows through the backend client.
#include "templates/template_sync.h"

#include <algorithm>
#include <map>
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
namespace rows = models::rows;

// These codes, or an HTTP 403, make sendChange answer refused instead of throwing; every other
// RestError still reaches its caller.
bool refusedRight(const platform::backend::RestError& e) {
  return e.code() == "42501" || e.code() == "22023" || e.code() == "23505" || e.status() == 403;
}

// Maps each row id to its revision. Rows that are not objects, or lack a string id or a string
// rev, are skipped, and a repeated id keeps the last row's revision.
std::map<std::string, std::string> revsOf(const rows::WireRows& list) {
  std::map<std::string, std::string> out;
  for (const auto& r : list) {
    if (!r.is_object()) continue;
    auto id = r.find(std::string(rows::col::id));
    auto rev = r.find(kRevColumn);
    if (id != r.end() && id->is_string() && rev != r.end() && rev->is_string()) {
      out[id->get<std::string>()] = rev->get<std::string>();
    }
  }
  return out;
}

// The orders as the server holds them: concurrent moves can leave two
// siblings on one order, which the tree breaks by id; with the server's
// values in the shadow, the tree's own orders go out with the next save and
// every device then builds the same order.
void keepStoredOrders(TemplateShadow& shadow, const rows::WireRows& templateWire) {
  // The server's value is copied as it stands, without checking that it is an integer. It only
  // replaces a sort order the shadow row already carries, so rows the shadow does not know, or
  // rows without that column, stay unchanged.
  const std::string sortOrder(rows::col::sortOrder);
  for (const auto& w : templateWire) {
    if (!w.is_object()) continue;
    auto id = w.find(std::string(rows::col::id));
    auto order = w.find(sortOrder);
    if (id == w.end() || !id->is_string() || order == w.end()) continue;
    auto it = shadow.templates.find(id->get<std::string>());
    if (it != shadow.templates.end() && it->second.row.contains(sortOrder))
      it->second.row[sortOrder] = *order;
  }
}

// Falls back to the change id when the row has no string revision, so every change still gets a
// key for the before/after comparison in pullImpl.
std::string revOfChange(const TemplateChange& change) {
  auto rev = change.row.find(kRevColumn);
  return rev != change.row.end() && rev->is_string() ? rev->get<std::string>() : change.id;
}

// Prefers the row as it was before the change, so an edit or removal is named by the title the
// user last saw. It tries the text column first, then node_data.node.text, and gives an empty
// string when neither holds text.
std::string titleOf(const TemplateChange& change) {
  const Row& row = change.before.is_object() ? change.before : change.row;
  if (auto text = row.find(std::string(rows::col::text)); text != row.end() && text->is_string()) {
    return text->get<std::string>();
  }
  auto data = row.find(std::string(rows::col::nodeData));
  if (data != row.end() && data->is_object()) {
    auto node = data->find("node");
    if (node != data->end() && node->is_object()) {
      auto text = node->find("text");
      if (text != node->end() && text->is_string()) return text->get<std::string>();
    }
  }
  return {};
}

}  // namespace

TemplateSyncService::TemplateSyncService(platform::backend::RestClient& rest,
                                         platform::PreferenceStore& preferences, const TeamService& teams)
    : rest_(rest), preferences_(preferences), teams_(teams) {}

// ---- the shadow -------------------------------------------------------------------

TemplateShadow TemplateSyncService::shadow(const std::string& userId) const {
  // A missing key and an unreadable document both give an empty shadow. Nesting is read to
  // kMaxTreeDepth + 16 levels, which leaves room for the levels around the tree.
  try {
    if (auto text = preferences_.getString(kShadowKeyPrefix + userId)) {
      return TemplateShadow::fromJson(models::readJsonText(*text, kMaxTreeDepth + 16));
    }
  } catch (const std::exception& e) {
    // An empty shadow retires nothing: a stale row may live on, none is lost.
    log::raw(std::string("[template-sync] saved rows unreadable, starting afresh: ") + e.what());
  }
  return {};
}

// A failed write is logged and reported as false, and the stored shadow stays as it was.
bool TemplateSyncService::storeShadow(const std::string& userId, const TemplateShadow& shadow) {
  if (preferences_.setString(kShadowKeyPrefix + userId, models::writeJsonText(shadow.toJson()))) return true;
  log::raw("[template-sync] the saved rows could not be stored");
  return false;
}

// Clears the shadow and all three known-rows keys, including the id-list keys of the earlier
// format, so no later step can rebuild a retire list from them.
void TemplateSyncService::forgetKnown(const std::string& userId) {
  for (const char* prefix :
       {kShadowKeyPrefix, kKnownRowsKeyPrefix, kKnownIdsKeyPrefix, kKnownTrashIdsKeyPrefix}) {
    if (preferences_.containsKey(prefix + userId)) preferences_.remove(prefix + userId);
  }
}

// ---- pull --------------------------------------------------------------------------

namespace {

std::vector<std::string> sortedTeamIds(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// False until a pull has recorded its team list. Both lists are sorted, so a different order of
// the same teams does not count as a change.
bool TemplateSyncService::teamsChangedSincePull() const {
  return pulledTeamIds_ && *pulledTeamIds_ != sortedTeamIds(teams_.teamIds());
}

// Hands pullImpl to chain_ as a job that holds userId and pending by value, so the job can outlive
// this call's arguments.
Task<std::optional<PulledTemplateTree>> TemplateSyncService::pullAndReconstruct(
    std::string userId, std::function<std::vector<TemplateChange>()> pending) {
  std::function<Task<std::optional<PulledTemplateTree>>()> job = [this, userId, pending]() {
    return pullImpl(userId, pending);
  };
  return chain_.run(std::move(job));
}

Task<std::optional<PulledTemplateTree>> TemplateSyncService::pullImpl(
    std::string userId, std::function<std::vector<TemplateChange>()> pending) {
  try {
    // Read once, so both table queries and pulledTeamIds_ use the same team list.
    const std::vector<std::string> teamIds = teams_.teamIds();
    auto scoped = [this, userId, teamIds](std::string_view table) {
      return sync::pagesOf([this, userId, teamIds, table = std::string(table)]() {
        BoundQuery q = rest_.from(table);
        // Only rows not flagged deleted are fetched, within the owner scope of the user and these
        // teams.
        q.select("*").isFalse(rows::col::isDeleted);
        sync::applyOwnerScope(q, teamIds, userId);
        return q;
      });
    };
    // Changes that leave the queue while the rows come may or may not be in them.
    std::set<std::string> waitingBefore;
    if (pending) {
      // Revisions still queued before the read starts. A change among them that has left the queue
      // by the end may or may not be in the rows.
      for (const auto& c : pending()) waitingBefore.insert(revOfChange(c));
    }
    // Both reads start before either is awaited, so the two tables load together.
    auto templateRead = platform::start(sync::fetchAllPages(scoped(rows::table::templates), "templates"));
    auto trashRead =
        platform::start(sync::fetchAllPages(scoped(rows::table::templateTrash), "template_trash"));
    rows::WireRows templateWire = co_await templateRead;
    rows::WireRows trashWire = co_await trashRead;
    // Recorded even when the pull below turns out raced or fails, so teamsChangedSincePull answers
    // for this list.
    pulledTeamIds_ = sortedTeamIds(teamIds);
    // Read now, after the rows came: a change made while they came is in.
    if (pending) {
      const std::vector<TemplateChange> waiting = pending();
      std::set<std::string> waitingNow;
      for (const auto& c : waiting) waitingNow.insert(revOfChange(c));
      // Raced when any revision that waited before no longer waits. For example, before {a, b} and
      // now {b, c}: a left the queue meanwhile. A revision that only joined the queue, like c,
      // does not count as a race.
      if (!std::includes(waitingNow.begin(), waitingNow.end(), waitingBefore.begin(), waitingBefore.end())) {
        PulledTemplateTree raced;
        raced.raced = true;
        co_return raced;
      }
      // The changes still queued are laid over the fetched rows, so the tree shows local edits the
      // server has not taken yet.
      overlayPending(templateWire, trashWire, waiting);
    }
    // Nothing live on either table gives a result with no root and an empty shadow.
    if (templateWire.empty() && trashWire.empty()) co_return PulledTemplateTree{};
    std::vector<TemplateTrashRow> trash;
    for (const auto& w : trashWire) {
      try {
        trash.push_back(rows::readTemplateTrashRow(w));
      } catch (const std::exception& e) {
        // An entry that does not read is skipped, as its node_data would be.
        log::error("templates", "unreadable template trash row skipped", e.what());
      }
    }
    // A template row that does not read throws here. Unlike a trash row, it fails the whole pull
    // through the catch below.
    PulledTemplates built = buildTemplateTree(rows::readTemplateRows(templateWire), trash);
    TemplateShadow shadow = shadowOfPulled(currentRows(*built.root, userId, teams_), revsOf(templateWire),
                                           revsOf(trashWire), built.known);
    keepStoredOrders(shadow, templateWire);
    co_return PulledTemplateTree{built.root, std::move(shadow)};
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::raw("[template-sync] pull failed: " + describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

// ---- one change ----------------------------------------------------------------------

Task<ChangeAnswer> TemplateSyncService::sendChange(TemplateChange change, int64_t madeAtMs) {
  ChangeAnswer answer;
  answer.title = titleOf(change);
  // Each stale reply is merged and the merged change is sent again. After kMergeRounds stale
  // replies the change fails with an error.
  for (int round = 0; round < kMergeRounds; ++round) {
    nlohmann::ordered_json args{
        {"p_table", change.table},
        {"p_row", change.row},
        {"p_fields", change.fields},
        {"p_base_rev", change.baseRev ? nlohmann::ordered_json(*change.baseRev) : nlohmann::ordered_json()}};
    nlohmann::ordered_json reply;
    bool refused = false;
    try {
      reply = co_await rest_.rpc("push_template_row", std::move(args));
    } catch (const platform::backend::RestError& e) {
      if (!refusedRight(e)) throw;
      log::raw(std::string("[template-sync] change refused: ") + e.what());
      refused = true;
    }
    if (refused) {
      answer.kind = ChangeAnswer::Kind::refused;
      answer.tell = true;
      co_return answer;
    }
    // A reply without a stale member counts as taken: the answer keeps its default kind, with the
    // title and tell flag set so far.
    if (!reply.is_object() || !reply.contains("stale")) co_return answer;
    StaleMerge merge = mergeStale(change, reply["stale"], madeAtMs);
    // Once a round sets tell, it stays set for every later round.
    answer.tell = answer.tell || merge.tell;
    if (merge.kind == StaleMerge::Kind::done) co_return answer;
    if (merge.kind == StaleMerge::Kind::storedWins) {
      answer.kind = ChangeAnswer::Kind::dropped;
      answer.deletedElsewhere = merge.deletedElsewhere;
      co_return answer;
    }
    change = std::move(merge.change);
  }
  throw std::runtime_error("the template kept changing on the server");
}

}  // namespace tamlo::templates
