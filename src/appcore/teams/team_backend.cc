/*
 * Implements TeamBackend over the backend's REST, functions and storage clients. Each table call
 * builds a query with rest_.from, awaits it and converts the rows that come back into plain JSON
 * with plain(); values sent are converted the other way with ordered(). Errors raised by the
 * clients reach the caller unchanged. The object holds references to the three clients, so they
 * must outlive it.
 */
#include "teams/team_backend.h"

#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"

namespace tamlo {
namespace {

namespace backend = platform::backend;
// Every picture upload, public address and removal uses this one bucket.
constexpr const char* kBucket = "attachments";

// One plain JSON value per backend row, in the same order.
TeamRows plain(const backend::Rows& rows) {
  TeamRows out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(nlohmann::json(r));
  return out;
}

// Turns a plain JSON value into the backend's row type for inserts, updates and function bodies.
backend::Row ordered(const nlohmann::json& value) {
  return backend::Row(value);
}

class RestTeamBackend : public TeamBackend {
 public:
  RestTeamBackend(backend::RestClient& rest, backend::FunctionsClient& functions,
                  backend::StorageClient& storage)
      : rest_(rest), functions_(functions), storage_(storage) {}

  // Every column of each membership row that belongs to the user.
  platform::Task<TeamRows> membershipsOf(std::string userId) override {
    backend::BoundQuery q = rest_.from("team_members");
    q.select("*").eq("user_id", userId);
    co_return plain(co_await q.get());
  }
  // Only teams whose id is in ids; an unknown id simply yields no row.
  platform::Task<TeamRows> teamsWithIds(std::vector<std::string> ids) override {
    backend::BoundQuery q = rest_.from("teams");
    q.select("*").inFilter("id", ids);
    co_return plain(co_await q.get());
  }
  platform::Task<TeamRows> membersOfTeam(std::string teamId) override {
    backend::BoundQuery q = rest_.from("team_members");
    // Newest membership first by created_at; rows without created_at come last.
    q.select("*").eq("team_id", teamId).order("created_at", backend::Order::Descending, backend::Nulls::Last);
    co_return plain(co_await q.get());
  }
  // The team id goes to the remote procedure as p_team; its answer is handed back as plain JSON in
  // whatever shape it has.
  platform::Task<nlohmann::json> memberProfiles(std::string teamId) override {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["p_team"] = teamId;
    nlohmann::ordered_json answer = co_await rest_.rpc("get_team_member_profiles", std::move(args));
    co_return nlohmann::json(answer);
  }
  platform::Task<nlohmann::json> insertTeam(nlohmann::json row) override {
    co_return co_await insertOne("teams", row);
  }
  // Minimal asks for no rows back, so this cannot tell whether any row changed.
  platform::Task<void> updateTeam(std::string teamId, nlohmann::json values) override {
    backend::BoundQuery q = rest_.from("teams");
    q.eq("id", teamId);
    co_await q.update(ordered(values), backend::Returning::Minimal);
  }
  platform::Task<nlohmann::json> insertMember(nlohmann::json row) override {
    co_return co_await insertOne("team_members", row);
  }
  // The changed rows are asked for, so an update the rules refuse, or one for an unknown id,
  // returns none and gives false.
  platform::Task<bool> updateMember(std::string memberId, nlohmann::json values) override {
    backend::BoundQuery q = rest_.from("team_members");
    q.eq("id", memberId);
    const auto rows = co_await q.update(ordered(values), backend::Returning::Rows);
    co_return !rows.empty();
  }
  // Like updateMember: false when no row was removed.
  platform::Task<bool> deleteMember(std::string memberId) override {
    backend::BoundQuery q = rest_.from("team_members");
    q.eq("id", memberId);
    const auto rows = co_await q.remove(backend::Returning::Rows);
    co_return !rows.empty();
  }
  // Only the status is kept; a status that reports an error is returned, not thrown.
  platform::Task<int> invoke(std::string function, nlohmann::json body) override {
    backend::FunctionResponse r = co_await functions_.invoke(std::move(function), ordered(body));
    co_return r.status;
  }
  platform::Task<void> uploadPicture(std::string path, std::string bytes, std::string contentType) override {
    co_await storage_.upload(kBucket, std::move(path), std::move(bytes), std::move(contentType), false,
                             "3600");
  }
  std::string publicUrl(const std::string& path) const override { return storage_.publicUrl(kBucket, path); }
  platform::Task<void> removePicture(std::string path) override {
    std::vector<std::string> paths{std::move(path)};
    co_await storage_.remove(kBucket, std::move(paths));
  }

 private:
  // Sends one row and demands exactly one row back; any other count throws. The returned row is
  // what the backend answered, not the row sent.
  platform::Task<nlohmann::json> insertOne(std::string table, nlohmann::json row) {
    backend::BoundQuery q = rest_.from(std::move(table));
    backend::Rows rows{ordered(row)};
    backend::Rows back = co_await q.insert(std::move(rows));
    if (back.size() != 1) throw std::runtime_error("the insert did not answer one row");
    co_return nlohmann::json(back.front());
  }

  backend::RestClient& rest_;
  backend::FunctionsClient& functions_;
  backend::StorageClient& storage_;
};

}  // namespace

// The returned backend keeps the references it is given.
std::unique_ptr<TeamBackend> makeRestTeamBackend(backend::RestClient& rest,
                                                 backend::FunctionsClient& functions,
                                                 backend::StorageClient& storage) {
  return std::make_unique<RestTeamBackend>(rest, functions, storage);
}

}  // namespace tamlo
