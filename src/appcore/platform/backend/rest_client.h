// The database API client (/rest/v1) on libsoup and Task<T>. Rows keep the
// server's key order (nlohmann::ordered_json). Failures throw RestError
// (status, code, message); transport failures throw GioError, cancellation
// CancelledError.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/backend_endpoint.h"
#include "platform/backend/rest_error.h"
#include "platform/backend/rest_query.h"
#include "platform/task.h"

namespace tamlo::platform::backend {

using Row = nlohmann::ordered_json;
using Rows = std::vector<Row>;

enum class Returning { Minimal, Rows };
enum class Duplicates { Merge, Ignore };

class RestClient;

// A query bound to its client: from(table).select(...).eq(...).get().
// The tasks it returns copy the query; the client must outlive them.
class BoundQuery : public RestQuery {
 public:
  BoundQuery(RestClient& client, std::string table) : RestQuery(std::move(table)), client_(&client) {}

  BoundQuery& select(std::string_view columns) { return self(RestQuery::select(columns)); }
  BoundQuery& eq(std::string_view c, const FilterValue& v) { return self(RestQuery::eq(c, v)); }
  BoundQuery& neq(std::string_view c, const FilterValue& v) { return self(RestQuery::neq(c, v)); }
  BoundQuery& gt(std::string_view c, const FilterValue& v) { return self(RestQuery::gt(c, v)); }
  BoundQuery& gte(std::string_view c, const FilterValue& v) { return self(RestQuery::gte(c, v)); }
  BoundQuery& lt(std::string_view c, const FilterValue& v) { return self(RestQuery::lt(c, v)); }
  BoundQuery& lte(std::string_view c, const FilterValue& v) { return self(RestQuery::lte(c, v)); }
  BoundQuery& inFilter(std::string_view c, const std::vector<std::string>& v) {
    return self(RestQuery::inFilter(c, v));
  }
  BoundQuery& isNull(std::string_view c) { return self(RestQuery::isNull(c)); }
  BoundQuery& notNull(std::string_view c) { return self(RestQuery::notNull(c)); }
  BoundQuery& isTrue(std::string_view c) { return self(RestQuery::isTrue(c)); }
  BoundQuery& isFalse(std::string_view c) { return self(RestQuery::isFalse(c)); }
  BoundQuery& contains(std::string_view c, const std::vector<std::string>& v) {
    return self(RestQuery::contains(c, v));
  }
  BoundQuery& orFilter(const std::vector<Filter>& parts) { return self(RestQuery::orFilter(parts)); }
  BoundQuery& order(std::string_view c, Order d = Order::Ascending, Nulls n = Nulls::Default) {
    return self(RestQuery::order(c, d, n));
  }
  BoundQuery& limit(std::int64_t n) { return self(RestQuery::limit(n)); }
  BoundQuery& offset(std::int64_t n) { return self(RestQuery::offset(n)); }
  BoundQuery& range(std::int64_t from, std::int64_t to) { return self(RestQuery::range(from, to)); }

  Task<Rows> get(GCancellable* cancellable = nullptr) const;
  // Exactly one row, else RestError with status 406 (checked here).
  Task<Row> single(GCancellable* cancellable = nullptr) const;
  // No row or one row, else RestError with status 406.
  Task<std::optional<Row>> maybeSingle(GCancellable* cancellable = nullptr) const;
  Task<Rows> insert(Rows rows, Returning returning = Returning::Rows) const;
  Task<Rows> upsert(Rows rows, std::vector<std::string> onConflict, Duplicates duplicates = Duplicates::Merge,
                    Returning returning = Returning::Rows) const;
  Task<Rows> update(Row values, Returning returning = Returning::Rows) const;
  Task<Rows> remove(Returning returning = Returning::Minimal) const;

 private:
  BoundQuery& self(RestQuery&) { return *this; }
  RestClient* client_;
};

class RestClient {
 public:
  explicit RestClient(BackendEndpoint endpoint, SoupSession* session = nullptr);
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // The signed-in user's access token; empty = anonymous (the anon key).
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }
  const BackendEndpoint& endpoint() const { return endpoint_; }

  BoundQuery from(std::string table) { return BoundQuery(*this, std::move(table)); }
  // POST /rest/v1/rpc/<name> with named arguments; the answer as it comes.
  Task<nlohmann::ordered_json> rpc(std::string name,
                                   nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                                   GCancellable* cancellable = nullptr);

  struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Sends one call; a 2xx answer's body comes back, anything else throws RestError.
  Task<std::string> send(Call call, GCancellable* cancellable = nullptr);

 private:
  BackendEndpoint endpoint_;
  SoupSession* session_;
  std::string accessToken_;
};

// Parses an answer into rows (an array, or one object as one row; empty = none).
Rows parseRows(const std::string& body);

}  // namespace tamlo::platform::backend
