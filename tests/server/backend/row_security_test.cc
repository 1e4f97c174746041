// Row-level security with five people: the owner of the rows, and a team's
// admin, member and observer (the owner is a member too), plus an outsider.
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

class RowSecurity : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    if (IsSkipped()) return;
    owner = user;
    admin = createUser("Admin");
    member = createUser("Member");
    observer = createUser("Observer");
    outsider = createUser("Outsider");
    team = createTeam(admin, {{owner.id, "member"}, {member.id, "member"}, {observer.id, "observer"}});
    const nlohmann::json todos =
        nlohmann::json::array({todo("personal", {{"text", "mine"}}),
                               todo("teamtask", {{"text", "ours"}, {"owner_team_id", team}})});
    ASSERT_EQ(post("todos", todos, owner).status, 201);
    const nlohmann::json notes = nlohmann::json::array({
        note("n-personal", "personal", nullptr, false),
        note("n-team", "teamtask", team, false),
        note("n-private", "teamtask", team, true),
    });
    const Reply r = post("todo_notes", notes, owner);
    ASSERT_EQ(r.status, 201) << r.body;
  }

  nlohmann::json note(const std::string& id, const std::string& task, const nlohmann::json& teamId,
                      bool isPrivate, const std::string& writer = {}) const {
    return {{"id", id},          {"todo_id", task},         {"user_id", writer.empty() ? owner.id : writer},
            {"content", "text"}, {"owner_team_id", teamId}, {"is_private", isPrivate}};
  }

  TestUser owner, admin, member, observer, outsider;
  std::string team;
};

TEST_F(RowSecurity, WhoReadsWhichRows) {
  struct Case {
    const TestUser* who;
    std::set<std::string> todos;
    std::set<std::string> notes;
  };
  const std::vector<Case> cases = {
      {&owner, {"personal", "teamtask"}, {"n-personal", "n-team", "n-private"}},
      {&admin, {"teamtask"}, {"n-team"}},
      {&member, {"teamtask"}, {"n-team"}},
      {&observer, {"teamtask"}, {}},  // tasks and lists, not their notes
      {&outsider, {}, {}},
  };
  for (const auto& c : cases) {
    // No user filter: the rules alone decide (as for the id look-ups of the sync).
    EXPECT_EQ(idsOf(get("todos?select=id&id=in.(personal,teamtask)", *c.who)), c.todos) << c.who->id;
    EXPECT_EQ(idsOf(get("todo_notes?select=id&id=in.(n-personal,n-team,n-private)", *c.who)), c.notes)
        << c.who->id;
  }
}

TEST_F(RowSecurity, WhoWritesTeamRows) {
  const std::string teamtask = "todos?id=eq.teamtask&user_id=eq." + owner.id;
  struct Case {
    const TestUser* who;
    bool writes;
  };
  for (const auto& c :
       std::vector<Case>{{&admin, true}, {&member, true}, {&observer, false}, {&outsider, false}}) {
    const Reply r = patch(teamtask, {{"text", "by " + c.who->id}}, *c.who);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().size(), c.writes ? 1u : 0u) << c.who->id;
  }
  EXPECT_EQ(get("todos?select=text&id=eq.teamtask").json()[0]["text"], "by " + member.id);
  // Nobody but the owner touches the personal row.
  for (const TestUser* who : {&admin, &member, &outsider}) {
    EXPECT_TRUE(patch("todos?id=eq.personal", {{"text", "x"}}, *who).json().empty());
  }
  // An upsert over a row the caller may not write is refused, not merged.
  const Reply r =
      post("todos?on_conflict=user_id,id",
           nlohmann::json::array({todo("teamtask", {{"owner_team_id", team}, {"text", "observer"}})}),
           observer, "resolution=merge-duplicates,return=minimal");
  EXPECT_EQ(r.status, 403) << r.body;
}

TEST_F(RowSecurity, ForgedUserIdsAreRefused) {
  struct Case {
    std::string name;
    const TestUser* who;
    nlohmann::json row;
    int status;
  };
  auto row = [](const std::string& id, const std::string& userId, const nlohmann::json& teamId) {
    return nlohmann::json{{"id", id}, {"user_id", userId}, {"parent_id", "root"}, {"owner_team_id", teamId}};
  };
  const std::vector<Case> cases = {
      {"personal row in another's tree", &member, row(randomId(), owner.id, nullptr), 403},
      {"team row for a stranger", &member, row(randomId(), outsider.id, team), 403},
      {"team row for a team mate", &member, row(randomId(), owner.id, team), 201},
      {"team row by an observer", &observer, row(randomId(), observer.id, team), 403},
      {"row of a team one is not in", &outsider, row(randomId(), outsider.id, team), 403},
      {"own personal row", &outsider, row(randomId(), outsider.id, nullptr), 201},
  };
  for (const auto& c : cases) {
    const Reply r = post("todos", c.row, *c.who, "return=minimal");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  // Notes are written only by their writer, and in a team only by members and admins.
  EXPECT_EQ(post("todo_notes", note(randomId(), "teamtask", team, false, member.id), member).status, 201);
  EXPECT_EQ(post("todo_notes", note(randomId(), "teamtask", team, false, observer.id), observer).status, 403);
  EXPECT_EQ(post("todo_notes", note(randomId(), "teamtask", team, false, owner.id), member).status, 403);
  EXPECT_TRUE(patch("todo_notes?id=eq.n-team", {{"content", "x"}}, admin).json().empty());
  // Trash rows are private to their user.
  EXPECT_EQ(post("todo_trash", {{"id", "t"}, {"user_id", owner.id}}, member).status, 403);
}

TEST_F(RowSecurity, ProfilesOfTeamMatesOnly) {
  const std::string ids = "profiles?select=id&id=in.(" + owner.id + "," + admin.id + "," + outsider.id + ")";
  EXPECT_EQ(idsOf(get(ids, owner)), (std::set<std::string>{owner.id, admin.id}));
  EXPECT_EQ(idsOf(get(ids, outsider)), (std::set<std::string>{outsider.id}));
  EXPECT_TRUE(patch("profiles?id=eq." + admin.id, {{"display_name", "hijacked"}}, owner).json().empty());
  EXPECT_EQ(patch("profiles?id=eq." + owner.id, {{"display_name", "Me"}}, owner).json().size(), 1u);
  // The team's member profiles come through the procedure, for members only.
  const std::string call = "rpc/get_team_member_profiles";
  Reply r = post(call, {{"p_team", team}}, member);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().size(), 4u);
  r = post(call, {{"p_team", team}}, outsider);
  EXPECT_EQ(r.body, "[]");
}

TEST_F(RowSecurity, MembershipChangesStayWithinRights) {
  const std::string mine = "team_members?team_id=eq." + team + "&user_id=eq.";
  // An observer cannot promote themself; they may leave.
  EXPECT_EQ(patch(mine + observer.id, {{"role", "admin"}}, observer).status, 403);
  Reply r = patch(mine + observer.id, {{"status", "left"}}, observer);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().size(), 1u);
  // The last admin cannot leave.
  r = patch(mine + admin.id, {{"status", "left"}}, admin);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["code"], "23514");
}

TEST_F(RowSecurity, InviteesAnswerTheirOwnInvitations) {
  const TestUser invitee = createUser();
  const TestUser later = createUser();
  RequestOptions o = as(admin, "return=representation");
  o.accept = "application/vnd.pgrst.object+json";
  auto invite = [&](const TestUser& who) {
    const nlohmann::json body = {{"team_id", team},
                                 {"invited_email", "  " + who.email + " "},
                                 {"role", "member"},
                                 {"status", "pending"}};
    const Reply r = request("POST", "/rest/v1/team_members", body.dump(), o);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  };
  // The answer names nobody, account or not; the row is visible to the invitee.
  const auto row = invite(invitee);
  EXPECT_TRUE(row["user_id"].is_null());
  EXPECT_EQ(row["invited_email"], invitee.email);
  EXPECT_EQ(idsOf(get("team_members?select=id&status=eq.pending", invitee)),
            std::set<std::string>{row["id"].get<std::string>()});
  // Nobody else answers for them; the invitee's answer makes them a member.
  EXPECT_TRUE(patch("team_members?id=eq." + row["id"].get<std::string>(), {{"status", "accepted"}}, outsider)
                  .json()
                  .empty());
  EXPECT_TRUE(get("todos?select=id&id=eq.teamtask", invitee).json().empty());
  ASSERT_EQ(patch("team_members?id=eq." + row["id"].get<std::string>(), {{"status", "accepted"}}, invitee)
                .json()
                .size(),
            1u);
  EXPECT_EQ(get("todos?select=id&id=eq.teamtask", invitee).json().size(), 1u);

  // Invited by address before the row names them: accepting claims it, but
  // only once the address is confirmed.
  adminSql("update auth.users set email_confirmed_at = null where id = $1", {later.id});
  const auto pending = invite(later);
  EXPECT_TRUE(pending["user_id"].is_null());
  const std::string path = "team_members?id=eq." + pending["id"].get<std::string>();
  EXPECT_TRUE(patch(path, {{"status", "accepted"}}, later).json().empty());
  adminSql("update auth.users set email_confirmed_at = now() where id = $1", {later.id});
  const Reply r = patch(path, {{"status", "accepted"}}, later);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()[0]["user_id"], later.id);
}

// Template ids are per user: an id another user's row holds answers like a
// fresh one, for a plain insert and for the sync's upsert by id alike.
TEST(TemplateIds, AnotherUsersIdAnswersLikeAFreshOne) {
  REQUIRE_BACKEND();
  const TestUser victim = createUser();
  const TestUser prober = createUser();
  const auto write = [](const TestUser& who, const std::string& table, const std::string& id,
                        const std::string& prefer, const std::string& query) {
    RequestOptions o;
    o.token = who.token;
    o.prefer = prefer;
    const nlohmann::json row = {{"id", id}, {"user_id", who.id}, {"parent_id", "root"}};
    return request("POST", "/rest/v1/" + table + query, nlohmann::json::array({row}).dump(), o);
  };
  for (const std::string table : {"templates", "template_trash"}) {
    const std::string taken = randomId("tpl");
    ASSERT_EQ(write(victim, table, taken, "return=minimal", "").status, 201) << table;
    for (const auto& [prefer, query] : std::vector<std::pair<std::string, std::string>>{
             {"return=minimal", ""}, {"resolution=merge-duplicates,return=minimal", "?on_conflict=id"}}) {
      const Reply foreign = write(prober, table, taken, prefer, query);
      const Reply fresh = write(prober, table, randomId("tpl"), prefer, query);
      EXPECT_EQ(foreign.status, fresh.status) << table << " " << prefer << ": " << foreign.body;
      EXPECT_EQ(fresh.status, 201) << table << " " << prefer << ": " << fresh.body;
    }
    EXPECT_EQ(adminSql("select user_id from public." + table + " where id = $1 order by user_id = $2 desc",
                       {taken, victim.id})[0][0],
              victim.id)
        << table << ": the victim's row stays";
  }
}

}  // namespace
}  // namespace tamlo::server::testing
