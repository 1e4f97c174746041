#include "times/time_tracking_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "models/iso_time.h"
#include "platform/backend/rest_error.h"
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

// The row of a start: a start kept while the backend was away carries the
// pause or stop made here since.
TimeRow startRow(const TimeEntry& e) {
  TimeRow row = nlohmann::json::parse(e.toInsertMap().dump());
  row["id"] = e.id;
  if (e.stoppedAt) {
    row.update(stopValues(e, *e.stoppedAt));
  } else if (e.pausedAt || e.pausedSeconds) {
    row.update(pauseValues(e));
  }
  return row;
}

TimeRow stateValues(const TimeEntry& e) {
  TimeRow values = e.stoppedAt ? stopValues(e, *e.stoppedAt) : pauseValues(e);
  values["billable"] = e.billable ? TimeRow(*e.billable) : TimeRow(nullptr);
  return values;
}

bool differsInState(const TimeEntry& stored, const TimeEntry& here) {
  return stored.stoppedAt != here.stoppedAt || stored.pausedAt != here.pausedAt ||
         stored.pausedSeconds != here.pausedSeconds || stored.billable != here.billable;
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

TimeEntry TimeTrackingService::newEntry(const TodoNode& task, const TodoNode* root, const std::string& userId,
                                        std::optional<bool> billable, std::optional<std::string> comment,
                                        int64_t now) const {
  Entry e;
  // Made here, so that a start sent again finds the row it made before.
  e.id = TodoNode::newId();
  e.userId = userId;
  e.taskId = task.id;
  e.taskName = task.text;
  if (root) e.setListContext(resolveListContext(*root, task.id));
  e.startedAt = now;
  e.comment = std::move(comment);
  e.billable = billable;
  return e;
}

// Stored (or found stored under its id, then brought up to date), refused by
// the backend (a 4xx answer), or the backend was away.
Task<TimeTrackingService::StartWrite> TimeTrackingService::writeStart(Entry entry) {
  try {
    std::optional<TimeRow> row = co_await backend_.insertEntry(startRow(entry));
    const bool fresh = row.has_value();
    if (!row) row = co_await backend_.entryById(entry.id);
    if (!row) co_return StartWrite{StartOutcome::refused, std::nullopt};
    Entry stored = TimeEntry::fromMap(*row);
    if (!fresh && !stored.stoppedAt && differsInState(stored, entry)) {
      if (auto changed = entryOf(co_await backend_.updateEntry(entry.id, stateValues(entry))))
        stored = *changed;
    }
    co_return StartWrite{StartOutcome::stored, std::move(stored)};
  } catch (const platform::backend::RestError& e) {
    if (e.status() >= 400 && e.status() < 500) co_return StartWrite{StartOutcome::refused, std::nullopt};
  } catch (const std::exception&) {
  }
  co_return StartWrite{StartOutcome::away, std::nullopt};
}

Task<void> TimeTrackingService::closeOpenEntries(std::string userId, std::string keepId, int64_t stopAt,
                                                 std::optional<int64_t> startedUpTo) {
  std::vector<Entry> open = co_await readOpenEntries(std::move(userId));
  std::vector<platform::Completion<void>> writes;
  for (const auto& e : open) {
    if (e.id == keepId || (startedUpTo && e.startedAt > *startedUpTo)) continue;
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

// The other open entries close only once the new one is stored, so a start
// the backend refuses leaves the running timer as it was. One made while the
// backend is away runs here at once and is sent with its own times later.
Task<std::optional<TimeEntry>> TimeTrackingService::startTimer(TodoNodePtr task, TodoNodePtr root,
                                                               std::string userId,
                                                               std::optional<bool> billable,
                                                               std::optional<std::string> comment) {
  if (!task) co_return std::nullopt;
  auto alive = lifetime_.token();
  // Earlier stops and starts go in with their own times before anything closes at now.
  co_await flushPending(userId);
  if (!alive) co_return std::nullopt;
  const int64_t now = clock_.nowMs();
  Entry entry = newEntry(*task, root.get(), userId, billable, std::move(comment), now);
  StartWrite written = co_await writeStart(entry);
  if (!alive || written.outcome == StartOutcome::refused) co_return std::nullopt;
  retireActive(now);
  if (written.outcome == StartOutcome::away) {
    addPendingStart(entry);
    setActive(entry);
    co_return entry;
  }
  setActive(written.row);
  co_await closeOpenEntries(userId, written.row->id, now, std::nullopt);
  co_return written.row;
}

// ---- starts kept while the backend was away -------------------------------

PendingStarts TimeTrackingService::pendingStarts() const {
  auto text = prefs_.getString(kPendingStartKey);
  return text ? decodePendingStarts(*text) : PendingStarts{};
}

void TimeTrackingService::storePendingStarts(const PendingStarts& starts) {
  if (starts.empty()) {
    prefs_.remove(kPendingStartKey);
  } else {
    prefs_.setString(kPendingStartKey, encodePendingStarts(starts));
  }
}

bool TimeTrackingService::isPendingStart(const std::string& id) const {
  return prefs_.containsKey(kPendingStartKey) && pendingStarts().count(id) > 0;
}

void TimeTrackingService::addPendingStart(const Entry& entry) {
  PendingStarts starts = pendingStarts();
  starts.insert_or_assign(entry.id, entry);
  storePendingStarts(starts);
}

void TimeTrackingService::keepPendingStart(const Entry& entry) {
  PendingStarts starts = pendingStarts();
  auto it = starts.find(entry.id);
  if (it == starts.end()) return;
  it->second = entry;
  storePendingStarts(starts);
}

std::optional<TimeEntry> TimeTrackingService::runningPendingStart(const std::string& userId) const {
  std::optional<Entry> newest;
  for (const auto& [id, e] : pendingStarts()) {
    if (e.userId != userId || e.stoppedAt) continue;
    if (!newest || e.startedAt > newest->startedAt) newest = e;
  }
  return newest;
}

void TimeTrackingService::retireActive(int64_t now) {
  if (!active_ || active_->stoppedAt || !isPendingStart(active_->id)) return;
  Entry stopped = locallyStopped(*active_, now);
  keepPendingStart(stopped);
  cache_.put(stopped);
  persistCache(stopped.userId);
}

Task<void> TimeTrackingService::flushPending(std::string userId) {
  auto alive = lifetime_.token();
  co_await flushPendingStops(userId);
  if (alive) co_await flushPendingStarts(userId);
}

// Oldest first, each with the open rows it replaced closed at its own start;
// the first that finds the backend away ends the round.
Task<void> TimeTrackingService::flushPendingStarts(std::string userId) {
  std::vector<Entry> mine;
  for (const auto& [id, e] : pendingStarts()) {
    if (e.userId == userId) mine.push_back(e);
  }
  std::sort(mine.begin(), mine.end(),
            [](const Entry& a, const Entry& b) { return a.startedAt < b.startedAt; });
  auto alive = lifetime_.token();
  for (const Entry& sent : mine) {
    StartWrite written = co_await writeStart(sent);
    if (!alive || written.outcome == StartOutcome::away) co_return;
    if (written.outcome == StartOutcome::stored) {
      co_await closeOpenEntries(userId, sent.id, sent.startedAt, sent.startedAt);
      if (!alive) co_return;
    } else {
      log::line(kTag, "a timer started offline was refused \u2014 dropped");
    }
    settlePendingStart(sent, written);
  }
}

void TimeTrackingService::settlePendingStart(const Entry& sent, const StartWrite& written) {
  PendingStarts starts = pendingStarts();
  auto it = starts.find(sent.id);
  // Changed here while on its way: the next round sends the change.
  if (it == starts.end() || it->second != sent) return;
  starts.erase(it);
  storePendingStarts(starts);
  if (!active_ || *active_ != sent) return;
  if (written.row) {
    setActive(written.row);
  } else {
    clearActive();
  }
}

Task<std::optional<TimeEntry>> TimeTrackingService::stopPendingStart(Entry entry, int64_t stoppedAt) {
  auto alive = lifetime_.token();
  Entry stopped = locallyStopped(entry, stoppedAt);
  keepPendingStart(stopped);
  cache_.put(stopped);
  persistCache(entry.userId);
  notifyListeners();
  co_await flushPendingStarts(entry.userId);
  if (!alive || isPendingStart(entry.id)) co_return std::nullopt;
  co_return stopped;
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
  if (isPendingStart(active_->id)) {
    keepPendingStart(*active_);
    co_return active_;
  }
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
  if (isPendingStart(entry.id)) co_return co_await stopPendingStart(std::move(entry), stoppedAt);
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
  co_await flushPendingStarts(userId);
  if (!alive) co_return;
  // Started while the backend was away and not sent yet: it runs here.
  if (auto local = runningPendingStart(userId)) {
    if (active_ != local) setActive(std::move(local));
    co_return;
  }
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
  if (isPendingStart(active_->id)) {
    active_->billable = value;
    keepPendingStart(*active_);
    notifyListeners();
    co_return true;
  }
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
