// Walks of a shared list's tree: a list that is its own descendant is walked
// once, trees past the configured size are refused, and one caller's slow
// requests never take the whole pool.
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "own_server.h"
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using namespace std::chrono_literals;

class SharedTree : public RestTest {
 protected:
  // The list L of this test's user, shared by a link with the returned token.
  std::string shareL() {
    // The random part gives each call its own token; the fixed letters around it keep the token's
    // shape the same in every test.
    const std::string token = "T" + randomId("tok").substr(4) + "xxxxxxxx";
    // The link is enabled without details, so the anonymous look-up by token in byToken can reach
    // the list.
    const Reply r = post("shared_lists", {{"list_id", "L"},
                                          {"owner_id", user.id},
                                          {"link_token", token},
                                          {"link_enabled", true},
                                          {"link_with_details", false}});
    // EXPECT rather than ASSERT: gtest's ASSERT macros only compile in functions returning void,
    // and this helper returns the token.
    EXPECT_EQ(r.status, 201) << r.body;
    return token;
  }
  // Walks L's tree as the fixture's own user, the list's owner, with no link token involved.
  Reply tree() { return post("rpc/get_shared_list_tree", {{"p_list_id", "L"}, {"p_owner_id", user.id}}); }
  Reply byToken(const std::string& token) {
    // Options left at their defaults carry no token, so the procedure is called without any user;
    // only the link token in the body opens the list.
    RequestOptions anonymous;
    return request("POST", "/rest/v1/rpc/get_shared_list_by_token", nlohmann::json{{"p_token", token}}.dump(),
                   anonymous);
  }
  // A failed ASSERT here returns only from this helper; gtest still runs the rest of the calling
  // test.
  void addNodes(const nlohmann::json& rows) { ASSERT_EQ(post("todos", rows, "return=minimal").status, 201); }
};

// L, A and 50 children of L make 52 rows; after the patch L and A are each other's parent, so a
// walk that followed parents without stopping would never end.
TEST_F(SharedTree, AListThatIsItsOwnDescendantIsWalkedOnce) {
  nlohmann::json rows =
      nlohmann::json::array({todo("L", {{"is_list", true}}), todo("A", {{"parent_id", "L"}})});
  for (int i = 0; i < 50; ++i) rows.push_back(todo("c" + std::to_string(i), {{"parent_id", "L"}}));
  addNodes(rows);
  // L becomes a child of its own child.
  ASSERT_EQ(patch("todos?user_id=eq." + user.id + "&id=eq.L", {{"parent_id", "A"}}, user).status, 200);
  const std::string token = shareL();

  // Both ways in must meet the cycle the same way: the owner's own walk and the anonymous walk
  // through the link.
  for (const Reply& r : {tree(), byToken(token)}) {
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    std::set<std::string> ids;
    for (const auto& row : r.json()) ids.insert(row["id"].get<std::string>());
    // A size of 52 together with 52 distinct ids means no row came back twice, and L is still the
    // first row.
    EXPECT_EQ(r.json().size(), 52u);
    EXPECT_EQ(ids.size(), 52u);
    EXPECT_EQ(r.json()[0]["id"], "L");
  }
  // The new row hangs under A, inside the cycle, and the next walk shows it as row 53.
  const nlohmann::json node = {{"id", "new"}, {"parent_id", "A"}, {"text", "added"}};
  EXPECT_EQ(post("rpc/push_shared_list_nodes",
                 {{"p_list_id", "L"}, {"p_owner_id", user.id}, {"p_nodes", nlohmann::json::array({node})}})
                .status,
            200);
  EXPECT_EQ(tree().json().size(), 53u);
}

TEST(SharedTreeLimits, TreesPastTheLimitsAreRefused) {
  REQUIRE_BACKEND();
  // A size limit of 20 rows and a depth limit of 5.
  OwnServer server({"max_tree_nodes = 20\nmax_tree_depth = 5", true, 0});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  struct Case {
    std::string name;
    int children;  // direct children of L
    int chain;     // then a chain this deep under the first child
    bool refused;
  };
  // With L at depth 0, 19 children make 20 rows and pass, while 20 make 21 and are refused; one
  // child plus a chain of 4 puts the deepest row at depth 5 and passes, while a chain of 5 reaches
  // depth 6.
  for (const Case& c : {Case{"wide enough", 19, 0, false}, Case{"too wide", 20, 0, true},
                        Case{"deep enough", 1, 4, false}, Case{"too deep", 1, 5, true}}) {
    // Each case gets a new owner, so the rows with id L from earlier cases never meet.
    const TestUser owner = createUser();
    auto node = [&](const std::string& id, const std::string& parent) {
      return nlohmann::json{{"id", id}, {"user_id", owner.id}, {"parent_id", parent}};
    };
    nlohmann::json rows = nlohmann::json::array({node("L", "root")});
    for (int i = 0; i < c.children; ++i) rows.push_back(node("c" + std::to_string(i), "L"));
    // d0 hangs under c0, and each later d under the one before it.
    for (int d = 0; d < c.chain; ++d)
      rows.push_back(node("d" + std::to_string(d), d == 0 ? "c0" : "d" + std::to_string(d - 1)));
    RequestOptions o;
    o.token = owner.token;
    ASSERT_EQ(request("POST", "/rest/v1/todos", rows.dump(), o).status, 201);
    const Reply r = request("POST", "/rest/v1/rpc/get_shared_list_tree",
                            nlohmann::json{{"p_list_id", "L"}, {"p_owner_id", owner.id}}.dump(), o);
    if (c.refused) {
      EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
      // Status 400 alone could come from other errors; the code in the body marks this refusal as
      // the limit one.
      EXPECT_EQ(r.json()["code"], "54000") << c.name;
    } else {
      EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
      EXPECT_EQ(r.json().size(), static_cast<std::size_t>(1 + c.children + c.chain)) << c.name;
    }
  }
}

// A member with the right to create rows never takes the list past the
// bounds a read walks: the push that would is refused whole.
TEST(SharedTreeLimits, APushPastTheLimitsIsRefused) {
  REQUIRE_BACKEND();
  // 12 rows at most, depth 5 at most; the nine base rows leave room for three more, and d3 at
  // depth 4 leaves one level.
  OwnServer server({"max_tree_nodes = 12\nmax_tree_depth = 5", true, 0});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  struct Case {
    std::string name;
    // Applied in this order: n2 under n1 only works because n1 comes first in the same push.
    std::vector<std::pair<std::string, std::string>> pushed;  // id → parent, in order
    bool refused;
  };
  // n1 under d3 lands at depth 5 and passes; n2 under it lands at 6. Moving c1 under d2 puts c1 at
  // 4, c2 at 5 and c3 at 6. Three new rows make 12; four make 13.
  const std::vector<Case> cases = {
      {"a chain to the deepest level", {{"n1", "d3"}}, false},
      {"a chain one level deeper", {{"n1", "d3"}, {"n2", "n1"}}, true},
      {"a subtree moved under a deep row", {{"c1", "d2"}}, true},
      {"rows up to the size", {{"n1", "L"}, {"n2", "L"}, {"n3", "L"}}, false},
      {"one row more", {{"n1", "L"}, {"n2", "L"}, {"n3", "L"}, {"n4", "L"}}, true},
  };
  for (const Case& c : cases) {
    const TestUser owner = createUser();
    const TestUser member = createUser();
    auto node = [&](const std::string& id, const std::string& parent) {
      return nlohmann::json{{"id", id}, {"user_id", owner.id}, {"parent_id", parent}, {"text", id}};
    };
    // L → d0 → d1 → d2 → d3 (depth 4), and c1 → c2 → c3 beside it: 9 rows.
    nlohmann::json rows = nlohmann::json::array({node("L", "root"), node("d0", "L"), node("d1", "d0"),
                                                 node("d2", "d1"), node("d3", "d2"), node("c1", "L"),
                                                 node("c2", "c1"), node("c3", "c2"), node("c4", "L")});
    RequestOptions o;
    o.token = owner.token;
    ASSERT_EQ(request("POST", "/rest/v1/todos", rows.dump(), o).status, 201);
    // The sharing rows are written through adminSql, so the member's rights come only from the
    // member row below.
    const std::string config =
        *adminSql("insert into public.shared_lists (list_id, owner_id) values ('L', $1) returning id",
                  {owner.id})[0][0];
    // The member is accepted and may create and edit, so a refusal can only come from the limits.
    adminSql(
        "insert into public.shared_list_members (shared_list_id, owner_id, invited_email, member_id, status,"
        " can_view_details, can_create, can_edit) values ($1, $2, $3, $4, 'accepted', true, true, true)",
        {config, owner.id, member.email, member.id});
    nlohmann::json pushed = nlohmann::json::array();
    for (const auto& [id, parent] : c.pushed) pushed.push_back(node(id, parent));
    RequestOptions m;
    m.token = member.token;
    const Reply r =
        request("POST", "/rest/v1/rpc/push_shared_list_nodes",
                nlohmann::json{{"p_list_id", "L"}, {"p_owner_id", owner.id}, {"p_nodes", pushed}}.dump(), m);
    // Pushed by the member, not the owner, so the limits also bind someone who may create rows.
    EXPECT_EQ(r.status, c.refused ? 400 : 200) << c.name << ": " << r.body;
    const Reply tree = request("POST", "/rest/v1/rpc/get_shared_list_tree",
                               nlohmann::json{{"p_list_id", "L"}, {"p_owner_id", owner.id}}.dump(), o);
    EXPECT_EQ(tree.status, 200) << c.name << ": the list stays readable: " << tree.body;
    if (c.refused) {
      // Still nine rows: a refused push leaves none of its rows, even the ones that fitted on
      // their own.
      EXPECT_EQ(tree.json().size(), 9u) << c.name << ": nothing of the refused push";
    }
  }
}

TEST(PoolShare, OneCallersBlockedRequestsLeaveRoomForOthers) {
  REQUIRE_BACKEND();
  // Two connections in all, at most one per caller.
  OwnServer server({"pool_size = 2\npool_per_caller = 1", true, 0});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const TestUser greedy = createUser();
  const TestUser other = createUser();
  RequestOptions g, o;
  g.token = greedy.token;
  o.token = other.token;
  const nlohmann::json row = {{"id", "held"}, {"user_id", greedy.id}, {"parent_id", "root"}};
  ASSERT_EQ(request("POST", "/rest/v1/todos", row.dump(), g).status, 201);

  // A third party holds the row; each of the greedy caller's updates waits for it.
  PGconn* holder = PQconnectdb(std::getenv("TAMLO_TEST_DATABASE_URL"));
  PQclear(PQexec(holder, "begin"));
  PQclear(PQexec(
      holder,
      ("select 1 from public.todos where user_id = '" + greedy.id + "' and id = 'held' for update").c_str()));
  std::vector<std::future<Reply>> blocked;
  for (int i = 0; i < 2; ++i) {
    // The lambda captures by reference; this is sound because every future is resolved with get
    // before the test ends.
    blocked.push_back(std::async(std::launch::async, [&] {
      return request("PATCH", "/rest/v1/todos?user_id=eq." + greedy.id + "&id=eq.held", R"({"text":"x"})", g);
    }));
  }
  // The read starts only once an update is known to be waiting, so the greedy caller's requests
  // are already in flight when the other user asks.
  ASSERT_TRUE(statementWaitsForALock("update public.\"todos\""));
  auto read =
      std::async(std::launch::async, [&] { return request("GET", "/rest/v1/todos?select=id", {}, o); });
  // With two connections, the two blocked updates could fill the pool; a read that answers within
  // ten seconds shows the per-caller cap left one connection free.
  const bool answered = read.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "another user's read waited for the pool";
  // Releasing the lock lets both waiting updates finish; 204 is the reply to a patch that asks for
  // no rows back.
  PQclear(PQexec(holder, "rollback"));
  PQfinish(holder);
  for (auto& f : blocked) EXPECT_EQ(f.get().status, 204);
  EXPECT_EQ(read.get().status, 200);
}

}  // namespace
}  // namespace tamlo::server::testing
