// Kept final deletions: into the outbox first, recorded, purged, then gone.
#include "templates/pending_purges.h"

#include <set>

#include "platform/backend/rest_error.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "platform/preference_store.h"
#include "tree/todo_node.h"

namespace tamlo::templates {

using Json = nlohmann::json;
using sync::SendOutcome;
using sync::SendResult;

namespace {

constexpr const char* kTag = "purge";

// A refusal no retry passes; network faults, an expired session and server
// faults keep the purge.
bool refused(const std::exception_ptr& error) {
  // Rethrowing is how the stored exception's type is inspected. For example, 403 and 404 count as
  // refused, while 401, 408, 429, 500 and any non-RestError do not, so those retry.
  try {
    std::rethrow_exception(error);
  } catch (const platform::backend::RestError& e) {
    const int s = e.status();
    return s >= 400 && s < 500 && s != 401 && s != 408 && s != 429;
  } catch (...) {
    return false;
  }
}

}  // namespace

Json PurgeRecord::toJson() const {
  Json map = Json::object();
  for (const auto& [id, d] : deletions) map[id] = Json(d.toJson());
  return Json{{"id", id}, {"user", userId}, {"deletions", map}, {"tasks", taskIds}};
}

PurgeRecord PurgeRecord::fromJson(const Json& value) {
  if (!value.is_object()) models::throwNotAMap("purge");
  PurgeRecord out;
  out.id = models::requireString(value, "id");
  out.userId = models::requireString(value, "user");
  // A missing deletions key reads as an empty map, whereas tasks must be present as a list or the
  // record is rejected.
  const Json& map = value.contains("deletions") ? value["deletions"] : Json::object();
  if (!map.is_object()) models::throwWrongType("deletions", "a map");
  for (auto it = map.begin(); it != map.end(); ++it)
    out.deletions[it.key()] = PendingDeletion::fromJson(it.value());
  if (!value.contains("tasks") || !value["tasks"].is_array()) models::throwWrongType("tasks", "a list");
  for (const auto& t : value["tasks"]) {
    if (!t.is_string()) models::throwWrongType("tasks", "a list of texts");
    out.taskIds.push_back(t.get<std::string>());
  }
  return out;
}

PendingPurges::PendingPurges(sync::Outbox& outbox, sync::OutboxSender& sender, platform::Clock& clock,
                             Record record, Purge purge)
    : outbox_(outbox), sender_(sender), clock_(clock), record_(std::move(record)), purge_(std::move(purge)) {
  // The handler captures this, which is why the destructor unregisters the kind.
  sender_.registerKind(kKind, [this](const sync::OutboxEntry& entry) { return send(entry); });
}

PendingPurges::~PendingPurges() {
  sender_.unregisterKind(kKind);
}

std::vector<sync::OutboxEntry> PendingPurges::entries() const {
  // Covers every account's entries, narrowed to this kind, in the outbox's own order.
  std::vector<sync::OutboxEntry> out = outbox_.all();
  std::erase_if(out, [](const sync::OutboxEntry& e) { return e.kind != kKind; });
  return out;
}

std::vector<PurgeRecord> PendingPurges::records() const {
  std::vector<PurgeRecord> out;
  for (const auto& e : entries()) {
    try {
      PurgeRecord r = PurgeRecord::fromJson(models::readJsonText(e.payload, 8));
      // The entry's account replaces the payload's user, since the sender runs the entry under
      // that account.
      r.userId = e.account;
      out.push_back(std::move(r));
    } catch (const std::exception& err) {
      log::error(kTag, "a kept purge does not read", err.what());
    }
  }
  return out;
}

std::string PendingPurges::keep(std::string userId, std::map<std::string, PendingDeletion> deletions,
                                std::vector<std::string> taskIds, bool held) {
  // A fresh id that also serves as the outbox key, so drop and release find the entry by it.
  PurgeRecord record{TodoNode::newId(), userId, std::move(deletions), std::move(taskIds)};
  sync::OutboxEntry entry;
  entry.account = std::move(userId);
  entry.kind = kKind;
  entry.key = record.id;
  entry.payload = record.toJson().dump();
  entry.madeAtMs = clock_.nowMs();
  // Held before it is added: the sender never sees it free in between.
  if (held) sender_.hold(kKind, record.id);
  try {
    outbox_.add(entry);
  } catch (...) {
    // When the outbox refuses the entry, the hold taken above is released before rethrowing, so no
    // hold lingers for an id that was never stored.
    sender_.release(kKind, record.id);
    throw;
  }
  return record.id;
}

void PendingPurges::drop(const std::string& id) {
  try {
    // Entries are matched on their key, the purge id, and removed by their outbox id.
    for (const auto& e : entries())
      if (e.key == id) outbox_.remove(e.id);
  } catch (const std::exception& e) {
    // Kept, it runs once released below: the user saw the entries come back.
    log::error(kTag, "an undone purge could not be dropped", e.what());
  }
  sender_.release(kKind, id);
}

void PendingPurges::release(const std::string& id) {
  sender_.release(kKind, id);
}

std::size_t PendingPurges::carryOver(platform::PreferenceStore& preferences) {
  const auto text = preferences.getString(kOldKey);
  if (!text) return 0;
  bool whole = true;
  std::vector<PurgeRecord> found;
  try {
    const Json list = models::readJsonText(*text, 8);
    // A value that is not a list is treated like unreadable text: logged, left in place, and 0 is
    // returned.
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const auto& r : list) {
      try {
        found.push_back(PurgeRecord::fromJson(r));
      } catch (const std::exception& e) {
        // One unreadable record still lets the others move, but whole becomes false, so the old
        // value is kept for another try.
        whole = false;
        log::error(kTag, "a purge kept by an earlier version does not read", e.what());
      }
    }
  } catch (const std::exception& e) {
    log::error(kTag, "the purges kept by an earlier version do not read; left in place", e.what());
    return 0;
  }
  std::set<std::string> known;
  for (const auto& e : entries()) known.insert(e.key);
  std::size_t moved = 0;
  for (const auto& r : found) {
    // A record already in the outbox under its id is skipped, so a carry repeated after a partial
    // one adds no duplicates.
    if (known.count(r.id)) continue;
    if (r.userId.empty()) {
      // No account could ever run it.
      log::line(kTag, "a purge kept by an earlier version names no account; dropped");
      continue;
    }
    sync::OutboxEntry entry;
    entry.account = r.userId;
    entry.kind = kKind;
    entry.key = r.id;
    entry.payload = r.toJson().dump();
    // madeAtMs is the time of the carry, not when the purge was first kept.
    entry.madeAtMs = clock_.nowMs();
    try {
      outbox_.add(entry);
      ++moved;
    } catch (const std::exception& e) {
      whole = false;
      log::error(kTag, "a purge kept by an earlier version could not be moved", e.what());
    }
  }
  // Only once every record is in the outbox; a second carry skips those.
  if (whole && !preferences.remove(kOldKey))
    log::line(kTag, "the purges kept by an earlier version stay; moved again next start");
  return moved;
}

platform::Task<SendResult> PendingPurges::send(sync::OutboxEntry entry) {
  const platform::AliveToken alive = lifetime_.token();
  PurgeRecord record;
  try {
    record = PurgeRecord::fromJson(models::readJsonText(entry.payload, 8));
  } catch (const std::exception& e) {
    // It never will read: nothing names the tasks to purge.
    log::error(kTag, "a kept purge does not read, dropped", e.what());
    co_return SendResult{SendOutcome::Acknowledged, {}};
  }
  std::exception_ptr failure;
  try {
    if (!record.deletions.empty()) {
      // Deletions are recorded first. On success they are cleared and the payload is rewritten, so
      // a retry skips straight to the purge. Example: 2 deletions and 3 tasks, where the purge
      // then fails with a 503. The stored payload now has no deletions, and the next try only runs
      // purge_ on the 3 tasks.
      co_await record_(entry.account, record.deletions);
      // If this object was destroyed during the await, the payload is not rewritten and the entry
      // is tried again later.
      if (!alive) co_return SendResult{SendOutcome::Retry, {}};
      record.deletions.clear();
      outbox_.replacePayload(entry.id, record.toJson().dump());
    }
    co_await purge_(entry.account, record.taskIds);
  } catch (const platform::CancelledError&) {
    // Cancellation propagates instead of being classified as a failure.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return SendResult{SendOutcome::Acknowledged, {}};
  // A failure that is not refused keeps the entry for a later try; a refused one ends it.
  if (!refused(failure)) {
    log::line(kTag, "kept for a later try: " + describeError(failure));
    co_return SendResult{SendOutcome::Retry, {}};
  }
  log::line(kTag, "the backend refused a purge: " + describeError(failure));
  co_return SendResult{SendOutcome::Refused, {}};
}

}  // namespace tamlo::templates
