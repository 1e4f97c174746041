/*
 * Implements the time-entry backend over the REST client, using plain table reads and writes on
 * time_entries. The timer's start, stop and pause go through stored procedures called by rpc.
 * Table writes give back the first returned row, while procedure calls give the first object of
 * the returned array; either is none when nothing usable came. Full and delta reads go page by
 * page through the sync paging helpers, with the query built afresh for each page.
 */
#include "times/time_entry_backend.h"

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/backend/rest_client.h"
#include "sync/sync_paging.h"

namespace tamlo {
namespace {

namespace backend = platform::backend;
using platform::Task;
namespace col = models::rows::col;
const std::string kTable(models::rows::table::timeEntries);

// Takes the rows by value so the first can be moved out; an empty result gives none.
std::optional<TimeRow> firstRow(backend::Rows rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// A procedure's answer: the rows it returned.
std::optional<TimeRow> firstOf(const nlohmann::ordered_json& answer) {
  // Anything but a non-empty array whose first element is an object gives none, so an unexpected
  // answer shape reads as no row.
  if (!answer.is_array() || answer.empty() || !answer.front().is_object()) return std::nullopt;
  return answer.front();
}

class RestTimeEntryBackend : public TimeEntryBackend {
 public:
  RestTimeEntryBackend(backend::RestClient& rest, std::function<std::string()> sessionUser)
      : rest_(rest), sessionUser_(std::move(sessionUser)) {}

  std::optional<std::string> sessionUserId() const override {
    // A missing callback and an empty name both read as signed out.
    std::string user = sessionUser_ ? sessionUser_() : std::string();
    if (user.empty()) return std::nullopt;
    return user;
  }

  Task<TimeRows> openEntries(std::string userId, bool newestOnly) override {
    backend::BoundQuery q = rest_.from(kTable);
    // Open means not soft-deleted and without a stop time. newestOnly orders by start time, newest
    // first, and keeps one row.
    q.select("*").eq(col::userId, userId).isFalse(col::isDeleted).isNull(col::stoppedAt);
    if (newestOnly) q.order(col::startedAt, backend::Order::Descending).limit(1);
    co_return co_await q.get();
  }

  Task<std::optional<TimeRow>> entryById(std::string id) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.select("*").eq(col::id, id).limit(1);
    co_return firstRow(co_await q.get());
  }

  Task<std::optional<TimeRow>> insertEntry(TimeRow row) override {
    // A row without its own id is a plain insert, and the backend assigns the id.
    const bool named = row.contains(std::string(col::id));
    backend::Rows rows{std::move(row)};
    if (!named) co_return firstRow(co_await rest_.from(kTable).insert(std::move(rows)));
    // A start sent again after its answer was lost must not make a second row.
    std::vector<std::string> key{std::string(col::id)};
    // Conflicts on id are ignored, so a repeated send leaves the stored row untouched and firstRow
    // sees no row.
    co_return firstRow(
        co_await rest_.from(kTable).upsert(std::move(rows), std::move(key), backend::Duplicates::Ignore));
  }

  Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) override {
    backend::BoundQuery q = rest_.from(kTable);
    // Filtered by id alone; when no row matches, the answer is empty and the result is none.
    q.eq(col::id, id);
    co_return firstRow(co_await q.update(std::move(values)));
  }

  Task<void> updateEntryQuietly(std::string id, TimeRow values) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.eq(col::id, id);
    // Returning::Minimal asks for no row back, so nothing is read from the answer.
    co_await q.update(std::move(values), backend::Returning::Minimal);
  }

  Task<std::optional<TimeRow>> startEntry(TimeRow entry) override {
    nlohmann::ordered_json args = {{"p_entry", std::move(entry)}};
    co_return firstOf(co_await rest_.rpc("start_time_entry", std::move(args)));
  }

  Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t stoppedAt,
                                         std::optional<int64_t> pausedSeconds,
                                         std::optional<int64_t> durationSeconds) override {
    // The stop time goes as UTC ISO text. Keys for absent seconds are left out of the arguments
    // entirely rather than sent as null.
    nlohmann::ordered_json args = {{"p_id", id}, {"p_stopped_at", models::formatIsoTimeUtc(stoppedAt)}};
    if (pausedSeconds) args["p_paused_seconds"] = *pausedSeconds;
    if (durationSeconds) args["p_duration_seconds"] = *durationSeconds;
    co_return firstOf(co_await rest_.rpc("stop_time_entry", std::move(args)));
  }

  Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> pausedAt,
                                          int64_t pausedSeconds) override {
    nlohmann::ordered_json args = {{"p_id", id}, {"p_paused_seconds", pausedSeconds}};
    // Unlike a stop, the pause time is always sent, as JSON null for a resume.
    args["p_paused_at"] = pausedAt ? nlohmann::ordered_json(models::formatIsoTimeUtc(*pausedAt))
                                   : nlohmann::ordered_json(nullptr);
    co_return firstOf(co_await rest_.rpc("pause_time_entry", std::move(args)));
  }

  Task<TimeRows> allEntries(std::string userId) override {
    // The builder captures this, so the pages must all be fetched while this object lives; the
    // co_await below keeps that order.
    auto pages = sync::pagesOf([this, userId] {
      backend::BoundQuery q = rest_.from(kTable);
      q.select("*").eq(col::userId, userId).isFalse(col::isDeleted);
      return q;
    });
    co_return co_await sync::fetchAllPages(std::move(pages), kTable);
  }

  Task<TimeRows> changedEntries(std::string userId, std::optional<std::string> since) override {
    // Ascending with gte: a capped page never lets the watermark pass rows it
    // did not read, and rows stamped alike with the watermark are read again.
    auto pages = sync::pagesOf([this, userId, since] {
      backend::BoundQuery q = rest_.from(kTable);
      q.select("*").eq(col::userId, userId);
      if (since) q.gte(col::updatedAt, *since);
      return q;
    });
    co_return co_await sync::fetchAllPages(std::move(pages), kTable, std::string(col::updatedAt));
  }

 private:
  // Not owned: the client must outlive this object.
  backend::RestClient& rest_;
  std::function<std::string()> sessionUser_;
};

}  // namespace

std::unique_ptr<TimeEntryBackend> makeRestTimeEntryBackend(backend::RestClient& rest,
                                                           std::function<std::string()> sessionUser) {
  return std::make_unique<RestTimeEntryBackend>(rest, std::move(sessionUser));
}

}  // namespace tamlo
