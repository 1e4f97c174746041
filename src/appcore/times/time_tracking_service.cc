#include "times/time_tracking_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "models/iso_time.h"
#include "platform/log.h"
#include "times/list_context.h"
#include "times/pending_stops.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using platform::Task;
constexpr const char* kTag = "TimeTracking";
constexpr int64_t kTickMs = 1000;
constexpr int64_t kHourMs = 3'600'000;
// A timer open for 25 whole hours or more was forgotten: it is stopped, not shown.
constexpr int64_t kMaxOpenHours = 24;

int64_t secondsBetween(int64_t fromMs, int64_t toMs) {
  const int64_t s = (toMs - fromMs) / 1000;
  return s < 0 ? 0 : s;
}

TimeRow stopValues(const TimeEntry& e, int64_t stoppedAt) {
  return {{"stopped_at", models::formatIsoTimeUtc(stoppedAt)},
          {"paused_at", nullptr},
          {"paused_seconds", e.pausedSecondsAt(stoppedAt)},
          {"duration_seconds", e.workedAt(stoppedAt)}};
}

TimeRow pauseValues(const TimeEntry& e) {
  return {{"paused_at", e.pausedAt ? TimeRow(models::formatIsoTimeUtc(*e.pausedAt)) : TimeRow(nullptr)},
          {"paused_seconds", e.pausedSeconds}};
}

std::optional<TimeEntry> entryOf(const std::optional<TimeRow>& row) {
  if (!row) return std::nullopt;
  return TimeEntry::fromMap(*row);
}

TimeEntry pausedCopy(const TimeEntry& e, int64_t now) {
  models::TimeEntryChanges c;
  c.pausedAt = now;
  return e.copyWith(c);
}

TimeEntry resumedCopy(const TimeEntry& e, int64_t now) {
  models::TimeEntryChanges c;
  c.clearPausedAt = true;
  c.pausedSeconds = e.pausedSeconds + (e.pausedAt ? secondsBetween(*e.pausedAt, now) : 0);
  return e.copyWith(c);
}

TimeEntry locallyStopped(const TimeEntry& e, int64_t stoppedAt) {
  models::TimeEntryChanges c;
  c.stoppedAt = stoppedAt;
  c.durationSeconds = e.workedAt(stoppedAt);
  c.pausedSeconds = e.pausedSecondsAt(stoppedAt);
  c.clearPausedAt = true;
  return e.copyWith(c);
}

}  // namespace

TimeTrackingService::TimeTrackingService(TimeEntryBackend& backend, platform::Clock& clock,
                                         platform::PreferenceStore& prefs)
    : backend_(backend), clock_(clock), prefs_(prefs) {}

TimeTrackingService::~TimeTrackingService() {
  if (ticker_) clock_.cancel(ticker_);
}

// ---- state ---------------------------------------------------------------

void TimeTrackingService::syncTicker() {
  const bool running = active_ && !active_->stoppedAt && !active_->pausedAt;
  if (!running) {
    if (ticker_) clock_.cancel(std::exchange(ticker_, 0));
    return;
  }
  if (ticker_) return;
  ticker_ = clock_.schedule(kTickMs, [this] {
    ticker_ = 0;
    syncTicker();
    if (active_) notifyListeners();
  });
}

void TimeTrackingService::publishState() {
  if (!onActiveEntryChanged_) return;
  try {
    onActiveEntryChanged_(active_ ? &*active_ : nullptr);
  } catch (const std::exception& e) {
    log::error(kTag, "notification sync threw", e.what());
  }
}

void TimeTrackingService::setActive(std::optional<Entry> entry) {
  active_ = std::move(entry);
  syncTicker();
  notifyListeners();
  publishState();
}

void TimeTrackingService::clearActive() {
  if (active_) setActive(std::nullopt);
}

void TimeTrackingService::clear() {
  active_.reset();
  syncTicker();
  cache_.clear();
  notifyListeners();
  publishState();
}

// ---- start ---------------------------------------------------------------

Task<std::vector<TimeEntry>> TimeTrackingService::readOpenEntries(std::string userId) {
  std::vector<Entry> open;
  try {
    for (const auto& row : co_await backend_.openEntries(userId, false))
      open.push_back(TimeEntry::fromMap(row));
  } catch (const std::exception&) {
    open.clear();  // closing is best effort
  }
  co_return open;
}

Task<std::optional<TimeEntry>> TimeTrackingService::insertNewEntry(const TodoNode& task, const TodoNode* root,
                                                                   const std::string& userId,
                                                                   std::optional<bool> billable,
                                                                   std::optional<std::string> comment,
                                                                   int64_t now) {
  Entry e;
  e.userId = userId;
  e.taskId = task.id;
  e.taskName = task.text;
  if (root) e.setListContext(resolveListContext(*root, task.id));
  e.startedAt = now;
  e.comment = std::move(comment);
  e.billable = billable;
  TimeRow row = nlohmann::json::parse(e.toInsertMap().dump());
  try {
    co_return entryOf(co_await backend_.insertEntry(std::move(row)));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Task<void> TimeTrackingService::closeOpenEntries(std::vector<Entry> open, std::string keepId,
                                                 int64_t stopAt) {
  std::vector<platform::Completion<void>> writes;
  for (const auto& e : open) {
    if (e.id == keepId) continue;
    writes.push_back(platform::start(backend_.updateEntryQuietly(e.id, stopValues(e, stopAt))));
  }
  for (auto& w : writes) {
    try {
      co_await w;
    } catch (const std::exception&) {
      // The next start or load meets a row that stayed open.
    }
  }
}

// The new entry is inserted before the open ones are closed, so a start that
// fails leaves the running timer as it was. They close at the new start.
Task<std::optional<TimeEntry>> TimeTrackingService::startTimer(TodoNodePtr task, TodoNodePtr root,
                                                               std::string userId,
                                                               std::optional<bool> billable,
                                                               std::optional<std::string> comment) {
  if (!task) co_return std::nullopt;
  auto alive = lifetime_.token();
  // Earlier stops go in with their own times before anything closes at now.
  co_await flushPendingStops(userId);
  if (!alive) co_return std::nullopt;
  std::vector<Entry> open = co_await readOpenEntries(userId);
  if (!alive) co_return std::nullopt;
  const int64_t now = clock_.nowMs();
  std::optional<Entry> entry =
      co_await insertNewEntry(*task, root.get(), userId, billable, std::move(comment), now);
  if (!alive || !entry) co_return std::nullopt;
  setActive(entry);
  co_await closeOpenEntries(std::move(open), entry->id, now);
  co_return entry;
}

// ---- pause and resume ----------------------------------------------------

Task<std::optional<TimeEntry>> TimeTrackingService::writePauseState(Entry entry) {
  if (entry.id.empty()) co_return std::nullopt;
  try {
    co_return entryOf(co_await backend_.updateEntry(entry.id, pauseValues(entry)));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Task<std::optional<TimeEntry>> TimeTrackingService::changePause(bool pause) {
  if (!active_ || active_->stoppedAt || active_->pausedAt.has_value() == pause) co_return std::nullopt;
  auto alive = lifetime_.token();
  const int64_t now = clock_.nowMs();
  setActive(pause ? pausedCopy(*active_, now) : resumedCopy(*active_, now));
  std::optional<Entry> stored = co_await writePauseState(*active_);
  if (!alive) co_return std::nullopt;
  if (stored && active_ && active_->id == stored->id) setActive(stored);
  co_return active_;
}

Task<std::optional<TimeEntry>> TimeTrackingService::pauseTimer() {
  return changePause(true);
}

Task<std::optional<TimeEntry>> TimeTrackingService::resumeTimer() {
  return changePause(false);
}

// ---- stop ----------------------------------------------------------------

Task<std::optional<TimeEntry>> TimeTrackingService::stopEntryInDb(Entry entry, int64_t stoppedAt) {
  try {
    co_return entryOf(co_await backend_.updateEntry(entry.id, stopValues(entry, stoppedAt)));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Task<std::optional<TimeEntry>> TimeTrackingService::stopTimer() {
  if (!active_) co_return std::nullopt;
  auto alive = lifetime_.token();
  Entry entry = *active_;
  setActive(std::nullopt);
  const int64_t stoppedAt = clock_.nowMs();
  std::optional<Entry> stored = co_await stopEntryInDb(entry, stoppedAt);
  if (!alive) co_return stored;
  if (!stored) savePendingStop(entry, stoppedAt);
  cache_.put(stored ? *stored : locallyStopped(entry, stoppedAt));
  persistCache(entry.userId);
  notifyListeners();
  co_return stored;
}

// ---- pending stops -------------------------------------------------------

void TimeTrackingService::savePendingStop(const Entry& entry, int64_t stoppedAt) {
  PendingStops stops;
  if (auto text = prefs_.getString(kPendingStopKey)) stops = decodePendingStops(*text).stops;
  stops.insert_or_assign(entry.id, PendingStop{entry.userId, entry.id, stoppedAt});
  prefs_.setString(kPendingStopKey, encodePendingStops(stops));
}

// Returns the ids it settled. Stops of other users stay for them; parts that
// cannot be read are dropped; a stop whose write failed stays.
Task<std::set<std::string>> TimeTrackingService::flushPendingStops(std::string userId) {
  std::set<std::string> settled, done;
  auto text = prefs_.getString(kPendingStopKey);
  if (!text) co_return settled;
  auto alive = lifetime_.token();
  for (const auto& [id, stop] : decodePendingStops(*text).stops) {
    if (stop.userId && *stop.userId != userId) continue;
    try {
      std::optional<TimeRow> row = co_await backend_.entryById(id);
      if (!alive) co_return settled;
      if (row) {
        Entry e = TimeEntry::fromMap(*row);
        if (!e.stoppedAt && !co_await stopEntryInDb(e, stop.stoppedAt)) continue;
        if (!alive) co_return settled;
        settled.insert(id);
      }
      done.insert(id);
    } catch (const std::exception&) {
      // kept for the next load
    }
  }
  // Stops saved while this ran stay: only what was written or gone goes.
  DecodedStops now = decodePendingStops(prefs_.getString(kPendingStopKey).value_or("{}"));
  for (const auto& id : done) now.stops.erase(id);
  if (now.stops.empty()) {
    prefs_.remove(kPendingStopKey);
  } else if (!done.empty() || now.droppedSome) {
    prefs_.setString(kPendingStopKey, encodePendingStops(now.stops));
  }
  co_return settled;
}

// ---- load ----------------------------------------------------------------

Task<std::optional<TimeEntry>> TimeTrackingService::fetchRunningEntry(std::string userId) {
  try {
    TimeRows rows = co_await backend_.openEntries(userId, true);
    if (rows.empty()) co_return std::nullopt;
    co_return TimeEntry::fromMap(rows.front());
  } catch (const std::exception& e) {
    log::error(kTag, "fetchRunningEntry failed", e.what());
    co_return std::nullopt;
  }
}

Task<void> TimeTrackingService::loadActiveEntry(std::string userId) {
  auto alive = lifetime_.token();
  std::set<std::string> flushed = co_await flushPendingStops(userId);
  if (!alive) co_return;
  std::optional<TimeRow> row;
  try {
    TimeRows rows = co_await backend_.openEntries(userId, true);
    if (!rows.empty()) row = std::move(rows.front());
  } catch (const std::exception&) {
    co_return;  // the timer stays as it was
  }
  if (!alive) co_return;
  try {
    co_await adoptOpenRow(std::move(row), std::move(flushed));
  } catch (const std::exception&) {
    // an unreadable row changes nothing
  }
}

Task<std::optional<TimeEntry>> TimeTrackingService::adoptOpenRow(std::optional<TimeRow> row,
                                                                 std::set<std::string> flushed) {
  if (!row) {
    clearActive();
    co_return std::nullopt;
  }
  Entry e = TimeEntry::fromMap(*row);
  if (flushed.count(e.id)) {
    clearActive();
    co_return std::nullopt;
  }
  const int64_t now = clock_.nowMs();
  if ((now - e.startedAt) / kHourMs > kMaxOpenHours) {
    auto alive = lifetime_.token();
    co_await stopEntryInDb(e, now);
    if (alive) clearActive();
    co_return std::nullopt;
  }
  setActive(e);
  co_return e;
}

// ---- billable ------------------------------------------------------------

Task<bool> TimeTrackingService::setActiveBillable(bool value) {
  if (!active_ || active_->stoppedAt) co_return false;
  if (active_->billable == value) co_return true;
  auto alive = lifetime_.token();
  const std::optional<bool> previous = active_->billable;
  const std::string id = active_->id;
  active_->billable = value;
  notifyListeners();
  bool saved = false;
  if (!id.empty()) {
    try {
      TimeRow values = {{"billable", value}};
      std::optional<Entry> stored = entryOf(co_await backend_.updateEntry(id, std::move(values)));
      saved = stored.has_value();
      if (alive && stored && active_ && active_->id == id) active_ = stored;
    } catch (const std::exception& e) {
      log::error(kTag, "setActiveBillable failed", e.what());
    }
  }
  if (!alive) co_return saved;
  if (!saved && active_ && active_->id == id) active_->billable = previous.value_or(false);
  notifyListeners();
  co_return saved;
}

// ---- timer actions -------------------------------------------------------

Task<std::optional<TimeEntry>> TimeTrackingService::applyTimerAction(models::TimerAction action) {
  if (!active_) co_return co_await applyTimerActionHeadless(action);
  switch (action) {
    case models::TimerAction::pause:
      co_return co_await pauseTimer();
    case models::TimerAction::resume:
      co_return co_await resumeTimer();
    case models::TimerAction::stop:
      co_await stopTimer();
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

// Works on the backend row alone; the in-memory state stays untouched.
Task<std::optional<TimeEntry>> TimeTrackingService::applyTimerActionHeadless(models::TimerAction action) {
  auto userId = backend_.sessionUserId();
  if (!userId) {
    log::line(kTag, "timer action without session \u2014 ignored");
    co_return std::nullopt;
  }
  try {
    TimeRows rows = co_await backend_.openEntries(*userId, true);
    if (rows.empty()) co_return std::nullopt;
    Entry e = TimeEntry::fromMap(rows.front());
    const int64_t now = clock_.nowMs();
    switch (action) {
      case models::TimerAction::stop:
        co_await stopEntryInDb(e, now);
        co_return std::nullopt;
      case models::TimerAction::resume:
        if (!e.isPaused()) co_return e;
        co_return co_await writePauseState(resumedCopy(e, now));
      case models::TimerAction::pause:
        if (e.isPaused()) co_return e;
        co_return co_await writePauseState(pausedCopy(e, now));
    }
  } catch (const std::exception& e) {
    log::error(kTag, "headless timer action failed", e.what());
  }
  co_return std::nullopt;
}

}  // namespace tamlo::times
