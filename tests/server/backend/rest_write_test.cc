// Writes through /rest/v1: inserts, both upsert resolutions, whole-row
// upserts, the stale-write guard, change stamps, patch and delete, procedures.
#include <cstdio>
#include <ctime>

#include "jwt.h"
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using RestWrite = RestTest;

// The merge resolution overwrites the existing row on a key conflict and answers with the written
// rows.
const char* kMerge = "resolution=merge-duplicates,return=representation";

TEST_F(RestWrite, InsertAnswersWithRowsOrNothing) {
  // An array insert returns both rows. return=minimal answers 201 with an empty body, and
  // inserting c a second time answers 409 with 23505.
  Reply r = post("todos", nlohmann::json::array({todo("a"), todo("b")}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(idsOf(r), (std::set<std::string>{"a", "b"}));
  r = post("todos", todo("c"), "return=minimal");
  EXPECT_EQ(r.status, 201);
  EXPECT_TRUE(r.body.empty());
  r = post("todos", todo("c"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["code"], "23505");
  // Defaults fill what a row leaves out; server ids are made for tables that have them.
  r = post(
      "time_entries?select=id,paused_seconds,is_deleted",
      {{"user_id", user.id}, {"task_id", "a"}, {"task_name", "A"}, {"started_at", "2026-01-02T03:04:05Z"}});
  ASSERT_EQ(r.status, 201) << r.body;
  // 36 characters is the length of a hyphenated UUID in text form.
  EXPECT_EQ(r.json()[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(r.json()[0]["paused_seconds"], 0);
  EXPECT_EQ(r.json()[0]["is_deleted"], false);
}

TEST_F(RestWrite, TimeEntriesTakeTheTeamOfTheirTask) {
  const TestUser mate = createUser();
  // The user owns a team with mate as a member; the task "teamtask" belongs to that team and "own"
  // to no team.
  const std::string team = createTeam(user, {{mate.id, "member"}});
  ASSERT_EQ(
      post("todos", nlohmann::json::array({todo("teamtask", {{"owner_team_id", team}}), todo("own")})).status,
      201);
  struct Case {
    const TestUser* who;
    std::string task;
    nlohmann::json expected;
  };
  // The user on the team task gets the team, the user on the own task gets null, and mate on the
  // user's team task also gets the team. The forged owner_team_id is never kept.
  for (const auto& c :
       std::vector<Case>{{&user, "teamtask", team}, {&user, "own", nullptr}, {&mate, "teamtask", team}}) {
    // Whatever the client claims, the server fills the owning team.
    const Reply r = post("time_entries?select=owner_team_id",
                         {{"user_id", c.who->id},
                          {"task_id", c.task},
                          {"task_name", "T"},
                          {"started_at", "2026-01-02T03:04:05Z"},
                          {"owner_team_id", "forged"}},
                         *c.who);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()[0]["owner_team_id"], c.expected) << c.task;
  }
}

TEST_F(RestWrite, UpsertMergesOrIgnoresDuplicates) {
  ASSERT_EQ(post("todos", todo("a", {{"text", "first"}})).status, 201);
  // on_conflict names the (user_id, id) key; with kMerge, row a is overwritten and its new text
  // comes back.
  Reply r = post("todos?on_conflict=user_id,id&select=id,text",
                 nlohmann::json::array({todo("a", {{"text", "second"}})}), kMerge);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()[0]["text"], "second");

  ASSERT_EQ(post("email_blocklist", {{"user_id", user.id}, {"address", "spam@x.org"}}).status, 201);
  // ignore-duplicates answers 201 for an existing address, and the later count shows no second row
  // was added.
  r = post("email_blocklist?on_conflict=user_id,address", {{"user_id", user.id}, {"address", "spam@x.org"}},
           "resolution=ignore-duplicates,return=minimal");
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(get("email_blocklist?select=address&user_id=eq." + user.id).json().size(), 1u);
}

TEST_F(RestWrite, UpsertWritesEachRowWhole) {
  // Row a starts with details, sort_order 7 and due_at 5.
  ASSERT_EQ(post("todos", todo("a", {{"details", "keep?"}, {"sort_order", 7}, {"due_at", 5}})).status, 201);
  // The first row carries details; the second does not, so its details are
  // NULL whatever the other rows of the chunk hold, and the stored row loses them.
  const nlohmann::json chunk = nlohmann::json::array(
      {todo("b", {{"details", "only b"}, {"global_order", {"x", 1}}}), todo("a", {{"text", "a2"}})});
  // Row a is written whole: details and due_at become null, sort_order falls back to its default 0
  // instead of keeping 7, and global_order becomes null. Row b keeps what it sent.
  const Reply r =
      post("todos?on_conflict=user_id,id&select=id,details,sort_order,due_at,is_deleted,global_order", chunk,
           kMerge);
  ASSERT_EQ(r.status, 201) << r.body;
  for (const auto& row : r.json()) {
    if (row["id"] == "a") {
      EXPECT_TRUE(row["details"].is_null());
      EXPECT_TRUE(row["due_at"].is_null());
      EXPECT_EQ(row["sort_order"], 0);  // the column default
      EXPECT_TRUE(row["global_order"].is_null());
    } else {
      EXPECT_EQ(row["details"], "only b");
      EXPECT_EQ(row["global_order"].dump(), R"(["x",1])");
    }
    EXPECT_EQ(row["is_deleted"], false);
  }
}

TEST_F(RestWrite, StaleUpsertLeavesTheStoredRow) {
  Reply r = post("todos?select=id,updated_at", todo("a", {{"text", "v1"}}));
  ASSERT_EQ(r.status, 201);
  const std::string stored = r.json()[0]["updated_at"];  // e.g. 2026-...T..:..:..123456+00:00
  // The first 23 characters are the date and time to the millisecond; adding Z gives the stored
  // stamp in millisecond form.
  const std::string storedMs = stored.substr(0, 23) + "Z";

  struct Case {
    std::string name;
    std::optional<std::string> sent;
    bool written;
  };
  // A stamp older than the stored one is skipped and 0 rows come back. A stamp in the same
  // millisecond is not older, so it is written, and a row with no stamp is always written.
  const std::vector<Case> cases = {
      {"older", std::string("2000-01-01T00:00:00.000Z"), false},
      {"same millisecond", storedMs, true},
      {"no stamp", std::nullopt, true},
  };
  // last holds the newest stored stamp. Each written case must raise it, and a skipped case must
  // leave it as it is.
  std::string last = stored;
  for (const auto& c : cases) {
    nlohmann::json row = todo("a", {{"text", c.name}});
    if (c.sent) row["updated_at"] = *c.sent;
    r = post("todos?on_conflict=user_id,id&select=id,text,updated_at", nlohmann::json::array({row}), kMerge);
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
    EXPECT_EQ(r.json().size(), c.written ? 1u : 0u) << c.name;
    const auto now = get("todos?select=text,updated_at&id=eq.a&user_id=eq." + user.id).json()[0];
    if (c.written) {
      EXPECT_EQ(now["text"], c.name);
      // Comparing as strings works because every stamp has the same fixed-width UTC form.
      EXPECT_GT(now["updated_at"].get<std::string>(), last) << "the server stamps every write";
      last = now["updated_at"];
    } else {
      EXPECT_EQ(now["text"], "v1") << c.name;
      EXPECT_EQ(now["updated_at"], last);
    }
  }
  // The same guard holds for a PATCH carrying an old stamp.
  r = patch("todos?id=eq.a&user_id=eq." + user.id, {{"text", "late"}, {"updated_at", "2000-01-01T00:00:00Z"}},
            user);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.json().empty());
}

TEST_F(RestWrite, StampsIgnoreTheClientAndRiseInCommitOrder) {
  std::string previous;
  for (int i = 0; i < 5; ++i) {
    // Each upsert sends a stamp in 2999. The stored stamp must stay below "2999" and rise strictly
    // across the five writes; the first comparison is against the empty string.
    const Reply r =
        post("todos?on_conflict=user_id,id&select=updated_at",
             nlohmann::json::array({todo("x", {{"updated_at", "2999-01-01T00:00:00Z"}})}), kMerge);
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string stamp = r.json()[0]["updated_at"];
    EXPECT_LT(stamp, "2999") << "client stamps are not stored";
    EXPECT_GT(stamp, previous);
    previous = stamp;
  }
}

TEST_F(RestWrite, PatchAndDeleteFollowTheirFilters) {
  ASSERT_EQ(post("todos", nlohmann::json::array({todo("a"), todo("b"), todo("c")})).status, 201);
  // With return=representation the PATCH returns exactly the rows its filter matched.
  Reply r = patch("todos?user_id=eq." + user.id + "&id=in.(a,b)", {{"is_done", true}}, user);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(idsOf(r), (std::set<std::string>{"a", "b"}));
  // Without a Prefer header, PATCH and DELETE answer 204 with no body.
  r = request("PATCH", "/rest/v1/todos?id=eq.c&user_id=eq." + user.id, R"({"text":"t"})", as(user));
  EXPECT_EQ(r.status, 204);
  r = request("DELETE", "/rest/v1/todos?id=eq.a&user_id=eq." + user.id, {}, as(user));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(idsOf(get("todos?select=id&user_id=eq." + user.id)), (std::set<std::string>{"b", "c"}));
  // Own settings are writable, the server-kept columns are not.
  r = patch("profiles?id=eq." + user.id,
            {{"settings_theme_mode", "dark"}, {"settings_root_color_top", -16777216}}, user);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()[0]["settings_root_color_top"], -16777216);
  EXPECT_EQ(patch("profiles?id=eq." + user.id, {{"email", "evil@x.org"}}, user).status, 403);
  EXPECT_EQ(patch("profiles?id=eq." + user.id, {{"mfa_enabled", true}}, user).status, 403);
}

TEST_F(RestWrite, ProceduresTakeNamedArguments) {
  // Builds a tree L → n1 → n2 and a deleted child "gone" under L.
  ASSERT_EQ(post("todos", nlohmann::json::array({todo("L", {{"text", "List"}, {"is_list", true}}),
                                                 todo("n1", {{"parent_id", "L"}, {"details", "secret"}}),
                                                 todo("n2", {{"parent_id", "n1"}}),
                                                 todo("gone", {{"parent_id", "L"}, {"is_deleted", true}})}))
                .status,
            201);
  // The random middle keeps the link token unique per run.
  const std::string token = "Tok" + randomId("x").substr(2) + "abcdefgh";
  ASSERT_EQ(post("shared_lists",
                 {{"list_id", "L"}, {"owner_id", user.id}, {"link_token", token}, {"link_enabled", true}})
                .status,
            201);
  // Anonymous callers reach a procedure granted to them.
  Reply r =
      request("POST", "/rest/v1/rpc/get_shared_list_by_token", nlohmann::json({{"p_token", token}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> order;
  for (const auto& row : r.json()) order.push_back(row["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"L", "n1", "n2"}));
  EXPECT_TRUE(r.json()[1]["details"].is_null()) << "details only with link_with_details";
  // An unknown token answers exactly "[]", not an error.
  r = request("POST", "/rest/v1/rpc/get_shared_list_by_token", R"({"p_token":"Tok-unknown-0000000000"})");
  EXPECT_EQ(r.body, "[]");

  EXPECT_EQ(request("POST", "/rest/v1/rpc/no_such_function", "{}").status, 404);
  // An unknown function and a known function with a wrong argument name both answer 404.
  EXPECT_EQ(request("POST", "/rest/v1/rpc/get_shared_list_by_token", R"({"p_other":1})").status, 404);
  // Not granted to anon.
  r = request("POST", "/rest/v1/rpc/get_team_member_profiles", R"({"p_team":"x"})");
  // This procedure is not granted to anonymous callers, so the call answers 401.
  EXPECT_EQ(r.status, 401) << r.body;
}

TEST_F(RestWrite, BadInputGetsAClearError) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string code;
  };
  // A 40 KiB value must answer 414. Two thousand unclosed brackets must be answered as a JSON
  // error (400 with PGRST102).
  const std::string big(40 * 1024, 'x');
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "[";
  const std::vector<Case> cases = {
      {"GET", "/rest/v1/no_such_table", "", 404, "PGRST205"},
      {"GET", "/rest/v1/todos?select=nope", "", 400, "42703"},
      {"GET", "/rest/v1/todos?nope=eq.1", "", 400, "42703"},
      {"GET", "/rest/v1/todos?id=eq", "", 400, "PGRST100"},
      {"GET", "/rest/v1/todos?sort_order=eq.NaNx", "", 400, "22P02"},
      {"GET", "/rest/v1/todos?id=eq." + big, "", 414, "PGRST414"},
      {"POST", "/rest/v1/todos", "{not json", 400, "PGRST102"},
      {"POST", "/rest/v1/todos", "[1,2]", 400, "PGRST102"},
      {"POST", "/rest/v1/todos", deep, 400, "PGRST102"},
      {"POST", "/rest/v1/todos", R"({"id":"a","parent_id":"root","user_id":"U","bogus":1})", 400, "PGRST204"},
      {"POST", "/rest/v1/todos", R"({"id":"a","parent_id":"root","user_id":"U","sort_order":"many"})", 400,
       "22P02"},
      {"POST", "/rest/v1/todos", R"({"id":"a","user_id":"U"})", 400, "23502"},
      {"PATCH", "/rest/v1/todos?id=eq.a", "[]", 400, "PGRST102"},
      {"PUT", "/rest/v1/todos", "{}", 405, "PGRST117"},
  };
  // Each case is copied, so its "U" placeholder can be replaced with the user's id; only the first
  // "U" is replaced.
  for (auto c : cases) {
    const auto at = c.body.find("\"U\"");
    if (at != std::string::npos) c.body.replace(at, 3, "\"" + user.id + "\"");
    const Reply r = request(c.method, c.path, c.body, as(user));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path.substr(0, 60) << ": " << r.body.substr(0, 200);
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    // Every error body must be an object with code, message, details and hint.
    ASSERT_TRUE(j.is_object()) << r.body.substr(0, 200);
    EXPECT_EQ(j.value("code", ""), c.code) << c.path.substr(0, 60);
    EXPECT_TRUE(j.contains("message") && j.contains("details") && j.contains("hint"));
  }
}

TEST_F(RestWrite, KeysAndTokensAreChecked) {
  const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
  auto withToken = [&](const std::string& token, const std::string& apikey = {}) {
    RequestOptions o;
    o.token = token;
    o.apikey = apikey;
    return request("GET", "/rest/v1/todos?select=id", {}, o);
  };
  EXPECT_EQ(withToken(user.token).status, 200);
  // A valid token with a wrong apikey is still refused with 401.
  EXPECT_EQ(withToken(user.token, "wrong-key").status, 401);
  const std::string expired =
      signJwt({{"sub", user.id}, {"role", "authenticated"}, {"exp", now - 10}}, jwtSecret());
  Reply r = withToken(expired);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["code"], "PGRST303");
  // A token signed with another key and a token claiming the postgres role are both refused with
  // 401.
  const std::string forged = signJwt({{"sub", user.id}, {"role", "authenticated"}}, std::string(40, 'f'));
  EXPECT_EQ(withToken(forged).status, 401);
  const std::string superuser = signJwt({{"sub", user.id}, {"role", "postgres"}}, jwtSecret());
  EXPECT_EQ(withToken(superuser).status, 401);
  // Malformed headers must answer 401; the request after the loop shows the server still answers.
  for (const char* head : {R"({"alg":1})", R"([])", "not json"}) {
    const std::string odd = base64UrlEncode(head) + "." + base64UrlEncode(R"({"role":"anon"})") + ".c2ln";
    EXPECT_EQ(withToken(odd).status, 401) << head;
  }
  EXPECT_EQ(withToken(user.token).status, 200) << "the server is still there";
  // The anonymous role reads nothing it was not granted.
  r = request("GET", "/rest/v1/todos?select=id");
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_EQ(request("GET", "/rest/v1/partner_banners?select=id&or=" +
                               enc("(platforms.cs.{linux},platforms.cs.{all})"))
                .status,
            200);
  // Logs never carry keys or tokens.
  if (const char* log = std::getenv("TAMLO_BACKEND_LOG")) {
    std::FILE* f = std::fopen(log, "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(text.find(user.token), std::string::npos);
    EXPECT_EQ(text.find(anonKey()), std::string::npos);
    EXPECT_EQ(text.find(jwtSecret()), std::string::npos);
  }
}

}  // namespace
}  // namespace tamlo::server::testing
