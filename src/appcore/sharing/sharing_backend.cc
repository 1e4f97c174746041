/*
 * Turns the sharing service's backend requests into REST queries and function calls. applyRowMatch
 * converts a RowMatch into the query builder's filters. RestSharingBackend builds a fresh bound
 * query from the shared RestClient for each call, adds the match, runs it and converts the rows it
 * gets back into plain JSON values. Function calls go through the FunctionsClient, and only their
 * status is handed on. makeRestSharingBackend holds both clients by reference, so they must
 * outlive the backend it returns.
 */
#include "sharing/sharing_backend.h"

#include <stdexcept>

#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"

namespace tamlo::sharing {
namespace {

namespace backend = platform::backend;

// Converts each returned row into a plain nlohmann::json value, because the service's Rows type
// holds plain json. The size is reserved first.
Rows plain(const backend::Rows& rows) {
  Rows out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(nlohmann::json(r));
  return out;
}

// Strings pass as their raw text and any other value is serialized, so the number 5 filters as "5"
// and true filters as "true".
std::string filterText(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// Each equal pair becomes its own eq or isNull filter, so all of them must hold. Each among pair
// becomes an in-filter. All anyOf pairs together become one or-filter, and an empty anyOf adds no
// condition.
void applyRowMatch(backend::RestQuery& q, const RowMatch& match) {
  for (const auto& [column, value] : match.equal) {
    if (value.is_null()) {
      q.isNull(column);
    } else {
      q.eq(column, filterText(value));
    }
  }
  for (const auto& [column, values] : match.among) q.inFilter(column, values);
  if (!match.anyOf.empty()) {
    std::vector<backend::Filter> parts;
    for (const auto& [column, value] : match.anyOf) parts.push_back(backend::Filter::eq(column, value));
    q.orFilter(parts);
  }
}

namespace {

class RestSharingBackend : public SharingBackend {
 public:
  RestSharingBackend(backend::RestClient& rest, backend::FunctionsClient& functions)
      : rest_(rest), functions_(functions) {}

  // The columns go through as given, either a comma list or a form with an embedded table such as
  // "*,shared_lists(list_id,owner_id)", which the service uses. An order adds one sort key, and
  // nullsLast false leaves nulls where the builder puts them by default.
  platform::Task<Rows> select(std::string table, std::string columns, RowMatch match,
                              std::optional<RowOrder> order) override {
    backend::BoundQuery q = rest_.from(std::move(table));
    q.select(columns);
    applyRowMatch(q, match);
    if (order) {
      q.order(order->column, order->descending ? backend::Order::Descending : backend::Order::Ascending,
              order->nullsLast ? backend::Nulls::Last : backend::Nulls::Default);
    }
    co_return plain(co_await q.get());
  }
  platform::Task<nlohmann::json> insertOne(std::string table, nlohmann::ordered_json row) override {
    backend::BoundQuery q = rest_.from(std::move(table));
    backend::Rows rows{std::move(row)};
    backend::Rows back = co_await q.insert(std::move(rows));
    // Checking for exactly one row lets callers rely on front() and on fields the server fills in,
    // such as the id that inviteMember reads.
    if (back.size() != 1) throw std::runtime_error("the insert did not answer one row");
    co_return nlohmann::json(back.front());
  }
  // The answer is the rows the server reports as changed. An empty answer means the match hit
  // nothing, and leaveSharedList and respondToInvitation treat that as failure.
  platform::Task<Rows> update(std::string table, RowMatch match, nlohmann::ordered_json values) override {
    backend::BoundQuery q = rest_.from(std::move(table));
    applyRowMatch(q, match);
    co_return plain(co_await q.update(std::move(values)));
  }
  platform::Task<void> remove(std::string table, RowMatch match) override {
    backend::BoundQuery q = rest_.from(std::move(table));
    applyRowMatch(q, match);
    co_await q.remove();
  }
  platform::Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json args) override {
    nlohmann::ordered_json answer = co_await rest_.rpc(std::move(name), std::move(args));
    co_return nlohmann::json(answer);
  }
  // The HTTP status is handed back without being judged, and the caller decides what counts as
  // success. The service accepts only 200 to 299.
  platform::Task<int> invoke(std::string function, nlohmann::ordered_json body) override {
    backend::FunctionResponse r = co_await functions_.invoke(std::move(function), std::move(body));
    co_return r.status;
  }

 private:
  backend::RestClient& rest_;
  backend::FunctionsClient& functions_;
};

}  // namespace

std::unique_ptr<SharingBackend> makeRestSharingBackend(backend::RestClient& rest,
                                                       backend::FunctionsClient& functions) {
  return std::make_unique<RestSharingBackend>(rest, functions);
}

}  // namespace tamlo::sharing
