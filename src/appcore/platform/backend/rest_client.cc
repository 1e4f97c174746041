/*
 * Sends database API calls and turns their answers into rows. RestClient::send is the one
 * transport path, and any non-2xx answer becomes a RestError there. Each terminal operation on
 * BoundQuery builds a Call from the query's path and its Prefer or Range headers, then hands it to
 * sendForRows, which owns the call and parses the body. single and maybeSingle wrap that task with
 * a row-count check. Every answer's nesting depth is checked before it is parsed.
 */
#include "platform/backend/rest_client.h"

#include <set>

#include "platform/backend/backend_request.h"
#include "platform/http.h"

namespace tamlo::platform::backend {
namespace {

// Deep documents are refused before parsing: destroying or printing them recurses.
constexpr int kMaxDepth = 512;

// Counts open brackets outside strings; the check stops at the first one past kMaxDepth. For
// example, 513 '[' in a row return true. Brackets inside strings do not count, and a backslash
// skips the next character so that \" does not end the string. Whether the brackets balance is
// left to the parser.
bool tooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      // Stray closers can push the depth below zero; the parser rejects such text afterwards.
      --depth;
    }
  }
  return false;
}

nlohmann::ordered_json parseAnswer(const std::string& body) {
  // An empty body, as a return=minimal write gives, is null rather than an error.
  if (body.empty()) return nullptr;
  // The status is 200 because the HTTP answer succeeded; only its body is refused.
  if (tooDeep(body)) throw RestError(200, "client", "answer nested too deeply");
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception&) {
    throw RestError(200, "client", "answer is not JSON");
  }
}

// Always a JSON array, even for one row, so a bulk write gets the same shape whatever the count.
std::string dump(const Rows& rows) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& r : rows) array.push_back(r);
  return array.dump();
}

}  // namespace

Rows parseRows(const std::string& body) {
  nlohmann::ordered_json j = parseAnswer(body);
  Rows rows;
  // An array gives one row per element and an object gives one row; null or a scalar gives no
  // rows.
  if (j.is_array()) {
    rows.reserve(j.size());
    for (auto& r : j) rows.push_back(std::move(r));
  } else if (j.is_object()) {
    rows.push_back(std::move(j));
  }
  return rows;
}

RestClient::RestClient(BackendEndpoint endpoint, SoupSession* session)
    : endpoint_(std::move(endpoint)),
      session_(session ? SOUP_SESSION(g_object_ref(session)) : newBackendSession()) {}

RestClient::~RestClient() {
  g_object_unref(session_);
}

// The content type is always JSON. On a non-2xx status, the reason and body go to
// RestError::fromResponse.
Task<std::string> RestClient::send(Call call, GCancellable* cancellable) {
  BackendRequest request{std::move(call.method), std::move(call.path), std::move(call.body),
                         "application/json", std::move(call.headers)};
  HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  if (response.status < 200 || response.status >= 300) {
    throw RestError::fromResponse(static_cast<int>(response.status), response.reason, response.body);
  }
  co_return std::move(response.body);
}

Task<nlohmann::ordered_json> RestClient::rpc(std::string name, nlohmann::ordered_json args,
                                             GCancellable* cancellable) {
  // RestQuery(name) runs the name through the table-name check, so a bad function name throws
  // invalid_argument before anything is sent. The arguments are always sent, as {} by default.
  Call call{"POST", "/rest/v1/rpc/" + RestQuery(name).table(), args.dump(), {}};
  const std::string body = co_await send(std::move(call), cancellable);
  co_return parseAnswer(body);
}

// The terminal operations copy what they need into a coroutine of their own,
// so a query object may go away before the task runs.
namespace {

// Takes the call by value so the coroutine frame owns the path and headers; the client pointer
// must stay valid until the task ends.
Task<Rows> sendForRows(RestClient* client, RestClient::Call call, GCancellable* cancellable) {
  const std::string body = co_await client->send(std::move(call), cancellable);
  co_return parseRows(body);
}

Task<Row> exactlyOne(Task<Rows> rows) {
  Rows got = co_await std::move(rows);
  // The count is checked after every matching row has been fetched; for example, no match gives
  // 406 with "The result contains 0 rows".
  if (got.size() != 1) {
    throw RestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                    "The result contains " + std::to_string(got.size()) + " rows");
  }
  co_return std::move(got.front());
}

Task<std::optional<Row>> atMostOne(Task<Rows> rows) {
  Rows got = co_await std::move(rows);
  if (got.size() > 1) {
    throw RestError(406, "PGRST116", "JSON object requested, multiple rows returned",
                    "The result contains " + std::to_string(got.size()) + " rows");
  }
  if (got.empty()) co_return std::nullopt;
  co_return std::move(got.front());
}

const char* returnPreference(Returning returning) {
  return returning == Returning::Rows ? "return=representation" : "return=minimal";
}

// The hosted service takes a bulk write's columns from the columns parameter
// (else from the first row alone); a row lacking one of them gets the
// column's default, as it would in a one-row insert.
std::vector<std::string> unionOfKeys(const Rows& rows) {
  // Keys are kept in first-seen order, with the set only removing duplicates: rows {a,b} and {b,c}
  // give a,b,c. Rows that are not objects are skipped.
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& [key, value] : row.items()) {
      if (seen.insert(key).second) keys.push_back(key);
    }
  }
  return keys;
}

// For example, ("resolution=merge-duplicates", Rows) gives
// "resolution=merge-duplicates,missing=default,return=representation", and an empty prefer gives
// "missing=default,return=minimal".
std::string writePreference(std::string prefer, Returning returning) {
  if (!prefer.empty()) prefer += ',';
  return prefer + "missing=default," + returnPreference(returning);
}

}  // namespace

Task<Rows> BoundQuery::get(GCancellable* cancellable) const {
  RestClient::Call call{"GET", path(), std::nullopt, {}};
  // A Range header is sent only when range() was set; limit and offset travel in the path instead.
  if (auto range = rangeHeader()) call.headers.emplace_back("Range", *range);
  return sendForRows(client_, std::move(call), cancellable);
}

Task<Row> BoundQuery::single(GCancellable* cancellable) const {
  return exactlyOne(get(cancellable));
}

Task<std::optional<Row>> BoundQuery::maybeSingle(GCancellable* cancellable) const {
  return atMostOne(get(cancellable));
}

Task<Rows> BoundQuery::insert(Rows rows, Returning returning) const {
  // Works on a copy, because this method is const and the columns list belongs to this one write
  // only.
  RestQuery q = *this;
  q.columns(unionOfKeys(rows));
  RestClient::Call call{"POST", q.path(), dump(rows), {{"Prefer", writePreference({}, returning)}}};
  // Write operations pass no cancellable, so once started they cannot be cancelled.
  return sendForRows(client_, std::move(call), nullptr);
}

Task<Rows> BoundQuery::upsert(Rows rows, std::vector<std::string> onConflict, Duplicates duplicates,
                              Returning returning) const {
  RestQuery q = *this;
  // An empty list leaves on_conflict out of the path.
  q.onConflict(onConflict);
  q.columns(unionOfKeys(rows));
  const char* resolution =
      duplicates == Duplicates::Merge ? "resolution=merge-duplicates" : "resolution=ignore-duplicates";
  RestClient::Call call{"POST", q.path(), dump(rows), {{"Prefer", writePreference(resolution, returning)}}};
  return sendForRows(client_, std::move(call), nullptr);
}

Task<Rows> BoundQuery::update(Row values, Returning returning) const {
  // PATCH sends a single object and applies to every row matching the filters; no missing=default
  // is added here.
  RestClient::Call call{"PATCH", path(), values.dump(), {{"Prefer", returnPreference(returning)}}};
  return sendForRows(client_, std::move(call), nullptr);
}

Task<Rows> BoundQuery::remove(Returning returning) const {
  RestClient::Call call{"DELETE", path(), std::nullopt, {{"Prefer", returnPreference(returning)}}};
  return sendForRows(client_, std::move(call), nullptr);
}

}  // namespace tamlo::platform::backend
