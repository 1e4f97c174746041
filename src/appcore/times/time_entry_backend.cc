#include "times/time_entry_backend.h"

#include "models/iso_time.h"
#include "platform/backend/rest_client.h"
#include "sync/sync_paging.h"

namespace tamlo {
namespace {

namespace backend = platform::backend;
using platform::Task;
constexpr const char* kTable = "time_entries";

TimeRow plain(const backend::Row& row) {
  return nlohmann::json::parse(row.dump());
}

TimeRows plainRows(const backend::Rows& rows) {
  TimeRows out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(plain(r));
  return out;
}

std::optional<TimeRow> firstRow(const backend::Rows& rows) {
  if (rows.empty()) return std::nullopt;
  return plain(rows.front());
}

// A procedure's answer: the rows it returned.
std::optional<TimeRow> firstOf(const nlohmann::ordered_json& answer) {
  if (!answer.is_array() || answer.empty() || !answer.front().is_object()) return std::nullopt;
  return nlohmann::json::parse(answer.front().dump());
}

class RestTimeEntryBackend : public TimeEntryBackend {
 public:
  RestTimeEntryBackend(backend::RestClient& rest, std::function<std::string()> sessionUser)
      : rest_(rest), sessionUser_(std::move(sessionUser)) {}

  std::optional<std::string> sessionUserId() const override {
    std::string user = sessionUser_ ? sessionUser_() : std::string();
    if (user.empty()) return std::nullopt;
    return user;
  }

  Task<TimeRows> openEntries(std::string userId, bool newestOnly) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.select("*").eq("user_id", userId).isFalse("is_deleted").isNull("stopped_at");
    if (newestOnly) q.order("started_at", backend::Order::Descending).limit(1);
    co_return plainRows(co_await q.get());
  }

  Task<std::optional<TimeRow>> entryById(std::string id) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.select("*").eq("id", id).limit(1);
    co_return firstRow(co_await q.get());
  }

  Task<std::optional<TimeRow>> insertEntry(TimeRow row) override {
    const bool named = row.contains("id");
    backend::Rows rows{backend::Row::parse(row.dump())};
    if (!named) co_return firstRow(co_await rest_.from(kTable).insert(std::move(rows)));
    // A start sent again after its answer was lost must not make a second row.
    std::vector<std::string> key{"id"};
    co_return firstRow(
        co_await rest_.from(kTable).upsert(std::move(rows), std::move(key), backend::Duplicates::Ignore));
  }

  Task<std::optional<TimeRow>> updateEntry(std::string id, TimeRow values) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.eq("id", id);
    co_return firstRow(co_await q.update(backend::Row::parse(values.dump())));
  }

  Task<void> updateEntryQuietly(std::string id, TimeRow values) override {
    backend::BoundQuery q = rest_.from(kTable);
    q.eq("id", id);
    co_await q.update(backend::Row::parse(values.dump()), backend::Returning::Minimal);
  }

  Task<std::optional<TimeRow>> startEntry(TimeRow entry) override {
    nlohmann::ordered_json args = {{"p_entry", nlohmann::ordered_json::parse(entry.dump())}};
    co_return firstOf(co_await rest_.rpc("start_time_entry", std::move(args)));
  }

  Task<std::optional<TimeRow>> stopEntry(std::string id, int64_t stoppedAt,
                                         std::optional<int64_t> pausedSeconds,
                                         std::optional<int64_t> durationSeconds) override {
    nlohmann::ordered_json args = {{"p_id", id}, {"p_stopped_at", models::formatIsoTimeUtc(stoppedAt)}};
    if (pausedSeconds) args["p_paused_seconds"] = *pausedSeconds;
    if (durationSeconds) args["p_duration_seconds"] = *durationSeconds;
    co_return firstOf(co_await rest_.rpc("stop_time_entry", std::move(args)));
  }

  Task<std::optional<TimeRow>> pauseEntry(std::string id, std::optional<int64_t> pausedAt,
                                          int64_t pausedSeconds) override {
    nlohmann::ordered_json args = {{"p_id", id}, {"p_paused_seconds", pausedSeconds}};
    args["p_paused_at"] = pausedAt ? nlohmann::ordered_json(models::formatIsoTimeUtc(*pausedAt))
                                   : nlohmann::ordered_json(nullptr);
    co_return firstOf(co_await rest_.rpc("pause_time_entry", std::move(args)));
  }

  Task<TimeRows> allEntries(std::string userId) override {
    auto pages = sync::pagesOf([this, userId] {
      backend::BoundQuery q = rest_.from(kTable);
      q.select("*").eq("user_id", userId).isFalse("is_deleted");
      return q;
    });
    co_return plainRows(co_await sync::fetchAllPages(std::move(pages), kTable));
  }

  Task<TimeRows> changedEntries(std::string userId, std::optional<std::string> since) override {
    // Ascending with gte: a capped page never lets the watermark pass rows it
    // did not read, and rows stamped alike with the watermark are read again.
    auto pages = sync::pagesOf([this, userId, since] {
      backend::BoundQuery q = rest_.from(kTable);
      q.select("*").eq("user_id", userId);
      if (since) q.gte("updated_at", *since);
      return q;
    });
    co_return plainRows(co_await sync::fetchAllPages(std::move(pages), kTable, "updated_at"));
  }

 private:
  backend::RestClient& rest_;
  std::function<std::string()> sessionUser_;
};

}  // namespace

std::unique_ptr<TimeEntryBackend> makeRestTimeEntryBackend(backend::RestClient& rest,
                                                           std::function<std::string()> sessionUser) {
  return std::make_unique<RestTimeEntryBackend>(rest, std::move(sessionUser));
}

}  // namespace tamlo
