// The account's trust boundaries against the running stand-in: every server
// function asks for the second factor and a live account, account deletion
// for a live session; an attachment row names only its writer's files;
// deletion hands team content to the team; exports are limited and expire.
#include <set>

#include "jwt.h"
#include "server/backend/rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::json;

// Takes the part between the first two dots, base64url-decodes and parses it, and merges changes
// over it. update overwrites matching keys and adds new ones. The claims are then signed afresh
// with the server's secret, so the forged token verifies. The old header and signature are
// discarded, and .value() throws if decoding fails.
std::string withClaims(const std::string& token, const json& changes) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.find('.', dot1 + 1);
  json claims = json::parse(base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)).value());
  claims.update(changes);
  return signJwt(claims, jwtSecret());
}

// return=representation makes REST writes echo the written rows.
RequestOptions bearer(const std::string& token) {
  RequestOptions o;
  o.token = token;
  o.prefer = "return=representation";
  return o;
}

// Server functions live under /functions/v1/. The body defaults to empty.
Reply call(const std::string& name, const std::string& token, const std::string& body = {}) {
  return request("POST", "/functions/v1/" + name, body, bearer(token));
}

// Writes into the attachments bucket at the given path. The first path segment is the folder that
// the storage rules check against the caller.
Reply upload(const std::string& token, const std::string& name, const std::string& bytes = "bytes") {
  RequestOptions o = bearer(token);
  o.extra["Content-Type"] = "text/plain";
  return request("POST", "/storage/v1/object/attachments/" + name, bytes, o);
}

std::size_t rows(const std::string& sql, const std::vector<std::string>& params) {
  return adminSql(sql, params).size();
}

// Every function the stand-in registers for signed-in callers.
const char* const kFunctions[] = {"test-echo", "send-team-invitation", "send-invitation-email", "team-purge",
                                  "mail-send", "export-user-data",     "delete-account"};

class AccountTrust : public RestTest {
 protected:
  // Inserts a verified factor row directly with admin SQL, skipping enrolment. The secret column
  // just holds a literal.
  void verifiedFactor(const TestUser& who) {
    adminSql(
        "insert into auth.mfa_factors (id, user_id, status, secret) values ($1, $2, 'verified', 'sealed')",
        {randomId("factor"), who.id});
  }
  // Counts objects in the exports bucket whose name, before the first '/', equals the user's id.
  std::size_t exports(const TestUser& who) const {
    return rows("select 1 from storage.objects where bucket_id = 'exports' and split_part(name, '/', 1) = $1",
                {who.id});
  }
};

TEST_F(AccountTrust, APasswordOnlyTokenReachesNoFunctionOnceAFactorIsVerified) {
  // Both tokens keep every claim of the user's token except aal. Before a factor exists, aal1 is
  // accepted. Once one is verified, every function must refuse aal1 with 403, insufficient_aal and
  // a non-empty message.
  const std::string aal1 = withClaims(user.token, {{"aal", "aal1"}});
  const std::string aal2 = withClaims(user.token, {{"aal", "aal2"}});
  EXPECT_EQ(call("test-echo", aal1).status, 200) << "no factor: the password is enough";
  verifiedFactor(user);
  for (const char* name : kFunctions) {
    const Reply r = call(name, aal1, R"({"memberId":"x","team_id":"x","task_id":"x"})");
    EXPECT_EQ(r.status, 403) << name << ": " << r.body;
    EXPECT_EQ(r.json().value("error_code", ""), "insufficient_aal") << name;
    EXPECT_FALSE(r.json().value("error", "").empty()) << name;
  }
  // No archive appeared and the account still exists, so neither export-user-data nor
  // delete-account acted on the aal1 calls.
  EXPECT_EQ(exports(user), 0u);
  EXPECT_EQ(rows("select 1 from auth.users where id = $1", {user.id}), 1u);
  // The same account with aal2 passes, which shows the refusals above came from the level alone.
  EXPECT_EQ(call("test-echo", aal2).status, 200);
  EXPECT_EQ(call("export-user-data", aal2).status, 200);
}

// A token outlives its account by up to an hour; it writes nothing anywhere.
TEST_F(AccountTrust, ADeletedAccountsTokenWritesNothing) {
  const TestUser gone = createUser();
  // The account is deleted first. Its token still carries a valid signature for the calls that
  // follow.
  ASSERT_EQ(call("delete-account", gone.token).status, 200);
  const Reply task =
      request("POST", "/rest/v1/todos",
              json{{"user_id", gone.id}, {"id", "late"}, {"parent_id", "root"}}.dump(), bearer(gone.token));
  EXPECT_EQ(task.status / 100, 4) << task.body;
  EXPECT_EQ(upload(gone.token, gone.id + "/late/file.txt").status / 100, 4);
  EXPECT_EQ(
      request("POST", "/rest/v1/rpc/create_api_key", R"({"p_name":"late"})", bearer(gone.token)).status / 100,
      4);
  // Each function answers 401 with user_not_found, so they check that the account still exists,
  // not only that the token verifies.
  for (const char* name : {"export-user-data", "mail-send", "test-echo"}) {
    const Reply r = call(name, gone.token);
    EXPECT_EQ(r.status, 401) << name;
    EXPECT_EQ(r.json().value("error_code", ""), "user_not_found") << name;
  }
  // Nothing was written under the gone id: no task, no stored object, no archive.
  EXPECT_EQ(rows("select 1 from public.todos where user_id = $1", {gone.id}), 0u);
  EXPECT_EQ(rows("select 1 from storage.objects where split_part(name, '/', 1) = $1", {gone.id}), 0u);
  EXPECT_EQ(exports(gone), 0u);
}

TEST_F(AccountTrust, DeletingTheAccountNeedsALiveSession) {
  // A global logout ends every session of the user. The token's signature stays valid, but its
  // session no longer exists.
  ASSERT_EQ(request("POST", "/auth/v1/logout?scope=global", {}, bearer(user.token)).status, 204);
  const Reply r = call("delete-account", user.token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json().value("error_code", ""), "session_not_found");
  // The refused call left the account in place.
  EXPECT_EQ(rows("select 1 from auth.users where id = $1", {user.id}), 1u);

  const TestUser live = createUser();
  // A token naming no session at all is no better.
  EXPECT_EQ(call("delete-account", withClaims(live.token, {{"session_id", nullptr}})).status, 401);
  EXPECT_EQ(call("delete-account", live.token).status, 200);
}

// Who may name which file in an attachment row: the own folder; a team
// task's file for the team's writers; nobody else's.
TEST_F(AccountTrust, AnAttachmentRowNamesOnlyFilesItsWriterMayName) {
  const TestUser mate = createUser();
  const TestUser observer = createUser();
  const TestUser stranger = createUser();
  // user creates the team, with mate as a member and observer as an observer. The team task and
  // the personal task both belong to user.
  const std::string team = createTeam(user, {{mate.id, "member"}, {observer.id, "observer"}});
  ASSERT_EQ(post("todos", {todo("teamtask", {{"owner_team_id", team}}), todo("mine")}).status, 201);
  struct Case {
    const char* what;
    const TestUser* who;
    std::string task, path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"own folder", &user, "mine", user.id + "/mine/a.txt", true},
      {"a team mate's file of the team task", &mate, "teamtask", user.id + "/teamtask/a.txt", true},
      {"the team's folder", &mate, "teamtask", "teams/" + team + "/avatar/a.png", false},
      {"an observer names the team task's file", &observer, "teamtask", user.id + "/teamtask/a.txt", false},
      {"a personal task's file", &mate, "teamtask", user.id + "/mine/a.txt", false},
      {"a stranger's file", &stranger, "mine", user.id + "/mine/a.txt", false},
      {"dot segments", &stranger, "x", stranger.id + "/../" + user.id + "/mine/a.txt", false},
      {"an empty folder", &stranger, "x", "/" + user.id + "/mine/a.txt", false},
  };
  for (const Case& c : cases) {
    const json row = {
        {"user_id", c.who->id}, {"task_id", c.task}, {"storage_path", c.path}, {"file_name", "a"}};
    const Reply r = post("task_attachments", row, *c.who);
    // Only a 201 counts as allowed. Any other status, error or not, counts as refused.
    EXPECT_EQ(r.status == 201, c.allowed) << c.what << ": " << r.status << " " << r.body;
  }
}

// A row planted past the rules still lends out nothing: export and deletion
// take files only from the account's own folder.
TEST_F(AccountTrust, ExportAndDeletionTouchOnlyTheOwnFolder) {
  const TestUser victim = createUser();
  ASSERT_EQ(upload(victim.token, victim.id + "/t/secret.txt", "victim's").status, 200);
  ASSERT_EQ(post("todos", todo("t")).status, 201);
  // The row is planted with admin SQL, past the row rules, and points user's task at the victim's
  // file.
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
      " values ($1, 't', $2, 'secret.txt')",
      {user.id, victim.id + "/t/secret.txt"});
  const Reply exported = call("export-user-data", user.token);
  ASSERT_EQ(exported.status, 200) << exported.body;
  // The archive URL is absolute, so the backend base is cut off to form a request path.
  const Reply zip = request("GET", exported.json()["url"].get<std::string>().substr(backendUrl().size()));
  ASSERT_EQ(zip.status, 200);
  // Neither the victim's bytes nor an archive entry for the planted path may appear.
  EXPECT_EQ(zip.body.find("victim's"), std::string::npos);
  EXPECT_EQ(zip.body.find("attachments/t/secret.txt"), std::string::npos);
  ASSERT_EQ(call("delete-account", user.token).status, 200);
  // Deleting user's account leaves the victim's object in place and readable by the victim.
  EXPECT_EQ(request("GET", "/storage/v1/object/attachments/" + victim.id + "/t/secret.txt", {},
                    bearer(victim.token))
                .body,
            "victim's");
}

// The team's only admin deletes the account: the longest-standing member
// takes the team over with the team's tasks, notes, templates and files;
// the personal rows go; a team with nobody else goes whole.
TEST_F(AccountTrust, DeletingTheAccountHandsTeamContentToTheTeam) {
  const TestUser elder = createUser();
  const TestUser younger = createUser();
  const TestUser watcher = createUser();
  const std::string team =
      createTeam(user, {{younger.id, "member"}, {elder.id, "member"}, {watcher.id, "observer"}});
  // The longest-standing writer takes over, not an observer who came earlier.
  for (const auto& [who, age] : {std::pair{&elder, "2 days"}, std::pair{&watcher, "3 days"}})
    adminSql("update internal.team_members set created_at = now() - $2::interval where user_id = $1",
             {who->id, age});
  const TestUser alone = createUser();
  ASSERT_EQ(post("todos", {todo("tt", {{"owner_team_id", team}}), todo("mine")}).status, 201);
  ASSERT_EQ(post("todo_notes",
                 {{{"user_id", user.id}, {"id", "n-team"}, {"todo_id", "tt"}, {"owner_team_id", team}},
                  {{"user_id", user.id},
                   {"id", "n-private"},
                   {"todo_id", "tt"},
                   {"owner_team_id", team},
                   {"is_private", true}}})
                .status,
            201);
  ASSERT_EQ(post("templates", {{{"user_id", user.id}, {"id", "tpl"}, {"owner_team_id", team}}}).status, 201);
  ASSERT_EQ(upload(user.token, user.id + "/tt/plan.txt", "team plan").status, 200);
  ASSERT_EQ(upload(user.token, user.id + "/mine/own.txt", "own").status, 200);
  ASSERT_EQ(post("task_attachments", {{{"user_id", user.id},
                                       {"task_id", "tt"},
                                       {"storage_path", user.id + "/tt/plan.txt"},
                                       {"file_name", "plan.txt"}}})
                .status,
            201);
  // alone is admin of solo. user is added as an accepted member by direct insert. own has user as
  // its only member.
  const std::string solo = createTeam(alone, {});  // the user is only a member there
  adminSql(
      "insert into internal.team_members (team_id, invited_email, role, status, user_id)"
      " values ($1, '', 'member', 'accepted', $2)",
      {solo, user.id});
  const std::string own = createTeam(user, {});

  const Reply r = call("delete-account", user.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(*adminSql("select role from internal.team_members where team_id = $1 and user_id = $2",
                      {team, elder.id})[0][0],
            "admin");
  // Looks only among rows held by user or elder. It returns the holder's id, or "gone" when
  // neither holds the row.
  const auto heldBy = [&](const std::string& table, const std::string& id) {
    const auto found =
        adminSql("select user_id::text from public." + table + " where id = $1 and user_id in ($2, $3)",
                 {id, user.id, elder.id});
    return found.empty() ? std::string("gone") : *found[0][0];
  };
  // The team task, the shared note, the template and the attachment row move to elder. The
  // personal task and the private note go.
  EXPECT_EQ(heldBy("todos", "tt"), elder.id);
  EXPECT_EQ(heldBy("todos", "mine"), "gone");
  EXPECT_EQ(heldBy("todo_notes", "n-team"), elder.id);
  EXPECT_EQ(heldBy("todo_notes", "n-private"), "gone");
  EXPECT_EQ(heldBy("templates", "tpl"), elder.id);
  EXPECT_EQ(rows("select 1 from public.task_attachments where task_id = 'tt' and user_id = $1", {elder.id}),
            1u);
  // The team keeps reading the file; the personal one is gone.
  EXPECT_EQ(
      request("GET", "/storage/v1/object/attachments/" + user.id + "/tt/plan.txt", {}, bearer(younger.token))
          .body,
      "team plan");
  EXPECT_EQ(rows("select 1 from storage.objects where name = $1", {user.id + "/mine/own.txt"}), 0u);
  // The team user alone was in is deleted whole. The team user had only joined stays.
  EXPECT_EQ(rows("select 1 from public.teams where id = $1", {own}), 0u) << "nobody else was in it";
  EXPECT_EQ(rows("select 1 from public.teams where id = $1", {solo}), 1u) << "its admin stays";
}

TEST_F(AccountTrust, ExportsAreLimitedAndReplaceTheOlderArchive) {
  std::set<std::string> urls;
  int made = 0;
  // Up to 10 exports. The first non-200 must be 429 with a message, and it ends the loop. Each
  // success must leave exactly one archive.
  for (; made < 10; ++made) {
    const Reply r = call("export-user-data", user.token);
    if (r.status != 200) {
      EXPECT_EQ(r.status, 429) << r.body;
      EXPECT_FALSE(r.json().value("error", "").empty());
      break;
    }
    urls.insert(r.json()["url"].get<std::string>());
    EXPECT_EQ(exports(user), 1u) << "the older archive is replaced";
  }
  // Between 2 and 5 exports succeed, each with a distinct URL.
  EXPECT_GE(made, 2);
  EXPECT_LE(made, 5) << "a few an hour";
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(made));

  // One at a time: an export under way holds back the next.
  const TestUser other = createUser();
  // A run row without finished_at counts as an export under way. It blocks other's export until
  // finished_at is set.
  adminSql("insert into internal.export_runs (user_id) values ($1)", {other.id});
  const Reply busy = call("export-user-data", other.token);
  EXPECT_EQ(busy.status, 429);
  adminSql("update internal.export_runs set finished_at = now() where user_id = $1", {other.id});
  EXPECT_EQ(call("export-user-data", other.token).status, 200);
}

// A deleted account's archive lives out its link's day, then goes with the
// next export or deletion anyone makes.
TEST_F(AccountTrust, ADeletedAccountsArchiveGoesOnceItsDayIsOver) {
  const TestUser gone = createUser();
  // The archive is made before deletion and outlives it.
  ASSERT_EQ(call("export-user-data", gone.token).status, 200);
  ASSERT_EQ(call("delete-account", gone.token).status, 200);
  EXPECT_EQ(exports(gone), 1u) << "the last download still works";
  // Ages the archive by 25 hours, past its day. returning version confirms exactly one object was
  // updated.
  const auto version = adminSql(
      "update storage.objects set created_at = now() - interval '25 hours'"
      " where bucket_id = 'exports' and split_part(name, '/', 1) = $1 returning version",
      {gone.id});
  ASSERT_EQ(version.size(), 1u);
  // An export by a different account sweeps the expired archive and leaves that account exactly
  // one of its own.
  ASSERT_EQ(call("export-user-data", user.token).status, 200);
  EXPECT_EQ(exports(gone), 0u);
  EXPECT_EQ(exports(user), 1u);
}

// An id another account holds answers like a fresh one, whichever way it is sent.
TEST_F(AccountTrust, ATakenTimeEntryIdAnswersLikeAFreshOne) {
  const TestUser other = createUser();
  const std::string taken = randomId("entry");
  // other holds the taken id. The tests then try to write that same id as user.
  ASSERT_EQ(
      post("time_entries",
           {{{"id", taken}, {"user_id", other.id}, {"task_id", "x"}, {"started_at", "2026-01-01T10:00:00Z"}}},
           other)
          .status,
      201);
  // Three write modes, each with the taken id and a fresh one. Every write must answer 201 with
  // one row, so a taken id can't be told apart from a fresh one.
  for (const std::string& prefer : {std::string("return=representation"),
                                    std::string("return=representation,resolution=ignore-duplicates"),
                                    std::string("return=representation,resolution=merge-duplicates")}) {
    for (const std::string& id : {taken, randomId("entry")}) {
      const json row = {
          {"id", id}, {"user_id", user.id}, {"task_id", "t"}, {"started_at", "2026-01-02T10:00:00Z"}};
      // on_conflict=id is added only when prefer names a resolution.
      const std::string query =
          prefer.find("resolution") != std::string::npos ? "time_entries?on_conflict=id" : "time_entries";
      const Reply r = post(query, json::array({row}), prefer);
      EXPECT_EQ(r.status, 201) << prefer << " " << (id == taken ? "taken" : "fresh") << ": " << r.body;
      EXPECT_EQ(r.json().size(), 1u) << prefer;
    }
  }
  // The taken row still belongs to other and keeps task x, so none of user's writes changed it.
  EXPECT_EQ(*adminSql("select user_id::text from public.time_entries where id = $1", {taken})[0][0],
            other.id);
  EXPECT_EQ(*adminSql("select task_id from public.time_entries where id = $1", {taken})[0][0], "x");
}

}  // namespace
}  // namespace tamlo::server::testing
