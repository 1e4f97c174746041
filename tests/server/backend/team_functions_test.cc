// The team server functions, the files of team tasks and claims of team
// invitations, against the throwaway stand-in: each right as a table of
// roles (admin, member, observer, stranger) and what they try.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/backend/functions_client.h"
#include "platform/backend/storage_client.h"
#include "rest_test_support.h"
#include "server/auth/auth_helpers.h"
#include "server/backend/client_support.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using platform::backend::FunctionResponse;
using platform::backend::FunctionsClient;
using platform::backend::StorageClient;
using platform::backend::StorageError;
using tamlo::testing::runSync;

// The server accepts these bytes as image/png, while the SVG text below, sent with the same type,
// is refused.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-a-picture";

// The fixture's user creates the team and plays its admin; member, observer and stranger are new
// users, and the team task belongs to the admin.
class TeamFunctions : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    if (IsSkipped()) return;
    member = createUser();
    observer = createUser();
    stranger = createUser();
    team = createTeam(user, {{member.id, "member"}, {observer.id, "observer"}});
    task = randomId("task");
    // Inserted through adminSql, so row rules don't decide whether the task exists.
    adminSql(
        "insert into public.todos (id, user_id, parent_id, text, owner_team_id) values ($1, $2, 'root', 'T', "
        "$3)",
        {task, user.id, team});
  }

  // The name labels traces and picks the role's row in each test's table of expectations.
  struct Role {
    std::string name;
    TestUser who;
  };
  std::vector<Role> everyone() const {
    return {{"admin", user}, {"member", member}, {"observer", observer}, {"stranger", stranger}};
  }

  // runSync blocks until the asynchronous invoke finishes and hands back its response.
  static FunctionResponse call(const TestUser& who, const std::string& name, nlohmann::ordered_json body) {
    return runSync(clientAs<FunctionsClient>(who)->invoke(name, std::move(body)));
  }
  // An attachment of the team task stored by the admin, with its row.
  std::string storeAttachment(const std::string& leaf) {
    // Path is uploader id / task id / file name; the rows and checks later in this file rely on
    // this layout.
    const std::string name = user.id + "/" + task + "/" + leaf;
    // The file goes up through storage as the admin; its row is inserted directly, so each test
    // controls exactly which rows exist.
    runSync(clientAs<StorageClient>(user)->upload("attachments", name, "bytes", "text/plain"));
    adminSql(
        "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, $3, "
        "$4)",
        {user.id, task, name, leaf});
    return name;
  }

  TestUser member, observer, stranger;
  std::string team, task;
};

TEST_F(TeamFunctions, MembersAndAdminsReadAndChangeTheFilesOfTeamTasks) {
  struct Expect {
    bool reads;
    bool removes;
  };
  const std::map<std::string, Expect> table = {{"admin", {true, true}},
                                               {"member", {true, true}},
                                               {"observer", {false, false}},
                                               {"stranger", {false, false}}};
  for (const Role& r : everyone()) {
    SCOPED_TRACE(r.name);
    const Expect want = table.at(r.name);
    // A fresh file for each role, because an earlier role allowed to remove may have deleted the
    // previous one.
    const std::string name = storeAttachment(randomId("f") + ".txt");
    auto client = clientAs<StorageClient>(r.who);
    // storageRefusal gives 0 when storage accepted the call and the refusing status otherwise, so
    // 0 here means the download worked.
    EXPECT_EQ(storageRefusal(client->download("attachments", name)) == 0, want.reads);
    const auto rows =
        get("task_attachments?select=id&task_id=eq." + enc(task) + "&storage_path=eq." + enc(name), r.who);
    EXPECT_EQ(rows.json().size(), want.reads ? 1u : 0u) << rows.body;
    runSync(client->remove("attachments", {name}));
    // An empty path from storedFileOf means no stored file remains; for observer and stranger the
    // remove must leave it in place.
    EXPECT_EQ(storedFileOf("attachments", name).empty(), want.removes);
  }
  // A member's own upload for the team task is read by the others of the team.
  const std::string own = member.id + "/" + task + "/member.txt";
  runSync(clientAs<StorageClient>(member)->upload("attachments", own, "m", "text/plain"));
  EXPECT_EQ(storageRefusal(clientAs<StorageClient>(user)->download("attachments", own)), 0);
  EXPECT_NE(storageRefusal(clientAs<StorageClient>(observer)->download("attachments", own)), 0);
  // A path naming the team task under a stranger's folder gives nothing.
  EXPECT_NE(storageRefusal(clientAs<StorageClient>(stranger)->upload("attachments",
                                                                     member.id + "/" + task + "/x.txt", "x")),
            0);
}

// Task ids are unique per user only: a personal task that shares a team
// task's id, or a row pointing at someone's file, lends nothing to the team.
TEST_F(TeamFunctions, APersonalTaskSharingATeamTasksIdKeepsItsFilesAndRows) {
  // The member's personal task reuses the team task's id; ids being unique per user only allows
  // this.
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'mine')",
           {task, member.id});
  const std::string personal = member.id + "/" + task + "/private.txt";
  runSync(clientAs<StorageClient>(member)->upload("attachments", personal, "secret", "text/plain"));
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, $3, "
      "'private.txt')",
      {member.id, task, personal});
  // The admin's own row for the team task, naming the member's file.
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, $3, "
      "'planted.txt')",
      {user.id, task, personal});

  // The member, the file's owner, is skipped; for every other role the download, the overwrite,
  // the removal and the listing of the member's rows must all fail.
  for (const Role& r : everyone()) {
    if (r.name == "member") continue;
    SCOPED_TRACE(r.name);
    auto client = clientAs<StorageClient>(r.who);
    EXPECT_NE(storageRefusal(client->download("attachments", personal)), 0);
    EXPECT_NE(storageRefusal(client->upload("attachments", personal, "overwritten", "text/plain", true)), 0);
    runSync(client->remove("attachments", {personal}));
    const auto rows = get("task_attachments?select=id&user_id=eq." + member.id, r.who);
    EXPECT_TRUE(rows.json().empty()) << rows.body;
  }
  // After every other role tried to remove it, the file is still stored and its owner can still
  // read it.
  EXPECT_FALSE(storedFileOf("attachments", personal).empty());
  EXPECT_EQ(storageRefusal(clientAs<StorageClient>(member)->download("attachments", personal)), 0);

  // A stranger's own team task reusing the id of the admin's personal task.
  const std::string own = randomId("own");
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'mine')",
           {own, user.id});
  adminSql("insert into public.task_mails (user_id, task_id) values ($1, $2)", {user.id, own});
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, "
      "$3, 'a.txt')",
      {user.id, own, user.id + "/" + own + "/a.txt"});
  // With no others listed, the stranger is the only one in this team.
  const std::string strangersTeam = createTeam(stranger, {});
  adminSql(
      "insert into public.todos (id, user_id, parent_id, text, owner_team_id) values ($1, $2, 'root', 'T', "
      "$3)",
      {own, stranger.id, strangersTeam});
  // Filtering by the shared task id must not show the stranger the admin's rows in either table.
  for (const std::string table : {"task_attachments", "task_mails"}) {
    const auto rows = get(table + "?select=id&task_id=eq." + enc(own), stranger);
    EXPECT_TRUE(rows.json().empty()) << table << " " << rows.body;
  }
}

TEST_F(TeamFunctions, OnlyAdminsStoreTeamPicturesAndOnlyRealPictures) {
  // Only this avatar folder of the team is served publicly, as the check at the end of this test
  // shows.
  const std::string base = "teams/" + team + "/avatar/";
  // The admin's PNG goes up; the member gets 403 for the same file.
  EXPECT_EQ(
      storageRefusal(clientAs<StorageClient>(user)->upload("attachments", base + "1.png", kPng, "image/png")),
      0);
  EXPECT_EQ(storageRefusal(
                clientAs<StorageClient>(member)->upload("attachments", base + "2.png", kPng, "image/png")),
            403);
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  // Refused with 415 both when declared as SVG and when the SVG text is labelled image/png, so the
  // content is checked, not only the declared type.
  EXPECT_EQ(storageRefusal(
                clientAs<StorageClient>(user)->upload("attachments", base + "3.svg", svg, "image/svg+xml")),
            415);
  EXPECT_EQ(
      storageRefusal(clientAs<StorageClient>(user)->upload("attachments", base + "4.png", svg, "image/png")),
      415);

  // Fetched with no token through the public path; the reply must name the type and tell browsers
  // not to guess another.
  const Reply shown = request("GET", "/storage/v1/object/public/attachments/" + base + "1.png");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.headers.at("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown.headers.at("Content-Type"), "image/png");
  // Nothing else under the team's folder is public.
  runSync(clientAs<StorageClient>(user)->upload("attachments", "teams/" + team + "/notes/a.png", kPng,
                                                "image/png"));
  // A valid PNG outside the avatar folder is still not served through the public path.
  EXPECT_NE(request("GET", "/storage/v1/object/public/attachments/teams/" + team + "/notes/a.png").status,
            200)
      << "only the avatar folder is served publicly";
}

TEST_F(TeamFunctions, OnlyAnAdminSendsTheMailOfAPendingInvitation) {
  const std::string address = randomId("invitee") + "@example.org";
  const Reply invited =
      post("team_members",
           {{"team_id", team}, {"invited_email", address}, {"role", "member"}, {"status", "pending"}});
  ASSERT_EQ(invited.status, 201) << invited.body;
  // The reply is an array of the inserted rows; its first row's id names the invitation.
  const std::string row = invited.json()[0]["id"];
  nlohmann::ordered_json body = {{"memberId", row}};

  for (const Role& r : everyone()) {
    if (r.name == "admin") continue;
    // Non-admins get 404, the same reply as for a row that does not exist, and no mail goes out.
    EXPECT_EQ(call(r.who, "send-team-invitation", body).status, 404) << r.name;
  }
  EXPECT_TRUE(outbox(address).empty());
  nlohmann::ordered_json none = nlohmann::ordered_json::object();
  // A body without memberId is rejected with 400.
  EXPECT_EQ(call(user, "send-team-invitation", none).status, 400);

  const FunctionResponse sent = call(user, "send-team-invitation", body);
  EXPECT_EQ(sent.status, 200);
  const auto mails = outbox(address);
  ASSERT_EQ(mails.size(), 1u);
  // Exactly one mail reaches the address, and its text carries the invitation wording.
  EXPECT_NE(mails[0].at("text").get<std::string>().find("invited you"), std::string::npos);
}

// Rows of each kind tied to the team are made, some written by the member, plus one personal task
// of the admin that the purge must leave alone.
TEST_F(TeamFunctions, ThePurgeLeavesNothingOfTheTeamAndOnlyAnAdminRunsIt) {
  const std::string attachment = storeAttachment("a.txt");
  const std::string picture = "teams/" + team + "/avatar/9.png";
  runSync(clientAs<StorageClient>(user)->upload("attachments", picture, kPng, "image/png"));
  const std::string mailFile = user.id + "/" + task + "/body.html";
  runSync(clientAs<StorageClient>(user)->upload("mail-files", mailFile, "<p>hi</p>", "text/html"));
  adminSql("insert into public.task_mails (user_id, task_id, html_path) values ($1, $2, $3)",
           {user.id, task, mailFile});
  adminSql("insert into public.todo_notes (user_id, id, todo_id, owner_team_id) values ($1, $2, $3, $4);",
           {member.id, randomId("n"), task, team});
  adminSql(
      "insert into public.time_entries (user_id, task_id, started_at, owner_team_id) values ($1, $2, now(), "
      "$3)",
      {member.id, task, team});
  adminSql("insert into public.templates (id, user_id, owner_team_id) values ($1, $2, $3)",
           {randomId("tpl"), user.id, team});
  const std::string personal = randomId("own");
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'mine')",
           {personal, user.id});
  // The file's path on disk is taken before the purge, because after it storage no longer knows
  // the object.
  const auto attachmentFile = storedFileOf("attachments", attachment);
  ASSERT_TRUE(std::filesystem::exists(attachmentFile));

  nlohmann::ordered_json body = {{"team_id", team}};
  for (const Role& r : everyone()) {
    if (r.name == "admin") continue;
    // Each non-admin is refused with 403, and the team is still there afterwards.
    EXPECT_EQ(call(r.who, "team-purge", body).status, 403) << r.name;
  }
  EXPECT_EQ(adminSql("select 1 from public.teams where id = $1", {team}).size(), 1u);

  EXPECT_EQ(call(user, "team-purge", body).status, 200);
  const std::vector<std::string> left = {
      "select 1 from public.teams where id = $1",
      "select 1 from internal.team_members where team_id = $1",
      "select 1 from public.todos where owner_team_id = $1",
      "select 1 from public.todo_notes where owner_team_id = $1",
      "select 1 from public.time_entries where owner_team_id = $1",
      "select 1 from public.templates where owner_team_id = $1",
  };
  // Every table keyed by the team must be empty, whoever wrote the rows.
  for (const auto& sql : left) EXPECT_TRUE(adminSql(sql, {team}).empty()) << sql;
  EXPECT_TRUE(adminSql("select 1 from public.task_attachments where task_id = $1", {task}).empty());
  EXPECT_TRUE(adminSql("select 1 from public.task_mails where task_id = $1", {task}).empty());
  // The attachment, the picture and the mail body are gone from the storage table, and the
  // attachment from disk too.
  EXPECT_TRUE(
      adminSql("select 1 from storage.objects where name in ($1, $2, $3)", {attachment, picture, mailFile})
          .empty());
  EXPECT_FALSE(std::filesystem::exists(attachmentFile));
  // The admin's personal task is untouched.
  EXPECT_EQ(adminSql("select 1 from public.todos where id = $1", {personal}).size(), 1u);
  // A second purge finds no team to manage.
  EXPECT_EQ(call(user, "team-purge", body).status, 403);
}

// The member's personal task shares the team task's id and has its own file and row; the team's
// own attachment is stored next to it.
TEST_F(TeamFunctions, ThePurgeKeepsAMembersPersonalTaskOfATeamTasksId) {
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'mine')",
           {task, member.id});
  const std::string personal = member.id + "/" + task + "/private.txt";
  runSync(clientAs<StorageClient>(member)->upload("attachments", personal, "secret", "text/plain"));
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, $3, "
      "'private.txt')",
      {member.id, task, personal});
  const std::string teamFile = storeAttachment("team.txt");

  nlohmann::ordered_json body = {{"team_id", team}};
  ASSERT_EQ(call(user, "team-purge", body).status, 200);
  // The team's file is gone after the purge, while the member's file, attachment row and task all
  // stay.
  EXPECT_TRUE(storedFileOf("attachments", teamFile).empty());
  EXPECT_FALSE(storedFileOf("attachments", personal).empty());
  EXPECT_EQ(adminSql("select 1 from public.task_attachments where user_id = $1", {member.id}).size(), 1u);
  EXPECT_EQ(adminSql("select 1 from public.todos where user_id = $1 and id = $2", {member.id, task}).size(),
            1u);
}

TEST_F(TeamFunctions, OnlyAConfirmedAddressClaimsAnInvitation) {
  TestUser invitee = createUser();
  // The address is marked unconfirmed before the invitation is made.
  adminSql("update auth.users set email_confirmed_at = null where id = $1", {invitee.id});
  const Reply invited =
      post("team_members",
           {{"team_id", team}, {"invited_email", invitee.email}, {"role", "member"}, {"status", "pending"}});
  ASSERT_EQ(invited.status, 201) << invited.body;
  const std::string row = invited.json()[0]["id"];

  // The token still names the address, but it is not confirmed.
  EXPECT_TRUE(get("team_members?select=id&user_id=eq." + invitee.id, invitee).json().empty());
  const Reply early = patch("team_members?id=eq." + row, {{"status", "accepted"}}, invitee);
  // Either an error status or an empty result counts as refused; the internal row is checked
  // directly to prove it is still pending.
  EXPECT_TRUE(early.status >= 400 || early.json().empty()) << early.body;
  EXPECT_EQ(*adminSql("select status from internal.team_members where id = $1", {row})[0][0], "pending");

  adminSql("update auth.users set email_confirmed_at = now() where id = $1", {invitee.id});
  // Once confirmed, exactly one row with the invitee's id is visible, and accepting it succeeds.
  EXPECT_EQ(get("team_members?select=id&user_id=eq." + invitee.id, invitee).json().size(), 1u);
  const Reply accepted = patch("team_members?id=eq." + row, {{"status", "accepted"}}, invitee);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  // The accepted row now names the invitee's account.
  EXPECT_EQ(*adminSql("select user_id from internal.team_members where id = $1", {row})[0][0], invitee.id);
}

}  // namespace
}  // namespace tamlo::server::testing
