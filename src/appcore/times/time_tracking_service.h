// The one running timer of the signed-in user and the cache of the user's
// time entries. Built once by the composition root and handed to whoever
// needs it; every write goes to `time_entries` through the given backend.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "platform/task.h"
#include "times/entry_cache.h"
#include "times/time_entry_backend.h"
#include "times/time_tracker.h"
#include "times/timer_writes.h"

namespace tamlo::times {

// A finished entry added by hand.
struct ManualEntry {
  std::string userId;
  std::string taskId;
  std::string taskName;
  models::ListContext context;
  int64_t startedAt = 0;
  int64_t stoppedAt = 0;
  std::optional<std::string> comment;
  std::optional<bool> billable;
};

// A change of an entry; without a task id the task and list columns stay.
struct EntryEdit {
  std::optional<std::string> userId;
  int64_t startedAt = 0;
  int64_t stoppedAt = 0;
  int64_t durationSeconds = 0;
  std::optional<std::string> comment;  // empty or none: cleared
  std::optional<bool> billable;
  std::optional<std::string> taskId;
  std::string taskName;
  models::ListContext context;
};

class TimeTrackingService final : public TimeTracker {
 public:
  // Hears the active entry (null: none) after each change. Start-up points
  // it at the running-entry feed; it never affects the timer.
  using ActiveEntryHook = std::function<void(const models::TimeEntry* entry)>;
  // Hears a timer write the backend refused (it is not kept) that no caller
  // is waiting for: a start or billable change refused on its first send is
  // the caller's to report.
  using RefusalHook = std::function<void(TimerWriteKind kind)>;

  // Every timer action is kept in writes before its request starts, and
  // sent from there in order until the backend takes or refuses it.
  TimeTrackingService(TimeEntryBackend& backend, platform::Clock& clock, platform::PreferenceStore& prefs,
                      TimerWriteStore& writes);
  ~TimeTrackingService() override;

  const std::optional<models::TimeEntry>& activeEntry() const override { return active_; }
  platform::Task<std::optional<models::TimeEntry>> startTimer(TodoNodePtr task, TodoNodePtr root,
                                                              std::string userId,
                                                              std::optional<bool> billable,
                                                              std::optional<std::string> comment) override;
  platform::Task<std::optional<models::TimeEntry>> pauseTimer() override;
  platform::Task<std::optional<models::TimeEntry>> resumeTimer() override;
  platform::Task<std::optional<models::TimeEntry>> stopTimer() override;
  platform::Task<bool> setActiveBillable(bool value) override;

  void setOnActiveEntryChanged(ActiveEntryHook hook) { onActiveEntryChanged_ = std::move(hook); }
  void setOnWriteRefused(RefusalHook hook) { onWriteRefused_ = std::move(hook); }
  // Sends the user's kept writes, then adopts the open entry: the newest
  // started of the backend's and of those not sent yet; silent.
  platform::Task<void> loadActiveEntry(std::string userId);
  // Sends the kept writes of the user loaded last, now (the connection is back).
  void kick();
  // Timer writes of the user not taken by the backend yet.
  std::size_t unsentWrites(const std::string& userId) const { return writes_.pending(userId).size(); }
  // The user's open entry from the backend; none on failure (logged).
  platform::Task<std::optional<models::TimeEntry>> fetchRunningEntry(std::string userId);
  // Through the loaded entry when there is one, else on the backend row alone.
  platform::Task<std::optional<models::TimeEntry>> applyTimerAction(models::TimerAction action);
  // The sign-out reset: the stored cache and kept writes stay for their user.
  void clear();

  // The entry store.
  const EntryCache::Entries& entryCache() const { return cache_.entries(); }
  void loadCache(const std::string& userId);
  // Newest start first; from and to (ms, inclusive) bound the start. The
  // cache answers when the backend cannot.
  platform::Task<std::vector<models::TimeEntry>> fetchEntries(std::optional<int64_t> from,
                                                              std::optional<int64_t> to, std::string userId);
  // Entry changes are kept like the timer's actions: they count as done
  // once kept, and fail only when the backend refuses them (the cache then
  // goes back). None when refused (also a stop before the start).
  platform::Task<std::optional<models::TimeEntry>> insertManualEntry(ManualEntry entry);
  platform::Task<bool> updateEntry(std::string id, EntryEdit edit);
  platform::Task<bool> deleteEntry(std::string id, std::optional<std::string> userId);
  // Rows read; 0 on failure (logged).
  platform::Task<int64_t> pullDelta(std::string userId);
  void resetWatermark(const std::string& userId);

  static std::string cacheKey(const std::string& userId);
  static std::string watermarkKey(const std::string& userId);

 private:
  using Entry = models::TimeEntry;
  enum class SendOutcome { acknowledged, refused, retry };
  struct Sent {
    SendOutcome outcome = SendOutcome::retry;
    std::optional<Entry> row;
  };
  Entry newEntry(const TodoNode& task, const TodoNode* root, const std::string& userId,
                 std::optional<bool> billable, std::optional<std::string> comment, int64_t now) const;
  // Durable when it returns; the id of the kept write. Throws when the
  // store refuses it: callers keep before they change anything.
  int64_t keepWrite(const std::string& userId, const TimerWrite& write);
  bool hasUnsent(const std::string& userId, const std::string& entryId) const;
  platform::Task<Sent> sendWrite(TimerWrite write);
  platform::Task<void> sendWrites(std::string userId);
  void settleWrite(const KeptTimerWrite& kept, const TimerWrite& write, const Sent& sent);
  void scheduleRetry(int attempts);
  // The user's entries as held here where writes are not sent yet: whole
  // entries started here, and the writes waiting for rows of the backend.
  struct Held {
    std::map<std::string, Entry> started;
    std::map<std::string, std::vector<TimerWrite>> onRows;
    std::set<std::string> removed;
  };
  Held heldHere(const std::string& userId) const;
  // The entries as this device holds them: the backend's (or the cache's)
  // with the writes not sent yet over them.
  std::vector<Entry> withHeld(std::vector<Entry> entries, const std::string& userId) const;
  // Sends the user's writes after an entry write of the times pane was
  // kept; false when the backend refused that one.
  platform::Task<bool> sendKept(std::string userId, int64_t kept);
  // The previous timer ends where a new one starts.
  void retireActive(int64_t now);
  platform::Task<std::optional<Entry>> changePause(bool pause);
  platform::Task<std::optional<Entry>> applyTimerActionHeadless(models::TimerAction action);
  platform::Task<void> adoptOpenRow(std::optional<Entry> row, Held held);
  void setActive(std::optional<Entry> entry);
  void clearActive();
  void syncTicker();
  void publishState();
  void persistCache(const std::string& userId);
  EntryCache::Entries readStoredCache(const std::string& userId) const;

  TimeEntryBackend& backend_;
  platform::Clock& clock_;
  platform::PreferenceStore& prefs_;
  TimerWriteStore& writes_;
  std::optional<Entry> active_;
  EntryCache cache_;
  ActiveEntryHook onActiveEntryChanged_;
  RefusalHook onWriteRefused_;
  std::optional<std::string> account_;  // whose writes the retries send
  std::set<std::string> inFlight_;      // entry ids with a write on its way
  std::set<int64_t> awaited_;           // kept-write ids whose caller reports a refusal
  std::set<int64_t> refused_;           // of those, the ones the backend refused
  platform::TimerId ticker_ = 0;
  platform::TimerId retry_ = 0;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::times
