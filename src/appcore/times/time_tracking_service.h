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
#include "times/pending_starts.h"
#include "times/time_entry_backend.h"
#include "times/time_tracker.h"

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

  TimeTrackingService(TimeEntryBackend& backend, platform::Clock& clock, platform::PreferenceStore& prefs);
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
  // Writes the user's pending stops, then adopts the open row; silent.
  platform::Task<void> loadActiveEntry(std::string userId);
  // The user's open entry from the backend; none on failure (logged).
  platform::Task<std::optional<models::TimeEntry>> fetchRunningEntry(std::string userId);
  // Through the loaded entry when there is one, else on the backend row alone.
  platform::Task<std::optional<models::TimeEntry>> applyTimerAction(models::TimerAction action);
  // The sign-out reset: the stored cache and pending stops stay.
  void clear();

  // The entry store.
  const EntryCache::Entries& entryCache() const { return cache_.entries(); }
  void loadCache(const std::string& userId);
  // Newest start first; from and to (ms, inclusive) bound the start. The
  // cache answers when the backend cannot.
  platform::Task<std::vector<models::TimeEntry>> fetchEntries(std::optional<int64_t> from,
                                                              std::optional<int64_t> to, std::string userId);
  // None when refused (a stop before the start) or not stored.
  platform::Task<std::optional<models::TimeEntry>> insertManualEntry(ManualEntry entry);
  // True only when the backend gave the changed row back.
  platform::Task<bool> updateEntry(std::string id, EntryEdit edit);
  platform::Task<bool> deleteEntry(std::string id, std::optional<std::string> userId);
  // Rows read; 0 on failure (logged).
  platform::Task<int64_t> pullDelta(std::string userId);
  void resetWatermark(const std::string& userId);

  static std::string cacheKey(const std::string& userId);
  static std::string watermarkKey(const std::string& userId);

 private:
  using Entry = models::TimeEntry;
  // What became of a start sent to the backend.
  enum class StartOutcome { stored, away, refused };
  struct StartWrite {
    StartOutcome outcome = StartOutcome::refused;
    std::optional<Entry> row;
  };
  Entry newEntry(const TodoNode& task, const TodoNode* root, const std::string& userId,
                 std::optional<bool> billable, std::optional<std::string> comment, int64_t now) const;
  platform::Task<StartWrite> writeStart(Entry entry);
  // Closes the user's open rows but keepId at stopAt; with startedUpTo only
  // those started by then.
  platform::Task<void> closeOpenEntries(std::string userId, std::string keepId, int64_t stopAt,
                                        std::optional<int64_t> startedUpTo);
  platform::Task<std::vector<Entry>> readOpenEntries(std::string userId);
  platform::Task<void> flushPending(std::string userId);
  platform::Task<void> flushPendingStarts(std::string userId);
  void settlePendingStart(const Entry& sent, const StartWrite& written);
  platform::Task<std::optional<Entry>> stopPendingStart(Entry entry, int64_t stoppedAt);
  PendingStarts pendingStarts() const;
  void storePendingStarts(const PendingStarts& starts);
  bool isPendingStart(const std::string& id) const;
  void addPendingStart(const Entry& entry);
  // Rewrites a kept start with the entry as it is now; other ids: nothing.
  void keepPendingStart(const Entry& entry);
  std::optional<Entry> runningPendingStart(const std::string& userId) const;
  // A kept start that runs here stops where a new timer starts.
  void retireActive(int64_t now);
  platform::Task<std::optional<Entry>> writePauseState(Entry entry);
  platform::Task<std::optional<Entry>> changePause(bool pause);
  platform::Task<std::optional<Entry>> stopEntryInDb(Entry entry, int64_t stoppedAt);
  void savePendingStop(const Entry& entry, int64_t stoppedAt);
  platform::Task<std::set<std::string>> flushPendingStops(std::string userId);
  platform::Task<std::optional<Entry>> applyTimerActionHeadless(models::TimerAction action);
  platform::Task<std::optional<Entry>> adoptOpenRow(std::optional<TimeRow> row,
                                                    std::set<std::string> flushed);
  void setActive(std::optional<Entry> entry);
  void clearActive();
  void syncTicker();
  void publishState();
  void persistCache(const std::string& userId);
  EntryCache::Entries readStoredCache(const std::string& userId) const;

  TimeEntryBackend& backend_;
  platform::Clock& clock_;
  platform::PreferenceStore& prefs_;
  std::optional<Entry> active_;
  EntryCache cache_;
  ActiveEntryHook onActiveEntryChanged_;
  platform::TimerId ticker_ = 0;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::times
