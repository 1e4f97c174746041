// The timer's writes as kept on this device until the backend takes them:
// start, pause or resume, stop and billable, each with the times this device
// recorded, and the times pane's entries added, changed and deleted by hand;
// keyed by the entry id and sent in the order they were made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/time_entry.h"
#include "platform/preference_store.h"
#include "times/time_entry_backend.h"

namespace tamlo::sync {
class Outbox;
}

namespace tamlo::times {

enum class TimerWriteKind { start, pause, stop, billable, insert, edit, remove };

struct TimerWrite {
  TimerWriteKind kind = TimerWriteKind::start;
  std::string entryId;
  std::optional<models::TimeEntry> entry;  // start: the entry as it began
  std::optional<int64_t> at;               // pause: paused at (none: a resume); stop: stopped at
  // Stops kept by older versions carry no seconds: the backend counts them
  // from its row.
  std::optional<int64_t> pausedSeconds;
  std::optional<int64_t> durationSeconds;
  std::optional<bool> billable;
  // insert: the whole row; edit: the columns changed.
  std::optional<TimeRow> values;

  static TimerWrite start(const models::TimeEntry& e);
  // The pause state of the entry as it is now (paused or resumed).
  static TimerWrite pauseState(const models::TimeEntry& e);
  static TimerWrite stop(const models::TimeEntry& e, int64_t stoppedAt);
  static TimerWrite billableOf(const models::TimeEntry& e);
};

std::string encodeTimerWrite(const TimerWrite& w);
// None when the text is not a timer write.
std::optional<TimerWrite> decodeTimerWrite(const std::string& payload);
// The entry as this device holds it after the write (a remove leaves it to
// the caller).
void applyTimerWrite(models::TimeEntry& e, const TimerWrite& w);

// One kept write, in the shape of the shared outbox's entries: id gives the
// order, account the user it is sent for, key the entry id.
struct KeptTimerWrite {
  int64_t id = 0;
  std::string account;
  std::string key;
  std::string payload;
  int64_t madeAtMs = 0;
  int attempts = 0;
};

// Where the timer keeps its writes. Every call is durable when it returns.
class TimerWriteStore {
 public:
  virtual ~TimerWriteStore() = default;
  virtual int64_t add(const KeptTimerWrite& w) = 0;
  virtual void remove(int64_t id) = 0;
  virtual void noteFailure(int64_t id) = 0;
  // The account's writes in id order, with those kept by older versions
  // without an account.
  virtual std::vector<KeptTimerWrite> pending(const std::string& account) const = 0;
  // Every account's writes, in id order.
  virtual std::vector<KeptTimerWrite> all() const = 0;
};

inline constexpr const char* kTimerWritesKey = "velkanstrom.time_entries.pending_writes";

// Kept in the preference store (one transaction per change).
std::unique_ptr<TimerWriteStore> makePreferenceTimerWriteStore(platform::PreferenceStore& prefs);
// Kept in the shared outbox as entries of kind "timer" (the timer sends them
// itself: its callers wait for their own write's answer).
std::unique_ptr<TimerWriteStore> makeOutboxTimerWriteStore(sync::Outbox& outbox);
inline constexpr const char* kTimerOutboxKind = "timer";

// Moves writes kept in one store into another, in order (a device moving
// from the preference store to the shared outbox).
void moveTimerWrites(TimerWriteStore& from, TimerWriteStore& to);

// Moves starts and stops that older versions kept into the store, then
// forgets the old keys; the made-at time is now.
void adoptOlderPendingWrites(platform::PreferenceStore& prefs, TimerWriteStore& store, int64_t now);

}  // namespace tamlo::times
