// What each role reaches of a shared list on the stand-in: the owner, an
// editing and a read-only member, an invitee who has not accepted, one whose
// address is not confirmed, a stranger and an anonymous caller with and
// without the link: the list's rows, its notes and its attached files. Every
// case runs on fresh users and a fresh list.
#include <map>

#include "platform/backend/functions_client.h"
#include "platform/backend/storage_client.h"
#include "server/auth/auth_helpers.h"
#include "server/backend/rest_test_support.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using platform::backend::FunctionsClient;
using platform::backend::StorageClient;
using tamlo::testing::runSync;

// Tests look up their expectations by this name, so it must match the keys of their maps. A Role
// with an empty who sends no token at all.
struct Role {
  std::string name;
  std::optional<TestUser> who;  // none = anonymous
};

class SharedRoles : public RestTest {
 protected:
  // Each test gets fresh data: the fixture's own user as owner, a list with t1 under it and t2
  // under t1, one row outside the list, a share of the list with its link on, and five other users
  // who each hold a different standing toward that share.
  void SetUp() override {
    RestTest::SetUp();
    // When the base fixture skips, for example with no backend, nothing below may touch the
    // server.
    if (IsSkipped()) return;
    list = randomId("list");
    other = randomId("other");
    // A random id with a fixed suffix. The link test also tries it with one character added and
    // cut to its first 20 characters.
    token = randomId("tok") + "ABCDEFGHIJKLMNOP";
    ASSERT_EQ(post("todos",
                   nlohmann::json::array({todo(list, {{"text", "List"}, {"is_list", true}}),
                                          todo("t1", {{"parent_id", list}, {"text", "one"}}),
                                          todo("t2", {{"parent_id", "t1"}, {"text", "two"}}),
                                          todo(other, {{"text", "not shared"}})}),
                   "return=minimal")
                  .status,
              201);
    const Reply config =
        post("shared_lists",
             {{"list_id", list}, {"owner_id", user.id}, {"link_token", token}, {"link_enabled", true}});
    ASSERT_EQ(config.status, 201) << config.body;
    // Every invitation made by member() hangs off this share id.
    configId = config.json()[0]["id"];
    editor = member(true, true);
    viewer = member(false, true);
    // Both of these are invited but never accept. unconfirmed also has its email confirmation
    // cleared, and EachRoleReadsWhatItsShareGives expects it to see not even its own invitation
    // row.
    invited = member(false, false);
    unconfirmed = member(false, false);
    adminSql("update auth.users set email_confirmed_at = null where id = $1", {unconfirmed.id});
    stranger = createUser();
  }

  // A fresh user invited to the list, accepted when `accept`.
  TestUser member(bool edit, bool accept) {
    // Every invitee gets the detail right. The edit flag grants create and edit together, so an
    // editor can both add rows and change them.
    TestUser who = createUser();
    const Reply row = post("shared_list_members", {{"shared_list_id", configId},
                                                   {"owner_id", user.id},
                                                   {"invited_email", who.email},
                                                   {"can_view_details", true},
                                                   {"can_create", edit},
                                                   {"can_edit", edit}});
    // These are EXPECTs rather than ASSERTs because this function returns a value, and ASSERT can
    // only be used in functions that return void.
    EXPECT_EQ(row.status, 201) << row.body;
    if (accept) {
      const std::string id = row.json()[0]["id"];
      EXPECT_EQ(patch("shared_list_members?id=eq." + id, {{"member_id", who.id}, {"status", "accepted"}}, who)
                    .status,
                200);
    }
    return who;
  }

  // There are seven roles, listed with the owner first. Loops that let each role write rely on
  // this order: once the editor has written, later roles cannot overwrite its mark.
  std::vector<Role> everyone() const {
    return {{"owner", user},
            {"editor", editor},
            {"viewer", viewer},
            {"invited", invited},
            {"unconfirmed", unconfirmed},
            {"stranger", stranger},
            {"anonymous", std::nullopt}};
  }
  // An anonymous role gets no token, so its request carries only whatever the request helper adds
  // by default.
  RequestOptions optionsOf(const Role& r, const std::string& prefer = {}) const {
    RequestOptions o;
    if (r.who) o.token = r.who->token;
    o.prefer = prefer;
    return o;
  }
  // A null body is sent as an empty string, which GET and DELETE use. Writes default to returning
  // their representation, so a write that matched no row answers with the body [].
  Reply call(const Role& r, const std::string& method, const std::string& path, const nlohmann::json& body,
             const std::string& prefer = "return=representation") const {
    return request(method, "/rest/v1/" + path, body.is_null() ? std::string() : body.dump(),
                   optionsOf(r, prefer));
  }
  // Any reply that is not a 200 yields no ids. A refused read and an empty read therefore look
  // alike, and the expectations compare only ids.
  static std::vector<std::string> idsIn(const Reply& r) {
    std::vector<std::string> ids;
    if (r.status != 200) return ids;
    for (const auto& row : r.json()) ids.push_back(row["id"]);
    return ids;
  }
  nlohmann::json node(const std::string& id, const std::string& parent, const std::string& text) const {
    return {{"id", id},         {"user_id", user.id}, {"parent_id", parent}, {"sort_order", 0},
            {"text", text},     {"is_list", false},   {"is_done", false},    {"is_favorite", false},
            {"theme_index", 0}, {"is_deleted", false}};
  }
  // A push of changed rows, each {row, base}; the answer names every skip.
  Reply pushRows(const Role& r, const nlohmann::json& items) const {
    // Each item of items is {row, base}: the row as the member wants it and the row as the member
    // last read it.
    return call(r, "POST", "rpc/push_shared_list_rows",
                {{"p_list_id", list}, {"p_owner_id", user.id}, {"p_rows", items}});
  }
  // This is the older procedure. It takes bare nodes with no base to compare against.
  Reply push(const Role& r, const nlohmann::json& nodes) const {
    return call(r, "POST", "rpc/push_shared_list_nodes",
                {{"p_list_id", list}, {"p_owner_id", user.id}, {"p_nodes", nodes}});
  }
  // The owner's row as "text|parent|deleted", or "<none>".
  std::string rowOf(const std::string& id) const {
    // The read goes through adminSql, which bypasses the row rules, so the result shows what is
    // stored. Postgres prints booleans as t or f, and concat_ws leaves null columns out.
    const auto rows = adminSql(
        "select concat_ws('|', text, parent_id, is_deleted) from public.todos where user_id = $1 and id = $2",
        {user.id, id});
    // concat_ws never returns null, so the dereference is fine whenever the row exists.
    return rows.empty() ? "<none>" : *rows[0][0];
  }

  std::string list, other, token, configId;
  TestUser editor, viewer, invited, unconfirmed, stranger;
};

TEST_F(SharedRoles, EachRoleReadsWhatItsShareGives) {
  struct Expect {
    bool tree;           // the procedure gives the list
    bool rows;           // the owner's rows of the list read directly
    bool config;         // the shared_lists row
    // The owner sees all four invitations made in SetUp: the editor, viewer, invited and
    // unconfirmed users.
    std::size_t shares;  // membership rows seen: all for the owner, else only one's own
  };
  // An invitee who has not accepted still sees its own pending row but not the list. The
  // unconfirmed user sees nothing at all, not even its own invitation.
  const std::map<std::string, Expect> expected = {
      {"owner", {true, true, true, 4}},          {"editor", {true, true, true, 1}},
      {"viewer", {true, true, true, 1}},         {"invited", {false, false, false, 1}},
      {"unconfirmed", {false, false, false, 0}}, {"stranger", {false, false, false, 0}},
      {"anonymous", {false, false, false, 0}}};
  // The tree procedure returns the list's own row first, then its descendants. The unshared row
  // never appears.
  const std::vector<std::string> wholeList = {list, "t1", "t2"};
  for (const Role& r : everyone()) {
    const Expect& e = expected.at(r.name);
    const Reply tree =
        call(r, "POST", "rpc/get_shared_list_tree", {{"p_list_id", list}, {"p_owner_id", user.id}});
    EXPECT_EQ(idsIn(tree), e.tree ? wholeList : std::vector<std::string>{}) << r.name;
    const Reply rows = call(r, "GET", "todos?select=id&user_id=eq." + user.id + "&order=id", nullptr);
    const std::vector<std::string> read = idsIn(rows);
    const std::set<std::string> got(read.begin(), read.end());
    // t2 sits two levels below the list, so reading it shows that access reaches down the whole
    // subtree.
    EXPECT_EQ(got.count("t2") == 1, e.rows) << r.name;
    // Only the owner may read a row outside the shared list, whatever the member's rights are.
    EXPECT_EQ(got.count(other) == 1, r.name == "owner") << r.name << ": a row outside the list";
    EXPECT_EQ(idsIn(call(r, "GET", "shared_lists?select=id", nullptr)).size() == 1, e.config) << r.name;
    const Reply members = call(r, "GET", "shared_list_members?select=invited_email", nullptr);
    const nlohmann::ordered_json seen =
        members.status == 200 ? members.json() : nlohmann::ordered_json::array();
    EXPECT_EQ(seen.size(), e.shares) << r.name;
    // For a member who sees exactly one invitation row, that row must be its own invitation.
    if (r.name != "owner" && e.shares == 1) {
      EXPECT_EQ(seen[0]["invited_email"], r.who->email) << r.name;
    }
  }
}

TEST_F(SharedRoles, TheLinkAloneOpensTheListReadOnlyWhileItIsOn) {
  const Role anonymous{"anonymous", std::nullopt};
  // The caller is always anonymous, so only the token grants access to the list.
  const auto byToken = [&](const std::string& t) {
    return call(anonymous, "POST", "rpc/get_shared_list_by_token", {{"p_token", t}});
  };
  const Reply shown = byToken(token);
  ASSERT_EQ(shown.status, 200) << shown.body;
  ASSERT_FALSE(shown.json().empty());
  EXPECT_EQ(shown.json()[0]["id"], list) << "the list's own row comes first";
  EXPECT_EQ(idsIn(shown), (std::vector<std::string>{list, "t1", "t2"}));
  // An empty token, a token with one character added and a cut-off token all answer 200 with an
  // empty array rather than an error.
  for (const std::string& wrong : {std::string(), token + "x", token.substr(0, 20)})
    EXPECT_EQ(byToken(wrong).body, "[]") << wrong;
  EXPECT_NE(push(anonymous, nlohmann::json::array({node("t1", list, "anon")})).status, 200);

  // The link is switched off behind the row rules. The same token must then return nothing.
  adminSql("update public.shared_lists set link_enabled = false where id = $1", {configId});
  EXPECT_EQ(byToken(token).body, "[]");
  EXPECT_EQ(rowOf("t1"), "one|" + list + "|f");
}

TEST_F(SharedRoles, OnlyEditorsWriteAndOnlyTitlesAndFlags) {
  // Each role tries two roads in turn: a direct PATCH of t1, then a push that retitles t2 and adds
  // a new row. Only the owner and the editor may change anything.
  for (const Role& r : everyone()) {
    const std::string mark = "by " + r.name;
    const Reply direct = call(r, "PATCH", "todos?user_id=eq." + user.id + "&id=eq.t1", {{"text", mark}});
    const Reply pushed =
        push(r, nlohmann::json::array({node("t2", "t1", mark), node(r.name + "-new", "t1", mark)}));
    const bool writes = r.name == "owner" || r.name == "editor";
    // The text of t1 must equal this role's own mark exactly when the role writes. A refused role
    // leaves the last writer's mark in place.
    EXPECT_EQ(rowOf("t1") == mark + "|" + list + "|f", writes) << r.name << ": " << direct.body;
    EXPECT_EQ(rowOf("t2") == mark + "|t1|f", writes) << r.name << ": " << pushed.body;
    EXPECT_EQ(rowOf(r.name + "-new") != "<none>", writes) << r.name;
    // Anonymous callers are left out of this check; only signed-in roles are expected to be told
    // 403.
    if (!writes && r.who) {
      EXPECT_EQ(pushed.status, 403) << r.name << ": a refused push says so";
    }
  }
  // An editor's direct write neither deletes, moves nor re-owns a row.
  const Role editorRole{"editor", editor};
  for (const nlohmann::json& change :
       {nlohmann::json{{"is_deleted", true}}, nlohmann::json{{"parent_id", other}},
        nlohmann::json{{"user_id", editor.id}}, nlohmann::json{{"owner_team_id", "x"}}}) {
    EXPECT_NE(call(editorRole, "PATCH", "todos?user_id=eq." + user.id + "&id=eq.t2", change).status, 200)
        << change.dump();
  }
  // This is the editor's mark left by the loop above, because the roles after the editor could not
  // write.
  EXPECT_EQ(rowOf("t2"), "by editor|t1|f");
  // The DELETE matches no row the editor may remove, so it answers [] and t2 stays in place.
  EXPECT_EQ(call(editorRole, "DELETE", "todos?user_id=eq." + user.id + "&id=eq.t2", nullptr).body, "[]");
  EXPECT_EQ(rowOf("t2"), "by editor|t1|f");
}

TEST_F(SharedRoles, AForgedPushChangesNothingOutsideTheList) {
  const Role editorRole{"editor", editor};
  const std::string planted = randomId("planted");
  // Each node breaks a different rule: a new row under a parent outside the list, an outside row
  // pulled into the list, a cycle through a child, a row under itself, and the list moved under
  // itself. The push still answers 200 but applies none of them.
  const Reply r = push(editorRole, nlohmann::json::array({
                                       node(planted, other, "under a foreign parent"),
                                       node(other, list, "pulled in from elsewhere"),
                                       node("t1", "t2", "under its own child"),
                                       node("t2", "t2", "under itself"),
                                       node(list, list, "the list itself"),
                                   }));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(rowOf(planted), "<none>");
  EXPECT_EQ(rowOf(other), "not shared|root|f");
  EXPECT_EQ(rowOf("t1"), "one|" + list + "|f");
  EXPECT_EQ(rowOf("t2"), "two|t1|f");
  EXPECT_EQ(rowOf(list), "List|root|f");
  // The owner's user_id is forced on the pushed rows, so nothing may be created under the editor's
  // own account.
  EXPECT_TRUE(adminSql("select 1 from public.todos where user_id = $1", {editor.id}).empty())
      << "nothing lands under the member's own account";
}

// A member's page opened before the owner deleted a task still holds it; its
// next push must not bring the task, or a new one under it, back.
TEST_F(SharedRoles, APushFromAnOlderPageKeepsTheOwnersDeletions) {
  // t1 is deleted behind the row rules, as an owner's deletion that the member's page never saw.
  adminSql("update public.todos set is_deleted = true where user_id = $1 and id = 't1'", {user.id});
  const std::string fresh = randomId("fresh");
  const Reply r = push({"editor", editor}, nlohmann::json::array({
                                               node("t1", list, "one, edited before the deletion"),
                                               node("t2", "t1", "two"),
                                               node(fresh, "t1", "new under the deleted task"),
                                               node(fresh + "-kept", list, "new beside it"),
                                           }));
  EXPECT_EQ(r.status, 200) << r.body;
  // t1 stays deleted and keeps its old text. The push neither revives the row nor edits it.
  EXPECT_EQ(rowOf("t1"), "one|" + list + "|t");
  EXPECT_EQ(rowOf(fresh), "<none>");
  EXPECT_EQ(rowOf(fresh + "-kept"), "new beside it|" + list + "|f") << "the live part of the push lands";
}

// Each row carries the columns it was changed from: a row the owner changed
// since is skipped and handed back as stored, and every other skip is named
// with its reason. Nothing is skipped without an answer.
TEST_F(SharedRoles, ARowPushNamesEverySkipAndHandsBackStaleRowsAsStored) {
  // The owner stars t1 after the member read it. The base below still has is_favorite false, so
  // the stored row no longer matches the base and t1 comes back as stale.
  ASSERT_EQ(patch("todos?user_id=eq." + user.id + "&id=eq.t1", {{"is_favorite", true}}, user).status, 200)
      << "the owner stars t1 after the member's page read it";
  adminSql("update public.todos set is_deleted = true where user_id = $1 and id = 't2'", {user.id});
  const nlohmann::json readBefore = node("t1", list, "one");
  const std::string fresh = randomId("fresh");
  struct Item {
    nlohmann::json row, base;
    std::string reason;  // empty: written
  };
  // The expected reasons are: stale when the owner changed the row since the base, gone when the
  // row is deleted or not in the list, and outside for a new row whose parent lies outside the
  // list. The last item's base names only id and text, and it still matches, so the rename lands.
  const std::vector<Item> items = {
      {node("t1", list, "renamed"), readBefore, "stale"},
      {node("t2", "t1", "renamed deleted"), node("t2", "t1", "two"), "gone"},
      {node(other, list, "pulled in"), nullptr, "gone"},
      {node(fresh, other, "under a foreign parent"), nullptr, "outside"},
      {node(fresh + "-ok", list, "new"), nullptr, ""},
      {{{"id", list}, {"text", "List renamed"}, {"is_done", false}}, {{"id", list}, {"text", "List"}}, ""},
  };
  nlohmann::json body = nlohmann::json::array();
  for (const auto& i : items) body.push_back({{"row", i.row}, {"base", i.base}});
  const Reply r = pushRows({"editor", editor}, body);
  ASSERT_EQ(r.status, 200) << r.body;
  const nlohmann::json answer = r.json();
  std::map<std::string, nlohmann::json> skipped;
  // Skips are keyed by id so each item can find its own answer. An id that is missing means the
  // row was written.
  for (const auto& s : answer["skipped"]) skipped[s["id"]] = s;
  for (const auto& i : items) {
    const std::string id = i.row["id"];
    if (i.reason.empty()) {
      EXPECT_FALSE(skipped.count(id)) << id;
      continue;
    }
    // A skip without an answer would leave the member's page unable to merge the row, so a missing
    // answer stops the test.
    ASSERT_TRUE(skipped.count(id)) << id << " skipped without an answer: " << r.body;
    EXPECT_EQ(skipped[id]["reason"], i.reason) << id;
  }
  // A stale answer returns the stored row, with the owner's star and the old text, for the member
  // to merge onto.
  EXPECT_EQ(skipped["t1"]["row"]["is_favorite"], true) << "the stored row comes back";
  EXPECT_EQ(skipped["t1"]["row"]["text"], "one");
  // For a row outside the list only the reason comes back, so the member learns nothing of its
  // contents.
  EXPECT_FALSE(skipped[other].contains("row")) << "nothing of rows outside the list";
  EXPECT_EQ(rowOf("t1"), "one|" + list + "|f");
  EXPECT_EQ(rowOf(fresh), "<none>");
  EXPECT_EQ(rowOf(fresh + "-ok"), "new|" + list + "|f");
  EXPECT_EQ(rowOf(list), "List renamed|root|f");

  // Merged onto the stored row and sent from it, the rename lands and the star stays.
  nlohmann::json merged = node("t1", list, "renamed");
  // The merged row takes the owner's star. Its base is now the row just handed back, so it matches
  // what is stored and nothing is skipped.
  merged["is_favorite"] = true;
  const Reply again = pushRows({"editor", editor}, {{{"row", merged}, {"base", skipped["t1"]["row"]}}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.json()["skipped"].empty()) << again.body;
  EXPECT_EQ(rowOf("t1"), "renamed|" + list + "|f");

  // A viewer may not push at all.
  EXPECT_EQ(pushRows({"viewer", viewer}, {{{"row", node("t1", list, "x")}, {"base", nullptr}}}).status, 403);
}

TEST_F(SharedRoles, OnlyTheOwnerMailsAnInvitationAndItReopensADeclinedOne) {
  const std::string address = randomId("Invitee") + "@Example.org";
  const Reply row =
      post("shared_list_members",
           {{"shared_list_id", configId}, {"owner_id", user.id}, {"invited_email", "  " + address + " "}});
  ASSERT_EQ(row.status, 201) << row.body;
  std::string stored = address;
  std::transform(stored.begin(), stored.end(), stored.begin(), ::tolower);
  EXPECT_EQ(row.json()[0]["invited_email"], stored);
  const std::string id = row.json()[0]["id"];
  // Every call uses the anon key, plus the role's token when there is one, and returns only the
  // HTTP status.
  const auto invoke = [&](const Role& r, nlohmann::ordered_json body) {
    FunctionsClient client(BackendEndpoint{backendUrl(), anonKey()});
    if (r.who) client.setAccessToken(r.who->token);
    return runSync(client.invoke("send-invitation-email", std::move(body))).status;
  };
  // Every role except the owner is refused, the stranger and anonymous included, and no mail
  // reaches the address.
  for (const Role& r : everyone()) {
    if (r.name == "owner") continue;
    EXPECT_NE(invoke(r, {{"memberId", id}}), 200) << r.name;
  }
  EXPECT_TRUE(outbox(stored).empty());
  // A body without memberId is a bad request.
  EXPECT_EQ(invoke({"owner", user}, nlohmann::ordered_json::object()), 400);
  EXPECT_EQ(invoke({"owner", user}, {{"memberId", id}}), 200);
  ASSERT_EQ(outbox(stored).size(), 1u);
  EXPECT_NE(outbox(stored)[0].at("text").get<std::string>().find("\"List\""), std::string::npos);

  // An invitation its recipient left opens again; a declined one stays declined.
  for (const auto& [status, after, answer] : std::vector<std::tuple<std::string, std::string, int>>{
           {"left", "pending", 200}, {"declined", "declined", 404}}) {
    // A recipient who left is set back to pending and mailed again. A declined invitation answers
    // 404, stays declined and sends nothing.
    adminSql("update public.shared_list_members set status = $2 where id = $1", {id, status});
    EXPECT_EQ(invoke({"owner", user}, {{"memberId", id}}), answer) << status;
    EXPECT_EQ(adminSql("select status from public.shared_list_members where id = $1", {id})[0][0], after)
        << status;
  }
  // Mails to one recipient are limited (5 within the window by default).
  adminSql("update public.shared_list_members set status = 'pending' where id = $1", {id});
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(invoke({"owner", user}, {{"memberId", id}}));
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429}));
  EXPECT_EQ(outbox(stored).size(), 5u);
}

// Outside text in a mail is plain and capped: no direction or control
// characters, at most 80 characters of a title.
TEST_F(SharedRoles, AnInvitationMailQuotesTheTitlePlainAndCapped) {
  // The title holds a right-to-left override, a newline and 200 x characters.
  adminSql("update public.todos set text = $2 where user_id = $1 and id = $3",
           {user.id, "Claim\u202e\nyour prize " + std::string(200, 'x'), list});
  const std::string address = randomId("plain") + "@example.org";
  const Reply row = post("shared_list_members",
                         {{"shared_list_id", configId}, {"owner_id", user.id}, {"invited_email", address}});
  ASSERT_EQ(row.status, 201) << row.body;
  FunctionsClient client(BackendEndpoint{backendUrl(), anonKey()});
  client.setAccessToken(user.token);
  nlohmann::ordered_json body = {{"memberId", row.json()[0]["id"]}};
  ASSERT_EQ(runSync(client.invoke("send-invitation-email", std::move(body))).status, 200);
  const std::string text = outbox(address).at(0).at("text");
  // The override and the newline are dropped, which joins Claim to your prize. The 16 characters
  // of Claimyour prize plus 64 x make 80, and a single ellipsis marks the cut.
  EXPECT_NE(text.find("\"Claimyour prize " + std::string(64, 'x') + "\u2026\""), std::string::npos) << text;
}

// A member's page pushes every row as it fetched it: a row older than the
// stored one (the owner renamed it since) keeps the owner's version.
TEST_F(SharedRoles, APushKeepsRowsNewerThanThePushedOnes) {
  // The stamp is formatted by the server's own function, so it has the same shape as the
  // updated_at a fetched page would push back.
  const auto stampOf = [&](const std::string& id) {
    return *adminSql("select internal.ts_text(updated_at) from public.todos where user_id = $1 and id = $2",
                     {user.id, id})[0][0];
  };
  // This stamp is read before the owner's rename, so it stands for a page fetched earlier.
  const std::string fetched = stampOf("t1");
  ASSERT_EQ(
      patch("todos?user_id=eq." + user.id + "&id=eq.t1", {{"text", "renamed by the owner"}}, user).status,
      200);
  struct Case {
    std::string id, stamp, kept;
  };
  // The cases are: t1 with the older stamp, which keeps the owner's rename; t2 with a stamp far in
  // the future, which lands; and t2 with no stamp, which lands too.
  const std::vector<Case> cases = {
      {"t1", fetched, "renamed by the owner|" + list + "|f"},
      {"t2", "2999-01-01T00:00:00.000Z", "starred|t1|f"},
      {"t2", "", "no stamp|t1|f"},
  };
  for (const Case& c : cases) {
    // t1 pushes Milk, which must not land. For t2 the pushed text is the first field of kept, so a
    // landed push is exactly what rowOf shows.
    nlohmann::json row =
        node(c.id, c.id == "t1" ? list : "t1", c.id == "t1" ? "Milk" : c.kept.substr(0, c.kept.find('|')));
    // An empty stamp leaves updated_at out of the row entirely.
    if (!c.stamp.empty()) row["updated_at"] = c.stamp;
    EXPECT_EQ(push({"editor", editor}, nlohmann::json::array({row})).status, 200);
    EXPECT_EQ(rowOf(c.id), c.kept) << c.id << " " << c.stamp;
  }
}

// What the push refuses, the row rules refuse too: an editor changes no row
// the owner deleted, nor one under a deleted row.
TEST_F(SharedRoles, AnEditorRetitlesNoDeletedRow) {
  const Role editorRole{"editor", editor};
  const auto retitle = [&](const std::string& id) {
    return call(editorRole, "PATCH", "todos?user_id=eq." + user.id + "&id=eq." + id, {{"text", "retitled"}});
  };
  // As a control, the live row t2 can be retitled, and the reply returns the one row changed.
  ASSERT_EQ(retitle("t2").json().size(), 1u) << "a live row";
  // Once t1 is deleted, both t1 and its child t2 match nothing, and t1 keeps its text and its
  // deleted flag.
  adminSql("update public.todos set is_deleted = true where user_id = $1 and id = 't1'", {user.id});
  for (const std::string& id : {std::string("t1"), std::string("t2")}) {
    EXPECT_EQ(retitle(id).body, "[]") << id;
  }
  EXPECT_EQ(rowOf("t1"), "one|" + list + "|t");
}

// Without the right to see details a member reads no row directly (nor its
// changes); the tree procedure gives the titles without details.
TEST_F(SharedRoles, DetailsOnlyWithTheRightOnEveryRoad) {
  // Every row of the owner's gets details, so a leak through any row would show.
  adminSql("update public.todos set details = 'private plan' where user_id = $1", {user.id});
  adminSql("update public.shared_list_members set can_view_details = false where member_id = $1",
           {viewer.id});
  const Role viewerRole{"viewer", viewer};
  // Without the detail right, the viewer's direct read returns no row at all, not just rows with
  // the details column empty.
  EXPECT_EQ(call(viewerRole, "GET", "todos?select=id,details&user_id=eq." + user.id, nullptr).body, "[]");
  const Reply tree =
      call(viewerRole, "POST", "rpc/get_shared_list_tree", {{"p_list_id", list}, {"p_owner_id", user.id}});
  // The tree still gives all three rows, each with its details set to null.
  ASSERT_EQ(tree.json().size(), 3u) << tree.body;
  for (const auto& row : tree.json()) EXPECT_TRUE(row["details"].is_null()) << row.dump();
  // The editor kept the right, so it reads the details directly.
  EXPECT_EQ(call({"editor", editor}, "GET", "todos?select=details&id=eq.t1&user_id=eq." + user.id, nullptr)
                .json()[0]["details"],
            "private plan");
}

TEST_F(SharedRoles, NotesOfTheListFollowTheShareAndStayTheOwners) {
  // Notes are inserted behind the row rules. The private flag is sent as text and cast to boolean
  // in the SQL.
  const auto note = [&](const std::string& id, const std::string& task, bool isPrivate) {
    adminSql(
        "insert into public.todo_notes (user_id, id, todo_id, content, is_private) values ($1, $2, $3, $4, "
        "$5::boolean)",
        {user.id, id, task, "note " + id, isPrivate ? "true" : "false"});
  };
  note("n-open", "t2", false);
  note("n-private", "t1", true);
  note("n-outside", other, false);
  const auto contentOf = [&](const std::string& id) {
    const auto rows =
        adminSql("select content from public.todo_notes where user_id = $1 and id = $2", {user.id, id});
    return rows.empty() ? std::string("<none>") : *rows[0][0];
  };
  // Roles missing from this map read none of the seeded notes. The owner's list is in id order
  // because the query orders by id.
  const std::map<std::string, std::vector<std::string>> reads = {
      {"owner", {"n-open", "n-outside", "n-private"}}, {"editor", {"n-open"}}, {"viewer", {"n-open"}}};
  for (const Role& r : everyone()) {
    const auto it = reads.find(r.name);
    // The id filter counts only the three seeded notes, so notes added earlier in the loop do not
    // change the result.
    const std::string seeded = "&id=in.(n-open,n-private,n-outside)&order=id";
    EXPECT_EQ(idsIn(call(r, "GET", "todo_notes?select=id&user_id=eq." + user.id + seeded, nullptr)),
              it == reads.end() ? std::vector<std::string>{} : it->second)
        << r.name;
    const std::string mark = "by " + r.name;
    // The status is ignored here; the stored content shows whether the write went through.
    call(r, "PATCH", "todo_notes?user_id=eq." + user.id + "&id=eq.n-open", {{"content", mark}});
    const bool writes = r.name == "owner" || r.name == "editor";
    EXPECT_EQ(contentOf("n-open") == mark, writes) << r.name;
    // An added note is the owner's row but carries the caller as its author, or an empty id when
    // the caller is anonymous.
    const std::string added = randomId("n-" + r.name);
    const nlohmann::json row = {{"user_id", user.id},  {"id", added},
                                {"todo_id", "t1"},     {"content", mark},
                                {"is_private", false}, {"author_id", r.who ? r.who->id : ""}};
    call(r, "POST", "todo_notes", row);
    EXPECT_EQ(contentOf(added) == mark, writes) << r.name << ": a note added as the owner's row";
  }
  const Role editorRole{"editor", editor};
  // An editor may change a note's content but not its privacy, its task, its deleted flag or its
  // owner.
  for (const nlohmann::json& change :
       {nlohmann::json{{"is_private", true}}, nlohmann::json{{"todo_id", other}},
        nlohmann::json{{"is_deleted", true}}, nlohmann::json{{"user_id", editor.id}}})
    EXPECT_NE(call(editorRole, "PATCH", "todo_notes?user_id=eq." + user.id + "&id=eq.n-open", change).status,
              200)
        << change.dump();
  // The editor cannot write a private note on a shared task, nor a note on a task outside the
  // list.
  for (const std::string& id : {std::string("n-private"), std::string("n-outside")}) {
    call(editorRole, "PATCH", "todo_notes?user_id=eq." + user.id + "&id=eq." + id, {{"content", "taken"}});
    EXPECT_EQ(contentOf(id), "note " + id) << id;
  }
  const nlohmann::json outside = {{"user_id", user.id},
                                  {"id", randomId("n-planted")},
                                  {"todo_id", other},
                                  {"content", "x"},
                                  {"author_id", editor.id}};
  EXPECT_NE(call(editorRole, "POST", "todo_notes", outside).status, 201) << "not on a task outside the list";
}

TEST_F(SharedRoles, MembersReadTheListsAttachmentsButNoOtherFileOfTheOwner) {
  StorageClient owner(BackendEndpoint{backendUrl(), anonKey()});
  owner.setAccessToken(user.token);
  // The attached file is named by a t1 attachment row. The loose file lies in t1's folder but has
  // no row. The third file is attached to the unshared task.
  const std::string attached = user.id + "/t1/plan.txt";
  const std::string loose = user.id + "/t1/loose.txt";
  const std::string elsewhere = user.id + "/" + other + "/note.txt";
  // Each file's content is its own path, so a download counts as read only when its body equals
  // the name.
  for (const auto& name : {attached, loose, elsewhere}) runSync(owner.upload("attachments", name, name));
  for (const auto& [task, path] : {std::pair{std::string("t1"), attached}, std::pair{other, elsewhere}})
    ASSERT_EQ(post("task_attachments",
                   {{"user_id", user.id}, {"task_id", task}, {"storage_path", path}, {"file_name", "f.txt"}})
                  .status,
              201);
  // Any exception counts as a refused read.
  const auto reads = [](const Role& r, const std::string& name) {
    StorageClient client(BackendEndpoint{backendUrl(), anonKey()});
    if (r.who) client.setAccessToken(r.who->token);
    try {
      return runSync(client.download("attachments", name)) == name;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const Role& r : everyone()) {
    const bool owns = r.name == "owner";
    const bool member = owns || r.name == "editor" || r.name == "viewer";
    const Reply rows = call(r, "GET", "task_attachments?select=storage_path&user_id=eq." + user.id, nullptr);
    // The owner sees both attachment rows, members see only t1's, and everyone else sees none.
    EXPECT_EQ(rows.status == 200 ? rows.json().size() : 0u, owns ? 2u : member ? 1u : 0u) << r.name;
    EXPECT_EQ(reads(r, attached), member) << r.name;
    EXPECT_EQ(reads(r, loose), owns) << r.name << ": a file no attachment names";
    EXPECT_EQ(reads(r, elsewhere), owns) << r.name << ": a task outside the list";
  }
  // An attachment row cannot name, nor lend out, a file of somebody else's folder.
  StorageClient strangerFiles(BackendEndpoint{backendUrl(), anonKey()});
  strangerFiles.setAccessToken(stranger.token);
  // This file lies in the stranger's own folder, uploaded with the stranger's token.
  const std::string foreign = stranger.id + "/x/secret.txt";
  runSync(strangerFiles.upload("attachments", foreign, foreign));
  // The owner may not create an attachment row that names a file outside the owner's folder.
  EXPECT_EQ(post("task_attachments",
                 {{"user_id", user.id}, {"task_id", "t1"}, {"storage_path", foreign}, {"file_name", "s.txt"}})
                .status,
            403);
  // The row is forced in behind the rules to show that the row alone does not lend the file to the
  // editor.
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
      " values ($1, 't1', $2, 's.txt')",
      {user.id, foreign});
  EXPECT_FALSE(reads({"editor", editor}, foreign));
}

// An editor's push carries the billable flag and clears a due time set back
// to none; a row of an older app, without them, keeps what is stored; an
// owner's change of the flag since the base makes the row stale.
TEST_F(SharedRoles, AnEditorsPushCarriesBillableAndClearsADueTime) {
  // The stored due time is 1000, the same as the base below, so the base matches what is stored.
  adminSql("update public.todos set due_at = 1000 where user_id = $1 and id = 't1'", {user.id});
  const auto stored = [&] {
    const auto rows = adminSql(
        "select concat_ws('|', text, coalesce(due_at::text, 'none'), coalesce(billable::text, 'none')) "
        "from public.todos where user_id = $1 and id = 't1'",
        {user.id});
    return *rows.at(0)[0];
  };
  const auto pushOne = [&](const nlohmann::json& row, const nlohmann::json& base) {
    const Reply r = pushRows({"editor", editor}, {{{"row", row}, {"base", base}}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The skipped list is re-parsed from its dump to turn it into a plain json array.
    return r.status == 200 ? nlohmann::json::parse(r.json()["skipped"].dump()) : nlohmann::json();
  };
  nlohmann::json base = node("t1", list, "one");
  base["due_at"] = 1000;
  base["billable"] = nullptr;
  // The row clears the due time and sets billable. The stored row becomes one|none|true.
  nlohmann::json row = base;
  row["due_at"] = nullptr;
  row["billable"] = true;
  EXPECT_TRUE(pushOne(row, base).empty());
  EXPECT_EQ(stored(), "one|none|true");

  // node() carries neither due_at nor billable, as a row from an older app would, so both stored
  // values stay.
  EXPECT_TRUE(pushOne(node("t1", list, "older app"), node("t1", list, "one")).empty());
  EXPECT_EQ(stored(), "older app|none|true") << "left out, the stored values stay";

  // The owner clears billable, so the member's base with billable true no longer matches and the
  // row is stale. The stored text stays older app.
  ASSERT_EQ(patch("todos?user_id=eq." + user.id + "&id=eq.t1", {{"billable", false}}, user).status, 200);
  nlohmann::json mine = node("t1", list, "mine");
  mine["billable"] = true;
  nlohmann::json seen = node("t1", list, "older app");
  seen["billable"] = true;
  const auto skipped = pushOne(mine, seen);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["reason"], "stale");
  EXPECT_EQ(skipped[0]["row"]["billable"], false) << "the stored flag comes back to merge";
  EXPECT_EQ(stored(), "older app|none|false");
}

TEST_F(SharedRoles, OnlyTheInviteeSeesAPendingInvitationAndOnlyMembersSeeTheOwner) {
  for (const Role& r : everyone()) {
    // The procedure takes no arguments and answers only for the caller.
    const Reply pending = call(r, "POST", "rpc/get_pending_shared_invitations", nlohmann::json::object());
    if (r.name == "invited") {
      ASSERT_EQ(pending.status, 200) << pending.body;
      ASSERT_EQ(pending.json().size(), 1u) << pending.body;
      EXPECT_EQ(pending.json()[0]["list_title"], "List");
      EXPECT_EQ(pending.json()[0]["owner_email"], user.email);
      // The invitee was created without the edit right.
      EXPECT_EQ(pending.json()[0]["can_edit"], false);
    } else {
      EXPECT_TRUE(pending.status != 200 || pending.json().empty()) << r.name << ": " << pending.body;
    }
    // Members learn the owner's address and name, never the rest of the profile row.
    const Reply row = call(r, "GET", "profiles?select=email&id=eq." + user.id, nullptr);
    // Only the owner reads the profile row itself. Members get the owner's details through
    // get_shared_list_owners instead.
    const bool rowSeen = row.status == 200 && row.json().size() == 1;
    EXPECT_EQ(rowSeen, r.name == "owner") << r.name << ": " << row.status << " " << row.body;
    const Reply owners = call(r, "POST", "rpc/get_shared_list_owners", nlohmann::json::object());
    const bool member = r.name == "editor" || r.name == "viewer";
    if (member) {
      ASSERT_EQ(owners.status, 200) << r.name << ": " << owners.body;
      ASSERT_EQ(owners.json().size(), 1u) << r.name << ": " << owners.body;
      EXPECT_EQ(owners.json()[0]["id"], user.id);
      EXPECT_EQ(owners.json()[0]["email"], user.email);
      EXPECT_FALSE(owners.json()[0].contains("mail_signature"));
    } else {
      EXPECT_TRUE(owners.status != 200 || owners.json().empty()) << r.name << ": " << owners.body;
    }
  }
  // Declined, the invitation is gone from the list and cannot be taken back.
  const Reply row = get("shared_list_members?select=id&invited_email=eq." + invited.email);
  ASSERT_EQ(row.json().size(), 1u);
  const std::string id = row.json()[0]["id"];
  const Role invitee{"invited", invited};
  // The invitee declines, naming itself as member_id.
  EXPECT_EQ(call(invitee, "PATCH", "shared_list_members?id=eq." + id,
                 {{"member_id", invited.id}, {"status", "declined"}})
                .status,
            200);
  EXPECT_EQ(call(invitee, "POST", "rpc/get_pending_shared_invitations", nlohmann::json::object()).body, "[]");
  // Once declined, the invitee cannot turn its invitation back to accepted.
  EXPECT_NE(call(invitee, "PATCH", "shared_list_members?id=eq." + id, {{"status", "accepted"}}).status, 200);
}

}  // namespace
}  // namespace tamlo::server::testing
