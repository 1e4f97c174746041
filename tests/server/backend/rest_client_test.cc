// The app's REST client: its encoding read back by the stand-in's parser, and
// its operations against the running stand-in.
#include "platform/backend/rest_client.h"

#include <cstdlib>

#include "query.h"
#include "rest_test_support.h"
#include "server/backend/client_support.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::Duplicates;
using platform::backend::Filter;
using platform::backend::Nulls;
using platform::backend::Order;
using platform::backend::RestClient;
using platform::backend::RestError;
using platform::backend::RestQuery;
using platform::backend::Returning;
using platform::backend::Row;
using platform::backend::Rows;
using tamlo::testing::runSync;

// Values that carry the query grammar's own separators, quotes, operators, escapes, percent and
// ampersand, non-ASCII text, an empty string and a leading space; each must travel as plain data.
const std::vector<std::string> kHostile = {
    "a,b", "(x)", "say \"hi\"", "1+1", "back\\slash", "Ünïcødé ✓", "50% & a=b", "in.(a,b)", "", " lead",
};

// Builds one query per value using every filter form, then feeds the URL's query part back through
// splitQuery and parseQuery. This checks the client's encoding against the server's parser without
// a running server.
TEST(RestQueryEncoding, EveryValueSurvivesTheServersParser) {
  for (const auto& v : kHostile) {
    const RestQuery q = RestQuery("todos")
                            .select("id,text")
                            .eq("text", v)
                            .inFilter("id", {v, "plain"})
                            .orFilter({Filter::eq("text", v),
                                       Filter::allOf({Filter::in("id", {v}), Filter::isNull("due_at")})})
                            .contains("platforms", {v})
                            .order("sort_order", Order::Descending, Nulls::Last);
    const std::string path = q.path();
    // find returns the first '?'. If the path had none, npos + 1 wraps to 0 and the whole path
    // would be split.
    const auto pairs = splitQuery(path.substr(path.find('?') + 1));
    ASSERT_TRUE(pairs) << path;
    RequestError error;
    const auto parsed = parseQuery(*pairs, error);
    ASSERT_TRUE(parsed) << v << ": " << error.message << " in " << path;
    // The four conditions are eq, in, the or tree and contains, in the order they were added;
    // select and order are kept apart from conditions.
    ASSERT_EQ(parsed->conditions.size(), 4u) << path;
    EXPECT_EQ(parsed->conditions[0].filter.value, v);
    EXPECT_EQ(parsed->conditions[1].filter.values, (std::vector<std::string>{v, "plain"}));
    const Condition& tree = parsed->conditions[2];
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(tree.children[0].filter.value, v);
    // children[1] is the allOf group, and its first child is the in filter holding the single
    // value.
    EXPECT_EQ(tree.children[1].children[0].filter.values, std::vector<std::string>{v});
    EXPECT_EQ(parsed->conditions[3].filter.op, "cs");
    EXPECT_TRUE(parsed->order[0].descending);
  }
  // Table names, column names and select lists that contain query syntax are refused with
  // std::invalid_argument when the query is built, rather than being escaped.
  EXPECT_THROW(RestQuery("todos; drop"), std::invalid_argument);
  EXPECT_THROW(RestQuery("todos").eq("text=eq.x&id", "1"), std::invalid_argument);
  EXPECT_THROW(RestQuery("todos").select("id&x=1"), std::invalid_argument);
}

TEST(BackendEndpoint, EnvironmentOverridesTheBuildSettings) {
  const char* url = std::getenv("TAMLO_BACKEND_URL");
  const char* key = std::getenv("TAMLO_BACKEND_ANON_KEY");
  // Both variables are saved so they can be put back. An empty string stands for "was unset", and
  // the raw pointers decide which ones to restore.
  const std::string savedUrl = url ? url : "", savedKey = key ? key : "";
  setenv("TAMLO_BACKEND_URL", "http://example.invalid:1/", 1);
  setenv("TAMLO_BACKEND_ANON_KEY", "k", 1);
  const auto e = platform::backend::endpointFromBuild();
  // The trailing slash of the environment URL is dropped.
  EXPECT_EQ(e.url, "http://example.invalid:1");
  EXPECT_EQ(e.anonKey, "k");
  unsetenv("TAMLO_BACKEND_URL");
  unsetenv("TAMLO_BACKEND_ANON_KEY");
  // With both variables unset, the URL falls back to the value compiled in as
  // TAMLO_DEFAULT_BACKEND_URL.
  EXPECT_EQ(platform::backend::endpointFromBuild().url, TAMLO_DEFAULT_BACKEND_URL);
  // Only variables that existed before are restored; absent ones are already unset above.
  if (url) setenv("TAMLO_BACKEND_URL", savedUrl.c_str(), 1);
  if (key) setenv("TAMLO_BACKEND_ANON_KEY", savedKey.c_str(), 1);
}

class RestClientLive : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    // When RestTest::SetUp skipped the test, no client is made; a skipped test's body does not
    // run.
    if (IsSkipped()) return;
    client = clientAs<RestClient>(user);
  }
  Row row(const std::string& id, const std::string& text) {
    Row r = Row::object();
    r["id"] = id;
    r["user_id"] = user.id;
    r["parent_id"] = "root";
    r["text"] = text;
    return r;
  }
  std::unique_ptr<RestClient> client;
};

TEST_F(RestClientLive, HostileValuesMatchOnlyThemselves) {
  Rows rows;
  // Each hostile value goes into its own row with id h0, h1, and so on. One multi-row insert keeps
  // the setup to a single request.
  for (std::size_t i = 0; i < kHostile.size(); ++i) rows.push_back(row("h" + std::to_string(i), kHostile[i]));
  // Returning::Minimal makes the server answer with no rows, so the result must be empty.
  ASSERT_EQ(runSync(client->from("todos").insert(rows, Returning::Minimal)).size(), 0u);
  for (std::size_t i = 0; i < kHostile.size(); ++i) {
    const std::string id = "h" + std::to_string(i);
    // Each value must match exactly its own row through eq, through an or of eq and in, and
    // through a plain in.
    Rows got =
        runSync(client->from("todos").select("id").eq("user_id", user.id).eq("text", kHostile[i]).get());
    ASSERT_EQ(got.size(), 1u) << kHostile[i];
    EXPECT_EQ(got[0]["id"], id);
    got = runSync(client->from("todos")
                      .select("id")
                      .eq("user_id", user.id)
                      .orFilter({Filter::eq("text", kHostile[i]), Filter::in("id", {"none", kHostile[i]})})
                      .get());
    ASSERT_EQ(got.size(), 1u) << kHostile[i];
    // Unlike the two queries above, this one has no user_id filter.
    got = runSync(client->from("todos").select("id").inFilter("text", {kHostile[i]}).get());
    EXPECT_EQ(got.size(), 1u) << kHostile[i];
  }
}

TEST_F(RestClientLive, OperationsAndTheirErrors) {
  Rows inserted = runSync(client->from("todos").insert({row("a", "one"), row("b", "two")}));
  ASSERT_EQ(inserted.size(), 2u);
  // row() sets id first, yet the answer begins with user_id: the table's column order is kept
  // through the client's Row.
  EXPECT_EQ(inserted[0].begin().key(), "user_id");  // the server's column order is kept

  Row one = runSync(client->from("todos").select("id,text").eq("id", "a").eq("user_id", user.id).single());
  EXPECT_EQ(one["text"], "one");
  // maybeSingle gives an empty optional for zero rows. Below, two rows make it throw a RestError
  // with status 406.
  EXPECT_FALSE(runSync(client->from("todos").select("id").eq("id", "zz").maybeSingle()).has_value());
  try {
    runSync(client->from("todos").select("id").eq("user_id", user.id).maybeSingle());
    ADD_FAILURE() << "two rows are not at most one";
  } catch (const RestError& e) {
    EXPECT_EQ(e.status(), 406);
  }

  // The upsert merges on (user_id, id), so row a's text becomes "uno" and the written row is
  // returned.
  Rows up = runSync(client->from("todos").select("id,text").upsert({row("a", "uno")}, {"user_id", "id"}));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]["text"], "uno");
  // With Duplicates::Ignore an existing key writes nothing and returns no rows, so "ignored" never
  // replaces "uno".
  up = runSync(client->from("todos").upsert({row("a", "ignored")}, {"user_id", "id"}, Duplicates::Ignore));
  EXPECT_TRUE(up.empty());

  Row patch = Row::object();
  patch["is_done"] = true;
  Rows changed =
      runSync(client->from("todos").eq("user_id", user.id).inFilter("id", {"a", "b"}).update(patch));
  EXPECT_EQ(changed.size(), 2u);
  runSync(client->from("todos").eq("user_id", user.id).eq("id", "b").remove());
  // After b is removed, only a is left. range(0, 9) asks for at most the first ten rows.
  Rows left = runSync(client->from("todos").select("id,text").eq("user_id", user.id).range(0, 9).get());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["text"], "uno");

  try {
    runSync(client->from("todos").insert({row("a", "dup")}));
    ADD_FAILURE() << "a duplicate key is a conflict";
  } catch (const RestError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.code(), "23505");
    // The message must not echo the caller's access token.
    EXPECT_EQ(std::string(e.what()).find(user.token), std::string::npos);
  }
  client->setAccessToken({});
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  args["p_token"] = "unknown-token-0000000";
  EXPECT_TRUE(runSync(client->rpc("get_shared_list_by_token", args)).empty());
  try {
    runSync(client->from("todos").select("id").get());
    ADD_FAILURE() << "anonymous callers do not read tasks";
  } catch (const RestError& e) {
    EXPECT_EQ(e.status(), 401);
  }
}

}  // namespace
}  // namespace tamlo::server::testing
