#include "times/time_tracking_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/backend/rest_error.h"
#include "platform/log.h"
#include "platform/tamlo_assert.h"
#include "sync/outbox_sender.h"
#include "times/list_context.h"

namespace tamlo::times {
namespace {

using models::TimeEntry;
using platform::Task;
namespace col = models::rows::col;
constexpr const char* kTag = "TimeTracking";
constexpr int64_t kTickMs = 1000;
constexpr int64_t kHourMs = 3'600'000;
// A timer open for 25 whole hours or more was forgotten: it is stopped, not shown.
constexpr int64_t kMaxOpenHours = 24;

int64_t secondsBetween(int64_t fromMs, int64_t toMs) {
  const int64_t s = (toMs - fromMs) / 1000;
  return s < 0 ? 0 : s;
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

// The row of a start, with the id made here: sent again, it finds its row.
TimeRow startRow(const TimeEntry& e) {
  TimeRow row = e.toInsertMap();
  row[std::string(col::id)] = e.id;
  return row;
}

// A refusal is an answer about the write; a lost, hanging or failing
// backend (408, 429 and 5xx too) leaves it to be sent again.
bool isRefusal(int status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

TimeEntry locallyStopped(const TimeEntry& e, int64_t stoppedAt) {
  models::TimeEntryChanges c;
  c.stoppedAt = stoppedAt;
  c.durationSeconds = e.workedAt(stoppedAt);
  c.pausedSeconds = e.pausedSecondsAt(stoppedAt);
  c.clearPausedAt = true;
  return e.copyWith(c);
}

// The cache keeps an earlier end it heard of (another device ended the
// entry first): a stop made here never moves it later, as on the backend.
void putLocalStop(EntryCache& cache, const TimeEntry& stopped) {
  auto held = cache.entries().find(stopped.id);
  if (held != cache.entries().end() && held->second.stoppedAt &&
      *held->second.stoppedAt <= *stopped.stoppedAt)
    return;
  cache.put(stopped);
}

}  // namespace

TimeTrackingService::TimeTrackingService(TimeEntryBackend& backend, platform::Clock& clock,
                                         platform::PreferenceStore& prefs, TimerWriteStore& writes)
    : backend_(backend), clock_(clock), prefs_(prefs), writes_(writes) {
  adoptOlderPendingWrites(prefs_, writes_, clock_.nowMs());
}

TimeTrackingService::~TimeTrackingService() {
  if (ticker_) clock_.cancel(ticker_);
  if (retry_) clock_.cancel(retry_);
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
  TAMLO_ASSERT(!entry || !entry->stoppedAt, kTag);
  active_ = std::move(entry);
  syncTicker();
  notifyListeners();
  publishState();
}

void TimeTrackingService::clearActive() {
  if (active_) setActive(std::nullopt);
}

void TimeTrackingService::clear() {
  account_.reset();
  if (retry_) clock_.cancel(std::exchange(retry_, 0));
  active_.reset();
  syncTicker();
  cache_.clear();
  notifyListeners();
  publishState();
}

// ---- kept writes ---------------------------------------------------------

int64_t TimeTrackingService::keepWrite(const std::string& userId, const TimerWrite& write) {
  return writes_.add(KeptTimerWrite{0, userId, write.entryId, encodeTimerWrite(write), clock_.nowMs(), 0});
}

bool TimeTrackingService::hasUnsent(const std::string& userId, const std::string& entryId) const {
  for (const auto& w : writes_.pending(userId)) {
    if (w.key == entryId) return true;
  }
  return false;
}

Task<TimeTrackingService::Sent> TimeTrackingService::sendWrite(TimerWrite w) {
  try {
    std::optional<TimeRow> row;
    switch (w.kind) {
      case TimerWriteKind::start:
        row = co_await backend_.startEntry(startRow(*w.entry));
        // No row: the id is taken by a row the user may not see.
        if (!row) co_return Sent{SendOutcome::refused, std::nullopt};
        break;
      case TimerWriteKind::pause:
        row = co_await backend_.pauseEntry(w.entryId, w.at, w.pausedSeconds.value_or(0));
        break;
      case TimerWriteKind::stop:
        row = co_await backend_.stopEntry(w.entryId, *w.at, w.pausedSeconds, w.durationSeconds);
        break;
      case TimerWriteKind::billable: {
        models::rows::TimeEntryRow changed;
        changed.billable.setOrNull(w.billable);
        TimeRow values = models::rows::toWire(changed);
        row = co_await backend_.updateEntry(w.entryId, std::move(values));
        // No row: the rules let the user change none.
        if (!row) co_return Sent{SendOutcome::refused, std::nullopt};
        break;
      }
      case TimerWriteKind::insert:
        row = co_await backend_.insertEntry(*w.values);
        // Sent again after a lost answer: the row made the first time.
        if (!row) row = co_await backend_.entryById(w.entryId);
        if (!row) co_return Sent{SendOutcome::refused, std::nullopt};
        break;
      case TimerWriteKind::edit:
        row = co_await backend_.updateEntry(w.entryId, *w.values);
        if (!row) co_return Sent{SendOutcome::refused, std::nullopt};
        break;
      case TimerWriteKind::remove: {
        models::rows::TimeEntryRow changed;
        changed.isDeleted.set(true);
        TimeRow values = models::rows::toWire(changed);
        co_await backend_.updateEntryQuietly(w.entryId, std::move(values));
        break;
      }
    }
    co_return Sent{SendOutcome::acknowledged, entryOf(row)};
  } catch (const platform::backend::RestError& e) {
    if (isRefusal(e.status())) {
      log::error(kTag, "timer write refused", e.what());
      co_return Sent{SendOutcome::refused, std::nullopt};
    }
    log::error(kTag, "timer write not sent", e.what());
  } catch (const std::exception& e) {
    log::error(kTag, "timer write not sent", e.what());
  }
  co_return Sent{SendOutcome::retry, std::nullopt};
}

// In id order, one write per entry on its way at a time: an entry another
// round is sending is left to that round, which reads the kept writes again
// after each answer. A network failure ends the round and sets a retry.
Task<void> TimeTrackingService::sendWrites(std::string userId) {
  auto alive = lifetime_.token();
  for (;;) {
    std::optional<KeptTimerWrite> next;
    std::set<std::string> busy = inFlight_;
    for (auto& kept : writes_.pending(userId)) {
      if (busy.count(kept.key)) continue;
      next = std::move(kept);
      break;
    }
    if (!next) co_return;
    std::optional<TimerWrite> write = decodeTimerWrite(next->payload);
    if (!write) {
      log::line(kTag, "a kept timer write cannot be read \u2014 dropped");
      writes_.remove(next->id);
      continue;
    }
    inFlight_.insert(next->key);
    Sent sent = co_await sendWrite(*write);
    if (!alive) co_return;
    inFlight_.erase(next->key);
    if (sent.outcome == SendOutcome::retry) {
      writes_.noteFailure(next->id);
      scheduleRetry(next->attempts + 1);
      co_return;
    }
    writes_.remove(next->id);
    settleWrite(*next, *write, sent);
  }
}

void TimeTrackingService::settleWrite(const KeptTimerWrite& kept, const TimerWrite& write, const Sent& sent) {
  const bool isActive = active_ && active_->id == write.entryId;
  if (sent.outcome == SendOutcome::refused) {
    if (isActive && write.kind == TimerWriteKind::start) clearActive();
    // A caller waiting for this write tells the user itself.
    if (awaited_.erase(kept.id)) {
      refused_.insert(kept.id);
    } else if (onWriteRefused_) {
      onWriteRefused_(write.kind);
    }
    return;
  }
  if (!sent.row) return;
  const Entry& row = *sent.row;
  if (row.stoppedAt) {
    cache_.put(row);
    persistCache(row.userId);
  }
  // Writes made here since are newer than this answer.
  if (!isActive || hasUnsent(kept.account, row.id)) return;
  if (row.stoppedAt) {
    clearActive();  // ended earlier elsewhere, or by a later start
  } else if (*active_ != row) {
    setActive(row);
  }
}

void TimeTrackingService::scheduleRetry(int attempts) {
  if (retry_ || !account_) return;
  // The same backoff as every other kept write.
  retry_ = clock_.schedule(sync::OutboxSender::backoffMs(attempts), [this] {
    retry_ = 0;
    kick();
  });
}

void TimeTrackingService::kick() {
  if (account_) sendWrites(*account_).detach("timer-writes");
}

TimeTrackingService::Held TimeTrackingService::heldHere(const std::string& userId) const {
  Held held;
  for (const auto& kept : writes_.pending(userId)) {
    auto w = decodeTimerWrite(kept.payload);
    if (!w) continue;
    if (w->kind == TimerWriteKind::remove) {
      held.started.erase(w->entryId);
      held.removed.insert(w->entryId);
    } else if (w->kind == TimerWriteKind::start || w->kind == TimerWriteKind::insert) {
      held.started[w->entryId] = *w->entry;
    } else if (auto it = held.started.find(w->entryId); it != held.started.end()) {
      applyTimerWrite(it->second, *w);
    } else {
      held.onRows[w->entryId].push_back(*w);
    }
  }
  return held;
}

// ---- start ---------------------------------------------------------------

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

void TimeTrackingService::retireActive(int64_t now) {
  if (!active_ || active_->stoppedAt) return;
  Entry stopped = locallyStopped(*active_, now);
  putLocalStop(cache_, stopped);
  persistCache(stopped.userId);
}

// The new timer runs here at once; the backend ends the previous one at
// this start when the start reaches it. A start the backend refuses gives
// the previous timer back, as nothing ended it there.
Task<std::optional<TimeEntry>> TimeTrackingService::startTimer(TodoNodePtr task, TodoNodePtr root,
                                                               std::string userId,
                                                               std::optional<bool> billable,
                                                               std::optional<std::string> comment) {
  if (!task) co_return std::nullopt;
  auto alive = lifetime_.token();
  account_ = userId;
  const int64_t now = clock_.nowMs();
  Entry entry = newEntry(*task, root.get(), userId, billable, std::move(comment), now);
  const int64_t kept = keepWrite(userId, TimerWrite::start(entry));
  awaited_.insert(kept);
  std::optional<Entry> previous = active_;
  retireActive(now);
  setActive(entry);
  co_await sendWrites(userId);
  if (!alive) co_return std::nullopt;
  awaited_.erase(kept);
  if (refused_.erase(kept)) {
    if (previous && !active_) {
      cache_.put(*previous);
      setActive(previous);
    }
    co_return std::nullopt;
  }
  if (active_ && active_->id == entry.id) co_return active_;
  co_return entry;
}

// ---- pause and resume ----------------------------------------------------

Task<std::optional<TimeEntry>> TimeTrackingService::changePause(bool pause) {
  if (!active_ || active_->stoppedAt || active_->pausedAt.has_value() == pause) co_return std::nullopt;
  auto alive = lifetime_.token();
  const int64_t now = clock_.nowMs();
  Entry changed = pause ? pausedCopy(*active_, now) : resumedCopy(*active_, now);
  keepWrite(changed.userId, TimerWrite::pauseState(changed));
  setActive(changed);
  co_await sendWrites(changed.userId);
  if (!alive) co_return std::nullopt;
  co_return active_;
}

Task<std::optional<TimeEntry>> TimeTrackingService::pauseTimer() {
  return changePause(true);
}

Task<std::optional<TimeEntry>> TimeTrackingService::resumeTimer() {
  return changePause(false);
}

// ---- stop ----------------------------------------------------------------

// The stop is kept before anything waits: quitting while its request hangs
// loses nothing. None when the backend has not taken it yet.
Task<std::optional<TimeEntry>> TimeTrackingService::stopTimer() {
  if (!active_) co_return std::nullopt;
  auto alive = lifetime_.token();
  const Entry entry = *active_;
  const int64_t stoppedAt = clock_.nowMs();
  keepWrite(entry.userId, TimerWrite::stop(entry, stoppedAt));
  putLocalStop(cache_, locallyStopped(entry, stoppedAt));
  persistCache(entry.userId);
  setActive(std::nullopt);
  co_await sendWrites(entry.userId);
  if (!alive || hasUnsent(entry.userId, entry.id)) co_return std::nullopt;
  auto it = cache_.entries().find(entry.id);
  if (it == cache_.entries().end() || !it->second.stoppedAt) co_return std::nullopt;
  co_return it->second;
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
  account_ = userId;
  co_await sendWrites(userId);
  if (!alive) co_return;
  Held held = heldHere(userId);
  std::optional<Entry> row;
  try {
    TimeRows rows = co_await backend_.openEntries(userId, true);
    if (!rows.empty()) row = TimeEntry::fromMap(rows.front());
  } catch (const std::exception& e) {
    log::error(kTag, "the running entry not fetched", e.what());
    if (!alive) co_return;
    // Out of reach: a timer started here and not sent yet still runs.
    std::optional<Entry> local;
    for (const auto& [id, e] : held.started) {
      if (!e.stoppedAt && (!local || e.startedAt > local->startedAt)) local = e;
    }
    if (local && active_ != local) setActive(std::move(local));
    co_return;  // otherwise the timer stays as it was
  }
  if (!alive) co_return;
  co_await adoptOpenRow(std::move(row), std::move(held));
}

// The newest started running entry wins: the backend ends the older one at
// its start once everything is sent.
Task<void> TimeTrackingService::adoptOpenRow(std::optional<Entry> row, Held held) {
  auto alive = lifetime_.token();
  std::optional<Entry> best;
  for (const auto& [id, e] : held.started) {
    if (!e.stoppedAt && (!best || e.startedAt > best->startedAt)) best = e;
  }
  if (row) {
    for (const auto& w : held.onRows[row->id]) applyTimerWrite(*row, w);
    const int64_t now = clock_.nowMs();
    if (!row->stoppedAt && (now - row->startedAt) / kHourMs > kMaxOpenHours) {
      keepWrite(row->userId, TimerWrite::stop(*row, now));
      co_await sendWrites(row->userId);
      if (!alive) co_return;
    } else if (!row->stoppedAt && (!best || row->startedAt > best->startedAt)) {
      best = std::move(row);
    }
  }
  if (!best) {
    clearActive();
  } else if (active_ != best) {
    setActive(std::move(best));
  }
}

// ---- billable ------------------------------------------------------------

// Kept like every timer write: true unless the backend refused it, which
// gives the previous value back (a previous "not set" as false).
Task<bool> TimeTrackingService::setActiveBillable(bool value) {
  if (!active_ || active_->stoppedAt) co_return false;
  if (active_->billable == value) co_return true;
  auto alive = lifetime_.token();
  const std::optional<bool> previous = active_->billable;
  const std::string id = active_->id;
  const std::string userId = active_->userId;
  Entry changed = *active_;
  changed.billable = value;
  const int64_t kept = keepWrite(userId, TimerWrite::billableOf(changed));
  active_->billable = value;
  awaited_.insert(kept);
  notifyListeners();
  co_await sendWrites(userId);
  if (!alive) co_return false;
  awaited_.erase(kept);
  if (!refused_.erase(kept)) co_return true;
  log::line(kTag, "setActiveBillable failed: refused");
  if (active_ && active_->id == id) {
    active_->billable = previous.value_or(false);
    notifyListeners();
  }
  co_return false;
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

// Works on the backend row alone; the in-memory state stays untouched. The
// action is kept before it is sent, like the buttons' actions.
Task<std::optional<TimeEntry>> TimeTrackingService::applyTimerActionHeadless(models::TimerAction action) {
  auto userId = backend_.sessionUserId();
  if (!userId) {
    log::line(kTag, "timer action without session \u2014 ignored");
    co_return std::nullopt;
  }
  std::optional<Entry> changed;
  try {
    TimeRows rows = co_await backend_.openEntries(*userId, true);
    if (rows.empty()) co_return std::nullopt;
    Entry e = TimeEntry::fromMap(rows.front());
    const int64_t now = clock_.nowMs();
    switch (action) {
      case models::TimerAction::stop:
        keepWrite(*userId, TimerWrite::stop(e, now));
        break;
      case models::TimerAction::resume:
        if (!e.isPaused()) co_return e;
        changed = resumedCopy(e, now);
        keepWrite(*userId, TimerWrite::pauseState(*changed));
        break;
      case models::TimerAction::pause:
        if (e.isPaused()) co_return e;
        changed = pausedCopy(e, now);
        keepWrite(*userId, TimerWrite::pauseState(*changed));
        break;
    }
  } catch (const std::exception& e) {
    log::error(kTag, "headless timer action failed", e.what());
    co_return std::nullopt;
  }
  if (!account_) account_ = userId;
  auto alive = lifetime_.token();
  co_await sendWrites(*userId);
  if (!alive || !changed || hasUnsent(*userId, changed->id)) co_return std::nullopt;
  co_return changed;
}

}  // namespace tamlo::times
