// The REST and functions clients against a local server that answers as the
// hosted service does: what they put on the wire and what they read back,
// without the stand-in's own leniencies in the path.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "support/local_http_server.h"
#include "support/run_loop.h"

namespace tamlo::platform::backend {
namespace {

using tamlo::testing::LocalHttpServer;
using tamlo::testing::runSync;

// Percent-decodes a query value. If g_uri_unescape_string returns null, for example on an invalid
// escape, the result is an empty string.
std::string decoded(const std::string& text) {
  char* out = g_uri_unescape_string(text.c_str(), nullptr);
  std::string result = out ? out : "";
  g_free(out);
  return result;
}

// The value of one query parameter, decoded; empty when absent.
std::string queryParam(const std::string& query, const std::string& key) {
  // Walks the query one '&'-separated part at a time. The `<=` bound also examines an empty part
  // after a trailing '&'. Matching on key plus "=" keeps "on" from matching "on_conflict=…". For
  // example, in "columns=x&on_conflict=id%2Cuser_id" the key "on_conflict" matches the second part
  // and decodes to "id,user_id".
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    if (part.rfind(key + "=", 0) == 0) return decoded(part.substr(key.size() + 1));
    start = end + 1;
  }
  return {};
}

// Splits the Prefer header on commas, strips the blanks around each item and sorts the items. This
// way the comparison ignores the order in which the client lists them.
std::vector<std::string> preferItems(const std::string& header) {
  std::vector<std::string> items;
  gchar** parts = g_strsplit(header.c_str(), ",", -1);
  for (gchar** p = parts; *p; ++p) items.push_back(g_strstrip(*p));
  g_strfreev(parts);
  std::sort(items.begin(), items.end());
  return items;
}

// Rows that lack keys the others have: the hosted service takes a bulk
// write's columns from columns= (else from the first row alone), and gives a
// row lacking one its default only when asked with missing=default.
TEST(HostedWire, BulkWritesNameEveryColumnAndAskForDefaults) {
  // Every request gets a 201 with an empty array, so each write resolves and the test only
  // inspects what was sent.
  LocalHttpServer server(
      [](const LocalHttpServer::Request&) { return LocalHttpServer::Reply{.status = 201, .body = "[]"}; });
  RestClient rest(BackendEndpoint{server.base(), "anon"});
  // The three rows have different keys. The expected columns list is their union, in order of
  // first appearance: id and text from row 0, due_at from row 1, then global_order from row 2. Row
  // 2's id is already counted even though it is set after global_order.
  Rows rows(3);
  rows[0]["id"] = "a";
  rows[0]["text"] = "one";
  rows[1]["id"] = "b";
  rows[1]["due_at"] = nullptr;
  rows[2]["global_order"] = nlohmann::ordered_json::array({"a"});
  rows[2]["id"] = "c";

  struct Case {
    std::function<Task<Rows>()> write;
    std::string onConflict;
    std::vector<std::string> prefer;
  };
  const std::vector<Case> cases = {
      {[&] { return rest.from("todos").insert(rows); }, "", {"missing=default", "return=representation"}},
      {[&] { return rest.from("todos").insert(rows, Returning::Minimal); },
       "",
       {"missing=default", "return=minimal"}},
      {[&] {
         return rest.from("todos").upsert(rows, {"id", "user_id"});
       },
       "id,user_id",
       {"missing=default", "resolution=merge-duplicates", "return=representation"}},
      {[&] { return rest.from("todos").upsert(rows, {"id"}, Duplicates::Ignore, Returning::Minimal); },
       "id",
       {"missing=default", "resolution=ignore-duplicates", "return=minimal"}},
  };
  // Each case sends exactly one request, so after case i the server holds i + 1 requests and the
  // last one is this case's.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runSync(cases[i].write());
    ASSERT_EQ(server.requests().size(), i + 1);
    const auto& got = server.requests().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/rest/v1/todos");
    // Column names go double-quoted and comma-joined in a single percent-encoded columns
    // parameter.
    EXPECT_EQ(queryParam(got.query, "columns"), R"("id","text","due_at","global_order")") << i;
    EXPECT_EQ(queryParam(got.query, "on_conflict"), cases[i].onConflict) << i;
    EXPECT_EQ(preferItems(got.header("prefer")), cases[i].prefer) << i;
    // The body still holds all three rows. The keys a row lacks are not filled in on the client
    // side.
    EXPECT_EQ(nlohmann::json::parse(got.body).size(), 3u) << "rows go as they are";
  }

  // An update names its columns by its one object: nothing added.
  runSync(rest.from("todos").eq("id", "a").update({{"text", "two"}}));
  // An update sends no columns parameter, and its Prefer header has only return=representation,
  // without missing=default.
  EXPECT_EQ(queryParam(server.requests().back().query, "columns"), "");
  EXPECT_EQ(preferItems(server.requests().back().header("prefer")),
            std::vector<std::string>{"return=representation"});
}

// Covers every place a refusal's text can be found in the body: a string "error", "error.message",
// "message" and "msg". An empty "error" string falls through to "message". A non-JSON body, an
// error object with no message, and a 200 reply all give no error text, even when the 200 body
// carries a "message".
TEST(HostedWire, FunctionRefusalsTellTheirTextInEveryForm) {
  struct Case {
    unsigned status;
    std::string body;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"task_id is required"})", "task_id is required"},
      {500, R"({"error":{"message":"relay refused","code":"E1"}})", "relay refused"},
      {404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})",
       "Requested function was not found"},
      {401, R"({"msg":"Invalid JWT"})", "Invalid JWT"},
      {503, R"({"error":"","message":"busy"})", "busy"},
      {502, "Bad Gateway", std::nullopt},
      {500, R"({"error":{"code":"E2"}})", std::nullopt},
      {200, R"({"message":"sent","mail_id":"m1"})", std::nullopt},
  };
  // The handler and the loop share `next`, so the server's n-th reply comes from case n. This
  // relies on each invoke making exactly one request.
  std::size_t next = 0;
  LocalHttpServer server([&](const LocalHttpServer::Request&) {
    const Case& c = cases[next];
    return LocalHttpServer::Reply{.status = c.status, .body = c.body};
  });
  FunctionsClient functions(BackendEndpoint{server.base(), "anon"});
  for (; next < cases.size(); ++next) {
    const FunctionResponse r = runSync(functions.invoke("mail-send", nlohmann::ordered_json::object()));
    EXPECT_EQ(r.status, static_cast<int>(cases[next].status));
    EXPECT_EQ(r.error, cases[next].error) << cases[next].body;
  }
  // Function calls go under /functions/v1/<name>, and the anon key is sent as a bearer token.
  EXPECT_EQ(server.requests().front().path, "/functions/v1/mail-send");
  EXPECT_EQ(server.requests().front().header("authorization"), "Bearer anon");
}

}  // namespace
}  // namespace tamlo::platform::backend
