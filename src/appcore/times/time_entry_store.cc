// The entry store half of the time tracking service: the cache of the
// user's entries, the times pane's reads and changes, and the delta pull.
#include <algorithm>
#include <exception>
#include <utility>

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/log.h"
#include "platform/worker_thread.h"
#include "times/time_tracking_service.h"
#include "tree/todo_node.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using platform::Task;
using EntryRow = models::rows::TimeEntryRow;
using models::rows::Instant;
constexpr const char* kTag = "TimeTracking";
constexpr int64_t kWatermarkMaxAgeMs = 2'592'000'000;  // 30 days

// A read's entries newest first, and by id for the cache.
struct ReadEntries {
  std::vector<TimeEntry> list;
  EntryCache::Entries byId;
  EntryCache::Texts texts;  // stored form of each
};

void sortNewestFirst(std::vector<TimeEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimeEntry& a, const TimeEntry& b) { return a.startedAt > b.startedAt; });
}

std::vector<TimeEntry> applyDateFilter(std::vector<TimeEntry> entries, std::optional<int64_t> from,
                                       std::optional<int64_t> to) {
  if (!from && !to) return entries;
  std::erase_if(entries, [&](const TimeEntry& e) {
    return (from && e.startedAt < *from) || (to && e.startedAt > *to);
  });
  return entries;
}

void putContext(EntryRow& row, const models::ListContext& c) {
  row.listId.setOrNull(c.listId);
  row.listName.setOrNull(c.listName);
  row.rootListId.setOrNull(c.rootListId);
  row.rootListName.setOrNull(c.rootListName);
  row.listHierarchy.setOrNull(c.listHierarchy);
  row.listHierarchyIds.setOrNull(c.listHierarchyIds);
}

std::optional<std::string> unlessEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

EntryRow manualRow(const ManualEntry& m) {
  EntryRow row;
  row.userId.set(m.userId);
  row.taskId.set(m.taskId);
  row.taskName.set(m.taskName);
  putContext(row, m.context);
  row.startedAt.set(Instant::fromMs(m.startedAt));
  row.stoppedAt.set(Instant::fromMs(m.stoppedAt));
  row.durationSeconds.set((m.stoppedAt - m.startedAt) / 1000);
  if (auto comment = unlessEmpty(m.comment)) row.comment.set(*comment);
  row.billable.setOrNull(m.billable);
  return row;
}

// Only what the edit changes from the entry as this device shows it: the
// other columns may have changed on another device since (a stop moved
// earlier by a later start must not move back). Every column when the entry
// is not held here.
TimeRow editRow(const EntryEdit& e, const std::optional<TimeEntry>& shown) {
  const bool all = !shown;
  EntryRow row;
  if (all || e.startedAt != shown->startedAt) row.startedAt.set(Instant::fromMs(e.startedAt));
  if (all || e.stoppedAt != shown->stoppedAt) row.stoppedAt.set(Instant::fromMs(e.stoppedAt));
  if (all || e.durationSeconds != shown->durationSeconds) row.durationSeconds.set(e.durationSeconds);
  if (all || unlessEmpty(e.comment) != unlessEmpty(shown->comment))
    row.comment.setOrNull(unlessEmpty(e.comment));
  if (all || e.billable != shown->billable) row.billable.setOrNull(e.billable);
  if (e.taskId && (all || *e.taskId != shown->taskId || e.taskName != shown->taskName ||
                   e.context != shown->listContext())) {
    row.taskId.set(*e.taskId);
    row.taskName.set(e.taskName);
    putContext(row, e.context);
  }
  return models::rows::toWire(row);
}

}  // namespace

std::string TimeTrackingService::cacheKey(const std::string& userId) {
  return "velkanstrom.time_entries.cache." + userId;
}

std::string TimeTrackingService::watermarkKey(const std::string& userId) {
  return "velkanstrom.sync.last_pull_time_entries." + userId;
}

EntryCache::Entries TimeTrackingService::readStoredCache(const std::string& userId) const {
  auto text = prefs_.getString(cacheKey(userId));
  if (!text) return {};
  return EntryCache::readStored(*text).value_or(EntryCache::Entries{});
}

// A missing or unreadable stored cache leaves the one in memory as it is.
void TimeTrackingService::loadCache(const std::string& userId) {
  auto text = prefs_.getString(cacheKey(userId));
  if (!text) return;
  if (auto stored = EntryCache::readStored(*text)) cache_.replaceAll(std::move(*stored));
}

// Written in the background: a stop must not wait for thousands of entries
// to reach the disk.
void TimeTrackingService::persistCache(const std::string& userId) {
  prefs_.setPiecesInBackground(cacheKey(userId), cache_.storedPieces(), nullptr);
}

Task<std::vector<TimeEntry>> TimeTrackingService::fetchEntries(std::optional<int64_t> from,
                                                               std::optional<int64_t> to,
                                                               std::string userId) {
  auto alive = lifetime_.token();
  std::vector<TimeEntry> entries;
  ReadEntries read;
  try {
    // Thousands of rows are read into entries (and the cache's map of them)
    // on a worker: the window keeps drawing.
    TimeRows fetched = co_await backend_.allEntries(userId);
    auto rows = std::make_shared<const TimeRows>(std::move(fetched));
    std::function<ReadEntries()> reading = [rows] {
      ReadEntries out;
      out.list.reserve(rows->size());
      for (const auto& row : *rows) out.list.push_back(TimeEntry::fromMap(row));
      sortNewestFirst(out.list);
      for (const auto& e : out.list) {
        out.byId.insert_or_assign(e.id, e);
        out.texts.insert_or_assign(e.id, EntryCache::storedText(e));
      }
      return out;
    };
    read = co_await platform::onWorkerThread<ReadEntries>(std::move(reading));
  } catch (const std::exception& e) {
    log::error(kTag, "entries not fetched, the cached ones shown", e.what());
    if (!alive) co_return entries;
    for (const auto& [id, e] : cache_.entries()) entries.push_back(e);
    sortNewestFirst(entries);
    co_return applyDateFilter(std::move(entries), from, to);
  }
  entries = std::move(read.list);
  if (!alive) co_return applyDateFilter(std::move(entries), from, to);
  const Held held = heldHere(userId);
  if (!held.started.empty() || !held.onRows.empty() || !held.removed.empty()) {
    // Writes kept here and not sent yet lie over what was read.
    entries = withHeld(std::move(entries), userId);
    sortNewestFirst(entries);
    read.byId.clear();
    for (const auto& e : entries) read.byId.insert_or_assign(e.id, e);
    cache_.replaceAll(std::move(read.byId));
  } else {
    cache_.replaceAll(std::move(read.byId), std::move(read.texts));
  }
  persistCache(userId);
  co_return applyDateFilter(std::move(entries), from, to);
}

std::vector<TimeEntry> TimeTrackingService::withHeld(std::vector<TimeEntry> entries,
                                                     const std::string& userId) const {
  Held held = heldHere(userId);
  std::erase_if(entries, [&](const TimeEntry& e) { return held.removed.count(e.id) > 0; });
  for (auto& e : entries) {
    auto it = held.onRows.find(e.id);
    if (it == held.onRows.end()) continue;
    for (const auto& w : it->second) applyTimerWrite(e, w);
  }
  for (auto& [id, e] : held.started) {
    auto same = std::find_if(entries.begin(), entries.end(), [&](const TimeEntry& x) { return x.id == id; });
    if (same == entries.end()) {
      entries.push_back(e);
    } else {
      *same = e;
    }
  }
  return entries;
}

Task<bool> TimeTrackingService::sendKept(std::string userId, int64_t kept) {
  auto alive = lifetime_.token();
  if (!account_) account_ = userId;  // the retries send for the pane's user too
  awaited_.insert(kept);
  co_await sendWrites(userId);
  if (!alive) co_return false;
  awaited_.erase(kept);
  co_return !refused_.erase(kept);
}

// A stop before the start is refused rather than stored with a turned-round
// duration. The id is made here, so a row sent again is stored once.
Task<std::optional<TimeEntry>> TimeTrackingService::insertManualEntry(ManualEntry entry) {
  if (entry.stoppedAt < entry.startedAt) co_return std::nullopt;
  auto alive = lifetime_.token();
  EntryRow row = manualRow(entry);
  row.id.set(TodoNode::newId());
  TimerWrite write;
  write.kind = TimerWriteKind::insert;
  write.entryId = *row.id;
  write.values = models::rows::toWire(row);
  write.entry = TimeEntry::fromRow(row);
  const int64_t keptId = keepWrite(entry.userId, write);
  cache_.put(*write.entry);
  persistCache(entry.userId);
  const bool kept = co_await sendKept(entry.userId, keptId);
  if (!alive) co_return std::nullopt;
  if (!kept) {
    cache_.erase(write.entryId);
    persistCache(entry.userId);
    co_return std::nullopt;
  }
  auto it = cache_.entries().find(write.entryId);
  co_return it != cache_.entries().end() ? it->second : *write.entry;
}

// Refused also when no row came back: nothing matched, or the rules said no.
Task<bool> TimeTrackingService::updateEntry(std::string id, EntryEdit edit) {
  auto alive = lifetime_.token();
  auto cached = cache_.entries().find(id);
  std::optional<TimeEntry> before;
  if (cached != cache_.entries().end()) before = cached->second;
  const std::string owner = edit.userId.value_or(before ? before->userId : account_.value_or(""));
  TimerWrite write;
  write.kind = TimerWriteKind::edit;
  write.entryId = id;
  write.values = editRow(edit, before);
  // Saved as shown: nothing to send.
  if (write.values->empty()) co_return true;
  const int64_t keptId = keepWrite(owner, write);
  if (before) {
    TimeEntry changed = *before;
    applyTimerWrite(changed, write);
    cache_.put(changed);
    persistCache(owner);
  }
  const bool kept = co_await sendKept(owner, keptId);
  if (!alive) co_return false;
  if (!kept && before) {
    cache_.put(*before);
    persistCache(owner);
  }
  co_return kept;
}

Task<bool> TimeTrackingService::deleteEntry(std::string id, std::optional<std::string> userId) {
  auto alive = lifetime_.token();
  auto cached = cache_.entries().find(id);
  std::optional<TimeEntry> before;
  if (cached != cache_.entries().end()) before = cached->second;
  const std::string owner = userId.value_or(before ? before->userId : account_.value_or(""));
  TimerWrite write;
  write.kind = TimerWriteKind::remove;
  write.entryId = id;
  const int64_t keptId = keepWrite(owner, write);
  cache_.erase(id);
  if (userId) persistCache(*userId);
  const bool kept = co_await sendKept(owner, keptId);
  if (!alive) co_return false;
  if (!kept && before) {
    cache_.put(*before);
    if (userId) persistCache(*userId);
  }
  co_return kept;
}

// Rows come oldest change first and may repeat across pages: the last copy
// of an id wins.
Task<int64_t> TimeTrackingService::pullDelta(std::string userId) {
  auto alive = lifetime_.token();
  try {
    std::optional<std::string> since;
    if (auto mark = prefs_.getString(watermarkKey(userId))) {
      auto at = models::parseIsoTime(*mark);
      if (at && *at >= clock_.nowMs() - kWatermarkMaxAgeMs) since = models::formatIsoTimeUtc(*at);
    }
    TimeRows rows = co_await backend_.changedEntries(userId, since);
    if (!alive || rows.empty()) co_return static_cast<int64_t>(rows.size());
    std::map<std::string, TimeEntry> merged =
        since ? readStoredCache(userId) : std::map<std::string, TimeEntry>{};
    std::optional<int64_t> newest;
    for (const auto& wire : rows) {
      const EntryRow row = models::rows::readTimeEntryRow(wire);
      const std::string& id = row.requireId();
      if (row.updatedAt.hasValue()) {
        const int64_t at = models::rows::stampMs(row.updatedAt);
        newest = std::max(newest.value_or(at), at);
      }
      if (row.deleted()) {
        merged.erase(id);
      } else {
        merged.insert_or_assign(id, TimeEntry::fromRow(row));
      }
    }
    // Changes made here and not sent yet stay over what the backend had.
    std::vector<TimeEntry> pulled;
    for (auto& [id, e] : merged) pulled.push_back(std::move(e));
    EntryCache::Entries held;
    for (auto& e : withHeld(std::move(pulled), userId)) held.insert_or_assign(e.id, std::move(e));
    cache_.replaceAll(std::move(held));
    persistCache(userId);
    if (newest) prefs_.setString(watermarkKey(userId), models::formatIsoTimeUtc(*newest));
    co_return static_cast<int64_t>(rows.size());
  } catch (const std::exception& e) {
    log::error(kTag, "pullDelta failed", e.what());
    co_return 0;
  }
}

void TimeTrackingService::resetWatermark(const std::string& userId) {
  prefs_.remove(cacheKey(userId));
  prefs_.remove(watermarkKey(userId));
}

}  // namespace tamlo::times
