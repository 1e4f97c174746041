// Reads through /rest/v1: the select, filter, order and paging shapes the
// client sends, embedding, single-object answers and hostile filter values.
#include <regex>

#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

class RestRead : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    if (IsSkipped()) return;
    const nlohmann::json rows = {
        todo("a", {{"text", "alpha"}, {"sort_order", 3}, {"is_done", true}, {"due_at", 100}}),
        todo("b", {{"text", "beta"}, {"sort_order", 1}, {"is_done", false}}),
        todo("c", {{"text", "gamma"}, {"sort_order", 2}, {"is_deleted", true}, {"due_at", 300}}),
        todo("d", {{"text", "a,b) \"q\" + \\ ünï ✓"}, {"sort_order", 2}}),
    };
    // return=minimal is used because only the 201 status matters here.
    ASSERT_EQ(post("todos", rows, "return=minimal").status, 201);
  }
};

TEST_F(RestRead, FiltersSelectTheExpectedRows) {
  // Every case is prefixed by the user's own filter, so only the four seeded rows can match.
  const std::string mine = "user_id=eq." + user.id + "&";
  struct Case {
    std::string query;
    std::set<std::string> ids;
  };
  // Two filters on one column are combined with and: gte.2 with lte.2 leaves c and d, both at 2.
  // In the first or case, b matches by id, c fails is_deleted, and d matches the inner and. like
  // uses * as a wildcard, so *mm* finds only gamma.
  const std::vector<Case> cases = {
      {"is_deleted=eq.false", {"a", "b", "d"}},
      {"text=neq.alpha", {"b", "c", "d"}},
      {"sort_order=gt.1", {"a", "c", "d"}},
      {"sort_order=gte.2&sort_order=lte.2", {"c", "d"}},
      {"sort_order=lt.2", {"b"}},
      {"id=in.(a,c,zz)", {"a", "c"}},
      {"due_at=is.null", {"b", "d"}},
      {"due_at=not.is.null", {"a", "c"}},
      {"is_done=is.true", {"a"}},
      {"or=" + enc("(id.eq.b,and(sort_order.eq.2,is_deleted.is.false))"), {"b", "d"}},
      {"not.or=" + enc("(id.eq.a,id.eq.b)"), {"c", "d"}},
      {"or=" + enc("(id.in.(a,b),due_at.gt.200)") + "&is_done=is.false", {"b"}},
      {"text=like." + enc("*mm*"), {"c"}},
  };
  for (const auto& c : cases) {
    // idsOf builds a set, so the order of rows in the answer does not matter for these checks.
    const Reply r = get("todos?select=id&" + mine + c.query);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    EXPECT_EQ(idsOf(r), c.ids) << c.query;
  }
}

TEST_F(RestRead, HostileValuesNeverChangeTheFilter) {
  const std::string hostile = "a,b) \"q\" + \\ ünï ✓";
  const std::string mine = "todos?select=id&user_id=eq." + user.id + "&";
  EXPECT_EQ(idsOf(get(mine + "text=eq." + enc(hostile))), std::set<std::string>{"d"});
  // Inside in.(...) and or(...) the value contains commas and parentheses, so it needs quoted() as
  // well as percent encoding; top-level eq needs only enc().
  EXPECT_EQ(idsOf(get(mine + "text=in." + enc("(" + quoted(hostile) + ",alpha)"))),
            (std::set<std::string>{"a", "d"}));
  EXPECT_EQ(idsOf(get(mine + "or=" + enc("(text.eq." + quoted(hostile) + ",id.eq.b)"))),
            (std::set<std::string>{"b", "d"}));
  // SQL in a value is only a value.
  const std::string injection = "x'; drop table public.todos; --";
  // The injection text matches no row and answers 200 with an empty array. Reading row a
  // afterwards shows the table is still there.
  Reply r = get(mine + "text=eq." + enc(injection));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.json().empty());
  r = get(mine + "or=" + enc("(text.eq." + quoted(injection) + ")"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(get(mine + "id=eq.a").json().size(), 1u);
}

TEST_F(RestRead, OrderLimitOffsetAndRange) {
  const std::string base = "todos?select=id&user_id=eq." + user.id;
  // Sends the user's token along with any extra options and returns the ids in the order the
  // server answered.
  auto order = [&](const std::string& q, const RequestOptions& o = {}) {
    RequestOptions opts = o;
    opts.token = user.token;
    const Reply r = request("GET", "/rest/v1/" + base + q, {}, opts);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    for (const auto& row : r.json()) ids.push_back(row["id"]);
    return ids;
  };
  EXPECT_EQ(order("&order=sort_order.desc,id.asc"), (std::vector<std::string>{"a", "c", "d", "b"}));
  // Descending due_at puts c (300) before a (100); the two nulls, b and d, come last and are
  // ordered by id.
  EXPECT_EQ(order("&order=due_at.desc.nullslast,id"), (std::vector<std::string>{"c", "a", "b", "d"}));
  // With nulls first, b and d lead, then a (100) and c (300).
  EXPECT_EQ(order("&order=due_at.asc.nullsfirst,id"), (std::vector<std::string>{"b", "d", "a", "c"}));
  // By id the order is a, b, c, d; offset 1 with limit 2 leaves b and c.
  EXPECT_EQ(order("&order=id&limit=2&offset=1"), (std::vector<std::string>{"b", "c"}));
  RequestOptions ranged;
  // The Range header "1-2" counts zero-based and inclusive, giving the same rows as offset 1 with
  // limit 2.
  ranged.range = "1-2";
  EXPECT_EQ(order("&order=id", ranged), (std::vector<std::string>{"b", "c"}));
  // The lambda set the token only on its own copy, so the raw request below needs it set here.
  ranged.token = user.token;
  const Reply r = request("GET", "/rest/v1/" + base + "&order=id", {}, ranged);
  // Content-Range repeats the served range, with * in place of a total.
  EXPECT_EQ(r.headers.at("Content-Range"), "1-2/*");
}

TEST_F(RestRead, SelectListsAndTimestampsInOneForm) {
  Reply r = get("todos?select=id,text&id=eq.a&user_id=eq." + user.id);
  ASSERT_EQ(r.status, 200);
  // An explicit select yields exactly those keys, in the order the select lists them.
  EXPECT_EQ(r.json()[0].dump(), R"({"id":"a","text":"alpha"})");

  r = get("todos?select=*&id=eq.a&user_id=eq." + user.id);
  const auto row = r.json()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // select=* follows the table's column order.
  EXPECT_EQ(keys.front(), "user_id");  // table order
  EXPECT_EQ(keys.back(), "updated_at");
  // Timestamps are checked for the same fixed form every time: six fractional digits and a +00:00
  // offset.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)");
  EXPECT_TRUE(std::regex_match(row["updated_at"].get<std::string>(), form)) << row["updated_at"];
}

TEST_F(RestRead, SingleObjectNeedsExactlyOneRow) {
  RequestOptions o;
  o.token = user.token;
  // This Accept type asks for a single object, so zero rows or two rows must answer 406 with
  // PGRST116.
  o.accept = "application/vnd.pgrst.object+json";
  const std::string base = "/rest/v1/todos?select=id,text&user_id=eq." + user.id;
  Reply r = request("GET", base + "&id=eq.a", {}, o);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["text"], "alpha");
  for (const std::string q : {"&id=eq.none", "&id=in.(a,b)"}) {
    r = request("GET", base + q, {}, o);
    EXPECT_EQ(r.status, 406) << q;
    EXPECT_EQ(r.json()["code"], "PGRST116");
  }
  // A write asked for as one object that touches two rows changes nothing.
  o.prefer = "return=representation";
  // A PATCH of a and b asked for as one object is refused with 406. The follow-up read shows no
  // row took the text "both".
  r = request("PATCH", "/rest/v1/todos?user_id=eq." + user.id + "&id=in.(a,b)", R"({"text":"both"})", o);
  EXPECT_EQ(r.status, 406);
  EXPECT_EQ(get("todos?select=id&text=eq.both&user_id=eq." + user.id).json().size(), 0u);
}

TEST_F(RestRead, EmbedsTheRowAForeignKeyPointsTo) {
  // Creates a shared list for row b and a pending member invite owned by the user.
  const Reply list = post("shared_lists", {{"list_id", "b"}, {"owner_id", user.id}});
  ASSERT_EQ(list.status, 201) << list.body;
  const std::string listId = list.json()[0]["id"];
  ASSERT_EQ(post("shared_list_members", {{"shared_list_id", listId},
                                         {"owner_id", user.id},
                                         {"invited_email", "x@test.invalid"},
                                         {"status", "pending"},
                                         {"can_view_details", true},
                                         {"can_create", false},
                                         {"can_edit", false}})
                .status,
            201);
  // The status is moved to accepted directly in the database through adminSql, not through
  // /rest/v1.
  adminSql("update public.shared_list_members set status = 'accepted' where shared_list_id = $1", {listId});
  // The member row's foreign key points to one shared list, so the embed arrives as an object
  // holding only the selected columns.
  Reply r =
      get("shared_list_members?select=*,shared_lists(list_id,owner_id)&owner_id=eq." + user.id +
          "&or=" + enc("(member_id.eq." + user.id + ",invited_email.eq." + quoted("x@test.invalid") + ")") +
          "&status=eq.accepted&order=created_at.desc");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().size(), 1u);
  EXPECT_EQ(r.json()[0]["shared_lists"].dump(), R"({"list_id":"b","owner_id":")" + user.id + "\"}");
  // The other direction gives a list.
  r = get("shared_lists?select=id,shared_list_members(invited_email)&id=eq." + listId);
  EXPECT_EQ(r.json()[0]["shared_list_members"].dump(), R"([{"invited_email":"x@test.invalid"}])");
  EXPECT_EQ(get("todos?select=id,teams(id)").status, 400);
}

}  // namespace
}  // namespace tamlo::server::testing
