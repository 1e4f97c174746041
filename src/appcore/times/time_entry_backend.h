// What time tracking asks of the backend: rows of `time_entries` and the
// signed-in user of the client's session. Rows travel in the wire form of
// the backend client, read and written through models/time_entry_row.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
}

namespace tamlo {

using TimeRow = nlohmann::ordered_json;
using TimeRows = std::vector<TimeRow>;

class TimeEntryBackend {
 public:
  virtual ~TimeEntryBackend() = default;
  // The user of the client's session; none when signed out.
  virtual std::optional<std::string> sessionUserId() const = 0;
  // Every call below throws on failure.
  // The user's open rows (not deleted, not stopped); newestOnly: only the
  // latest started one.
  virtual platform::Task<TimeRows> openEntries(std::string userId, bool newestOnly) = 0;
  virtual platform::Task<std::optional<TimeRow>> entryById(std::string id) = 0;
  // The stored row, none when the backend gave none back. A row that names
  // its id is written at most once: when that id is stored already, the
  // stored row stays as it is and none comes back.
  virtual platform::Task<std::optional<TimeRow>> insertEntry(TimeRow row) = 0;
  virtual platform::Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) = 0;
  // The same without reading the row back.
  virtual platform::Task<void> updateEntryQuietly(std::string id, TimeRow values) = 0;
  // The timer's writes, by procedures that keep one running timer per user
  // and never move a stop later; each answers the row as stored, none when
  // the user has no such row.
  virtual platform::Task<std::optional<TimeRow>> startEntry(TimeRow entry) = 0;
  // Without seconds the backend counts them from its row.
  virtual platform::Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t stoppedAt,
                                                           std::optional<int64_t> pausedSeconds,
                                                           std::optional<int64_t> durationSeconds) = 0;
  // pausedAt none: a resume.
  virtual platform::Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> pausedAt,
                                                            int64_t pausedSeconds) = 0;
  // The user's rows that are not deleted, read page by page.
  virtual platform::Task<TimeRows> allEntries(std::string userId) = 0;
  // The user's rows (deleted ones too) changed at or after since, oldest
  // change first, read page by page; all rows without since.
  virtual platform::Task<TimeRows> changedEntries(std::string userId, std::optional<std::string> since) = 0;
};

// The backend client's `time_entries` calls; sessionUser names the signed-in
// user (empty when signed out).
std::unique_ptr<TimeEntryBackend> makeRestTimeEntryBackend(platform::backend::RestClient& rest,
                                                           std::function<std::string()> sessionUser);

}  // namespace tamlo
