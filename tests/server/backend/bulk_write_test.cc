// Large writes: the rows one request may carry, and change stamps that are
// given when a transaction ends, so one user's long write never holds up
// another user's writes while stamps still follow commit order.
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "own_server.h"
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using namespace std::chrono_literals;

// A superuser connection that keeps one transaction open.
class OpenTransaction {
 public:
  OpenTransaction() : conn_(PQconnectdb(std::getenv("TAMLO_TEST_DATABASE_URL"))) { run("begin"); }
  ~OpenTransaction() {
    run("rollback");
    PQfinish(conn_);
  }
  void run(const std::string& sql) { PQclear(PQexec(conn_, sql.c_str())); }

 private:
  PGconn* conn_;
};

using BulkWrite = RestTest;

TEST_F(BulkWrite, ABlockedBulkWriteHoldsUpNoOtherWriter) {
  const TestUser other = createUser();
  ASSERT_EQ(post("todos", todo("blocker"), "return=minimal").status, 201);
  // A third party holds the row lock of "blocker"; the bulk write stamps
  // 200 rows and then waits for that lock in the middle of its statement.
  auto holder = std::make_unique<OpenTransaction>();
  holder->run("select 1 from public.todos where user_id = '" + user.id + "' and id = 'blocker' for update");
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) rows.push_back(todo("bulk-" + std::to_string(i)));
  rows.push_back(todo("blocker", {{"text", "by the bulk"}}));
  auto bulk = std::async(std::launch::async, [&] {
    return post("todos?on_conflict=user_id,id", rows, "resolution=merge-duplicates,return=minimal");
  });
  ASSERT_TRUE(statementWaitsForALock("insert into public.\"todos\""));

  // Meanwhile another user's one-row write goes through at once.
  auto single = std::async(std::launch::async, [&] {
    return post("todos", nlohmann::json{{"id", "solo"}, {"user_id", other.id}, {"parent_id", "root"}}, other,
                "return=minimal");
  });
  const bool singleDone = single.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(singleDone) << "the one-row write waited for the blocked bulk write";
  EXPECT_EQ(bulk.wait_for(0s), std::future_status::timeout) << "the bulk write should still be blocked";
  holder.reset();
  EXPECT_EQ(bulk.get().status, 201);
  EXPECT_EQ(single.get().status, 201);

  // Commit order: the row committed first has the earlier stamp.
  const auto stamps = adminSql(
      "select (select updated_at from public.todos where id = 'solo' and user_id = $2)"
      "   < min(updated_at), count(distinct updated_at)"
      " from public.todos where user_id = $1 and id like 'bulk-%'",
      {user.id, other.id});
  EXPECT_EQ(stamps[0][0], "t");
  EXPECT_EQ(stamps[0][1], "200");
}

TEST_F(BulkWrite, AnswersCarryTheFinalStampsInTheOrderSent) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 30; ++i) rows.push_back(todo("r" + std::to_string(i)));
  const Reply r = post("todos?on_conflict=user_id,id&select=id,updated_at", rows,
                       "resolution=merge-duplicates,return=representation");
  ASSERT_EQ(r.status, 201) << r.body;
  const auto answer = r.json();
  ASSERT_EQ(answer.size(), 30u);
  const auto stored = adminSql(
      "select id, internal.ts_text(updated_at) from public.todos where user_id = $1 order by updated_at",
      {user.id});
  ASSERT_EQ(stored.size(), 30u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(answer[i]["id"], "r" + std::to_string(i));
    EXPECT_EQ(answer[i]["id"], *stored[i][0]);
    EXPECT_EQ(answer[i]["updated_at"], *stored[i][1]);
  }
  // A patch answers with its final stamp too, above every earlier one.
  const Reply p = patch("todos?user_id=eq." + user.id + "&id=eq.r3&select=updated_at", {{"text", "x"}}, user);
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_GT(p.json()[0]["updated_at"].get<std::string>(), *stored.back()[1]);
}

TEST(BulkWriteLimits, TooManyRowsAnswer413) {
  REQUIRE_BACKEND();
  OwnServer server({"max_request_rows = 50", true, 0});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const TestUser who = createUser();
  auto rows = [&](int n) {
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      out.push_back({{"id", "c" + std::to_string(i)}, {"user_id", who.id}, {"parent_id", "root"}});
    }
    return out;
  };
  RequestOptions o;
  o.token = who.token;
  o.prefer = "resolution=merge-duplicates,return=minimal";
  const Reply tooMany = request("POST", "/rest/v1/todos?on_conflict=user_id,id", rows(51).dump(), o);
  EXPECT_EQ(tooMany.status, 413);
  const auto error = tooMany.json();
  EXPECT_EQ(error["code"], "PGRST413");
  for (const char* key : {"message", "details", "hint"}) EXPECT_TRUE(error.contains(key)) << key;
  EXPECT_TRUE(adminSql("select 1 from public.todos where user_id = $1", {who.id}).empty());
  EXPECT_EQ(request("POST", "/rest/v1/todos?on_conflict=user_id,id", rows(50).dump(), o).status, 201);
}

}  // namespace
}  // namespace tamlo::server::testing
