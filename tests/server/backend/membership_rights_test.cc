// Who may create and change memberships: tables of role × action for the
// members of a shared list and of a team, each case on a fresh membership row.
// A refused change leaves the row as it was, whatever status the refusal has.
#include <algorithm>
#include <functional>
#include <tuple>

#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using Action = std::function<Reply()>;

// One labelled attempt, run as some user, and whether the rules should let it take effect;
// applied() judges the reply it returns.
struct RightsCase {
  std::string name;
  Action act;
  bool allowed;
};

// A write took effect: 201 for an insert, one row in a representation answer otherwise.
bool applied(const Reply& r) {
  // A 201 counts as an insert that happened. A 200 counts only with exactly one row in a JSON
  // array, so an empty "[]" from a PATCH or DELETE that the rules filtered out counts as refused,
  // as does any error status.
  if (r.status == 201) return true;
  if (r.status != 200) return false;
  const auto rows = r.json();
  return rows.is_array() && rows.size() == 1;
}

class SharedListRights : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    // Stops here when the base setup skipped the test, so no fixtures are written.
    if (IsSkipped()) return;
    outsider = createUser();
    // The list item is created with is_list set and id "L", which the shared_lists row then names
    // as its list_id.
    ASSERT_EQ(post("todos", todo("L", {{"text", "List"}, {"is_list", true}}), "return=minimal").status, 201);
    const Reply list = post("shared_lists", {{"list_id", "L"}, {"owner_id", user.id}});
    ASSERT_EQ(list.status, 201) << list.body;
    // The insert answers with the created row; its server-given id is what every membership row
    // refers to as shared_list_id.
    listId = list.json()[0]["id"];
  }

  // The invited user and the id of their membership row.
  struct Share {
    TestUser who;
    std::string row;
  };

  // A fresh invitee and their row, brought to `status` by the owner's
  // invitation and the invitee's own answers.
  Share share(const std::string& status) {
    // The invitation names only the address, with can_view_details the sole right granted. Any
    // status other than "pending" is reached by the invitee claiming the row and accepting; "left"
    // then takes one more step, made by the invitee.
    Share s{createUser(), ""};
    const Reply invited = post("shared_list_members", {{"shared_list_id", listId},
                                                       {"owner_id", user.id},
                                                       {"invited_email", s.who.email},
                                                       {"status", "pending"},
                                                       {"can_view_details", true},
                                                       {"can_create", false},
                                                       {"can_edit", false}});
    EXPECT_EQ(invited.status, 201) << invited.body;
    s.row = invited.json()[0]["id"];
    if (status != "pending") {
      // Claiming means writing one's own id into member_id together with the new status.
      EXPECT_TRUE(applied(answer(s, s.who, {{"member_id", s.who.id}, {"status", "accepted"}})));
    }
    if (status == "left") {
      EXPECT_TRUE(applied(answer(s, s.who, {{"status", "left"}})));
    }
    return s;
  }
  Reply answer(const Share& s, const TestUser& who, const nlohmann::json& change) {
    return patch("shared_list_members?id=eq." + s.row, change, who);
  }
  // Read as superuser, so the row is seen whatever the users may read. The result is status,
  // member_id or "-", and the three rights, joined by commas, for example
  // "pending,-,true,false,false" for a fresh invitation. It is "<gone>" when the row no longer
  // exists.
  std::string stateOf(const Share& s) {
    const auto rows = adminSql(
        "select concat_ws(',', status, coalesce(member_id::text, '-'), can_view_details, can_create, "
        "can_edit)"
        " from public.shared_list_members where id = $1",
        {s.row});
    return rows.empty() ? "<gone>" : *rows[0][0];
  }
  // A fully filled row that names the member and grants every right; the cases vary the owner and
  // status to find which inserts the rules refuse.
  nlohmann::json row(const TestUser& who, const std::string& owner, const std::string& status) {
    return {{"shared_list_id", listId}, {"owner_id", owner}, {"invited_email", who.email},
            {"member_id", who.id},      {"status", status},  {"can_view_details", true},
            {"can_create", true},       {"can_edit", true}};
  }

  TestUser outsider;
  std::string listId;
};

TEST_F(SharedListRights, RowsAreMadeByTheListOwnerOnly) {
  const TestUser& owner = user;
  nlohmann::json pendingInvite = row(outsider, owner.id, "pending");
  // Without member_id the row is the invitation the owner is allowed to make; the invitee's id
  // comes only when they claim it, as share() does.
  pendingInvite.erase("member_id");
  // Only the owner's plain pending invitation is applied. Neither an outsider acting as themself
  // or in the owner's name, nor the owner creating an accepted row or naming the member ahead of
  // time, gets a row in.
  const std::vector<RightsCase> cases = {
      {"an outsider makes themself an accepted member",
       [&] { return post("shared_list_members", row(outsider, outsider.id, "accepted"), outsider); }, false},
      {"an outsider invites in the owner's name",
       [&] { return post("shared_list_members", pendingInvite, outsider); }, false},
      {"the owner adds someone as accepted",
       [&] { return post("shared_list_members", row(outsider, owner.id, "accepted")); }, false},
      {"the owner names the member of a pending row",
       [&] { return post("shared_list_members", row(outsider, owner.id, "pending")); }, false},
      {"the owner invites", [&] { return post("shared_list_members", pendingInvite); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.act()), c.allowed) << c.name;
  // The refused self-invitation gave the outsider nothing to read or write.
  const Reply tree =
      post("rpc/get_shared_list_tree", {{"p_list_id", "L"}, {"p_owner_id", owner.id}}, outsider);
  EXPECT_EQ(tree.body, "[]");
  EXPECT_TRUE(get("shared_lists?select=link_token", outsider).json().empty());
}

// Each case starts from a fresh invitee row at the given status and patches it as the owner, the
// invitee or the outsider.
TEST_F(SharedListRights, EachChangeBelongsToTheOwnerOrTheInvitee) {
  struct Case {
    std::string name;
    std::string status;  // of the fresh row
    enum Who { Owner, Invitee, Other } who;
    nlohmann::json change;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"owner changes the rights", "accepted", Case::Owner, {{"can_edit", true}}, true},
      {"member raises their rights", "accepted", Case::Invitee, {{"can_edit", true}}, false},
      {"invitee accepts and claims",
       "pending",
       Case::Invitee,
       {{"member_id", "self"}, {"status", "accepted"}},
       true},
      {"invitee declines", "pending", Case::Invitee, {{"member_id", "self"}, {"status", "declined"}}, true},
      {"owner accepts for the invitee", "pending", Case::Owner, {{"status", "accepted"}}, false},
      {"outsider claims the invitation",
       "pending",
       Case::Other,
       {{"member_id", "self"}, {"status", "accepted"}},
       false},
      {"member leaves", "accepted", Case::Invitee, {{"status", "left"}}, true},
      {"member who left comes back", "left", Case::Invitee, {{"status", "accepted"}}, false},
      {"owner hands the row to another user", "accepted", Case::Owner, {{"member_id", "other"}}, false},
      {"member moves the row to the owner's id", "accepted", Case::Invitee, {{"owner_id", "self"}}, false},
  };
  for (const auto& c : cases) {
    const Share s = share(c.status);
    // Other stands for the outsider, who is not on the list.
    const TestUser& who = c.who == Case::Owner ? user : c.who == Case::Invitee ? s.who : outsider;
    nlohmann::json change = c.change;
    // "self" becomes the acting user's id and "other" the outsider's. For example, "owner hands
    // the row to another user" sends member_id set to the outsider's id.
    for (auto& [key, value] : change.items()) {
      if (value == "self") value = who.id;
      if (value == "other") value = outsider.id;
    }
    // The snapshot is taken after share() has finished, so only this one patch is compared.
    const std::string before = stateOf(s);
    const Reply r = answer(s, who, change);
    EXPECT_EQ(applied(r), c.allowed) << c.name << ": " << r.status << " " << r.body;
    if (!c.allowed) {
      EXPECT_EQ(stateOf(s), before) << c.name;
    }
  }
}

// The invitee and the outsider try a DELETE first and must get no row back; the owner goes last,
// because their delete removes the row and must return exactly that one row.
TEST_F(SharedListRights, OnlyTheOwnerRemovesRows) {
  const Share s = share("accepted");
  const std::string query = "/rest/v1/shared_list_members?id=eq." + s.row;
  // The cast gives both elements the type const TestUser*, since &s.who is already const while
  // &outsider is not, and the initializer list needs one type.
  for (const TestUser* who : {&s.who, static_cast<const TestUser*>(&outsider)}) {
    const Reply r = request("DELETE", query, {}, as(*who, "return=representation"));
    EXPECT_FALSE(applied(r)) << r.body;
  }
  EXPECT_TRUE(applied(request("DELETE", query, {}, as(user, "return=representation"))));
}

// The test's user is the team admin. Member and observer join through createTeam with those roles,
// while outsider belongs to no team.
class TeamRights : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    if (IsSkipped()) return;
    admin = user;
    member = createUser("Member");
    observer = createUser("Observer");
    outsider = createUser("Outsider");
    team = createTeam(admin, {{member.id, "member"}, {observer.id, "observer"}});
  }

  // An invitation carries only the team, the address, a role and a status; it never carries
  // user_id.
  nlohmann::json invitation(const TestUser& who, const std::string& status = "pending") const {
    return {{"team_id", team}, {"invited_email", who.email}, {"role", "member"}, {"status", status}};
  }
  // A fresh registered invitee and their row, brought to `status`.
  std::pair<TestUser, std::string> invitee(const std::string& status) {
    const TestUser who = createUser("Invitee");
    const Reply r = post("team_members", invitation(who), admin);
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string row = r.json()[0]["id"];
    if (status != "pending") {
      EXPECT_TRUE(applied(change(row, who, {{"status", "accepted"}})));
    }
    if (status == "left") {
      EXPECT_TRUE(applied(change(row, admin, {{"status", "left"}})));
    }
    return {who, row};
  }
  Reply change(const std::string& row, const TestUser& who, const nlohmann::json& values) {
    return patch("team_members?id=eq." + row, values, who);
  }
  // Reads internal.team_members directly rather than through the API. The result is status, role,
  // invited_email and user_id or "-", for example "pending,member,<address>,-" for a fresh
  // invitation; it is "<gone>" when the row no longer exists.
  std::string stateOf(const std::string& row) {
    const auto rows = adminSql(
        "select concat_ws(',', status, role, invited_email, coalesce(user_id::text, '-'))"
        " from internal.team_members where id = $1",
        {row});
    return rows.empty() ? "<gone>" : *rows[0][0];
  }

  TestUser admin, member, observer, outsider;
  std::string team;
};

TEST_F(TeamRights, OnlyAdminsInviteAndEveryInvitationStartsPending) {
  const TestUser target = createUser();
  nlohmann::json named = invitation(target);
  // The same invitation, but naming the target's user id in advance, which the admin may not do.
  named["user_id"] = target.id;
  // Only the admin's pending invitation without user_id is applied; members, observers and
  // outsiders may not invite at all.
  const std::vector<RightsCase> cases = {
      {"member invites", [&] { return post("team_members", invitation(target), member); }, false},
      {"observer invites", [&] { return post("team_members", invitation(target), observer); }, false},
      {"outsider invites", [&] { return post("team_members", invitation(target), outsider); }, false},
      {"admin adds an accepted member", [&] { return post("team_members", invitation(target, "accepted")); },
       false},
      {"admin names the invited user", [&] { return post("team_members", named); }, false},
      {"admin invites", [&] { return post("team_members", invitation(target)); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.act()), c.allowed) << c.name;
  // The refused accepted row gave the admin no view of the target.
  EXPECT_TRUE(get("profiles?select=id&id=eq." + target.id).json().empty());
}

// Each case starts from a fresh invitee row at the given status and patches it as the admin, the
// invitee, a plain member or the outsider.
TEST_F(TeamRights, EachChangeBelongsToTheAdminOrTheMember) {
  struct Case {
    std::string name;
    std::string status;  // of the fresh invitee's row
    enum Who { Admin, Invitee, Member, Outsider } who;
    nlohmann::json change;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"invitee accepts", "pending", Case::Invitee, {{"status", "accepted"}}, true},
      {"invitee declines", "pending", Case::Invitee, {{"status", "declined"}}, true},
      {"admin accepts for the invitee", "pending", Case::Admin, {{"status", "accepted"}}, false},
      {"another member accepts for the invitee", "pending", Case::Member, {{"status", "accepted"}}, false},
      {"outsider accepts for the invitee", "pending", Case::Outsider, {{"status", "accepted"}}, false},
      {"admin readdresses an invitation",
       "pending",
       Case::Admin,
       {{"invited_email", "x@test.invalid"}},
       false},
      {"member leaves", "accepted", Case::Invitee, {{"status", "left"}}, true},
      {"admin removes a member", "accepted", Case::Admin, {{"status", "left"}}, true},
      {"removed member comes back", "left", Case::Invitee, {{"status", "accepted"}}, false},
      {"admin brings a removed member back", "left", Case::Admin, {{"status", "accepted"}}, false},
      {"member promotes themself", "accepted", Case::Invitee, {{"role", "admin"}}, false},
      {"admin changes a role", "accepted", Case::Admin, {{"role", "observer"}}, true},
  };
  for (const auto& c : cases) {
    // A new user and a new row for every case, so one case's change never affects the next.
    const auto [who, row] = invitee(c.status);
    const TestUser& actor = c.who == Case::Admin     ? admin
                            : c.who == Case::Invitee ? who
                            : c.who == Case::Member  ? member
                                                     : outsider;
    // The superuser view is taken before the change and compared after it, whichever status a
    // refusal comes with.
    const std::string before = stateOf(row);
    const Reply r = change(row, actor, c.change);
    EXPECT_EQ(applied(r), c.allowed) << c.name << ": " << r.status << " " << r.body;
    if (!c.allowed) {
      EXPECT_EQ(stateOf(row), before) << c.name;
    }
  }
}

// A registered and an unknown address are invited the same way and must answer alike: user_id is
// null in both rows, so the inviter cannot tell whether an account exists.
TEST_F(TeamRights, AnInvitationTellsTheInviterNothingAboutTheAccount) {
  const TestUser registered = createUser("Registered Name");
  const nlohmann::json unknown = {{"team_id", team},
                                  {"invited_email", "nobody-" + randomId() + "@test.invalid"},
                                  {"role", "member"},
                                  {"status", "pending"}};
  const Reply a = post("team_members", invitation(registered));
  const Reply b = post("team_members", unknown);
  ASSERT_EQ(a.status, 201) << a.body;
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_TRUE(a.json()[0]["user_id"].is_null());
  EXPECT_TRUE(b.json()[0]["user_id"].is_null());
  const std::string row = a.json()[0]["id"];
  // While the invitation is pending, the admin neither finds the row by the invitee's id nor gets
  // their profile from the team's profile call.
  EXPECT_TRUE(get("team_members?select=id&user_id=eq." + registered.id).json().empty());
  auto profiles = [&] {
    std::set<std::string> ids;
    for (const auto& p : post("rpc/get_team_member_profiles", {{"p_team", team}}).json())
      ids.insert(p["user_id"]);
    return ids;
  };
  EXPECT_EQ(profiles().count(registered.id), 0u);

  // The invitee finds the invitation by their own id, as the app asks.
  Reply mine = get("team_members?select=id,user_id,status&user_id=eq." + registered.id, registered);
  // The same row that shows a null user_id to the admin shows the invitee their own id.
  ASSERT_EQ(mine.json().size(), 1u) << mine.body;
  EXPECT_EQ(mine.json()[0]["id"], row);
  EXPECT_EQ(mine.json()[0]["user_id"], registered.id);
  // Accepting stores the id: from then on the team sees the member and their profile.
  ASSERT_TRUE(applied(patch("team_members?id=eq." + row, {{"status", "accepted"}}, registered)));
  EXPECT_EQ(get("team_members?select=user_id&id=eq." + row).json()[0]["user_id"], registered.id);
  EXPECT_EQ(profiles().count(registered.id), 1u);
}

// An invitation goes to a plain address of someone not yet on the list, never
// to oneself; refusals answer 409 (duplicate) or 400 (the address).
TEST_F(SharedListRights, OneRowPerPersonAndOnlyPlainAddressesOfOthers) {
  // Before the cases the list has two rows: one accepted member and one invitee who declined.
  const Share accepted = share("accepted");
  const Share declined = share("pending");
  ASSERT_TRUE(
      applied(answer(declined, declined.who, {{"member_id", declined.who.id}, {"status", "declined"}})));
  const TestUser fresh = createUser();
  const auto invite = [&](const std::string& address) {
    return post("shared_list_members", {{"shared_list_id", listId},
                                        {"owner_id", user.id},
                                        {"invited_email", address},
                                        {"can_view_details", true}});
  };
  // The accepted member's address in upper case and padded with spaces still answers 409, so a
  // duplicate is found regardless of case or surrounding blanks.
  std::string shouted = accepted.who.email;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"an accepted member again", " " + shouted + " ", 409},
      {"a declined invitee again", declined.who.email, 409},
      {"the owner", user.email, 400},
      {"not an address", "not-an-address", 400},
      {"two addresses", fresh.email + ", x@example.org", 400},
      {"a fresh address", fresh.email, 201},
      {"the fresh address again", fresh.email, 409},
  };
  for (const auto& [name, address, status] : cases) EXPECT_EQ(invite(address).status, status) << name;
  // Three rows: the accepted one, the declined one and the single fresh invitation; no refused
  // insert added a row.
  EXPECT_EQ(
      adminSql("select count(*) from public.shared_list_members where shared_list_id = $1", {listId})[0][0],
      "3");
}

TEST_F(TeamRights, OneMembershipPerPersonAndOnlyPlainAddressesOfOthers) {
  // A pending invitee gives the "invited again" case; the member and observer from SetUp give the
  // cases of people already in the team.
  const auto [pending, row] = invitee("pending");
  const TestUser fresh = createUser();
  const auto invite = [&](const std::string& address, const std::string& role) {
    return post("team_members", {{"team_id", team}, {"invited_email", address}, {"role", role}}, admin);
  };
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"a member by address", member.email, 409}, {"an observer as admin", observer.email, 409},
      {"an invitee again", pending.email, 409},   {"oneself as observer", admin.email, 400},
      {"not an address", "not-an-address", 400},  {"a fresh address", fresh.email, 201},
  };
  // Every invitation asks for the observer role, so a duplicate is refused whatever role it would
  // give.
  for (const auto& [name, address, status] : cases)
    EXPECT_EQ(invite(address, "observer").status, status) << name;
  // The refused duplicate left the pending row as it was: still pending, role member, no user id.
  EXPECT_EQ(stateOf(row), "pending,member," + pending.email + ",-");
}

// Leaving (or being removed) ends the membership: the person may be invited
// again, and the new invitation is theirs to accept.
TEST_F(TeamRights, AMemberWhoLeftMayBeInvitedAgain) {
  struct Case {
    std::string name;
    bool bySelf;
  };
  // Runs once with the member leaving by themself and once with the admin removing them.
  for (const Case& c : {Case{"left by themself", true}, Case{"removed by the admin", false}}) {
    const TestUser who = createUser("Again");
    const Reply first = post("team_members", invitation(who), admin);
    ASSERT_EQ(first.status, 201) << first.body;
    const std::string oldRow = first.json()[0]["id"];
    ASSERT_TRUE(applied(change(oldRow, who, {{"status", "accepted"}})));
    ASSERT_TRUE(applied(change(oldRow, c.bySelf ? who : admin, {{"status", "left"}}))) << c.name;

    // The new invitation replaces the old row, which is gone afterwards; the new row is pending
    // with no user id until the invitee accepts it.
    const Reply again = post("team_members", invitation(who), admin);
    ASSERT_EQ(again.status, 201) << c.name << ": " << again.body;
    const std::string newRow = again.json()[0]["id"];
    EXPECT_EQ(stateOf(oldRow), "<gone>") << c.name;
    EXPECT_EQ(stateOf(newRow), "pending,member," + who.email + ",-") << c.name;
    EXPECT_TRUE(applied(change(newRow, who, {{"status", "accepted"}}))) << c.name;
    // Once back in, a further invitation is refused as before.
    EXPECT_EQ(post("team_members", invitation(who), admin).status, 409) << c.name;
  }
}

// A change the rules refuse without an error changes no row, and says so: an
// empty representation (never a row that was not written).
TEST_F(TeamRights, ARefusedChangeAnswersNoRow) {
  // The mate is made admin and then member again, so the cases below check that a demoted admin
  // keeps none of the admin's rights.
  const auto [mate, row] = invitee("accepted");
  ASSERT_TRUE(applied(change(row, admin, {{"role", "admin"}})));
  ASSERT_TRUE(applied(change(row, admin, {{"role", "member"}})));
  // Looked up as superuser, since the member's row id is needed and no API call made it.
  const std::string memberRow = *adminSql(
      "select id from internal.team_members where team_id = $1 and user_id = $2", {team, member.id})[0][0];
  // A demoted admin and an observer try what only admins do.
  const std::string before = stateOf(memberRow);
  // All four requests run while the vector is built, in order, before any reply is checked.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"remove",
       request("DELETE", "/rest/v1/team_members?id=eq." + memberRow, {}, as(mate, "return=representation"))},
      {"remove as observer", request("DELETE", "/rest/v1/team_members?id=eq." + memberRow, {},
                                     as(observer, "return=representation"))},
      {"set a role", change(memberRow, mate, {{"role", "observer"}})},
      {"rename the team", patch("teams?id=eq." + team, {{"name", "taken"}}, mate)},
  };
  for (const auto& [name, reply] : cases) {
    // Each refusal is either an error status or an empty representation, never a row.
    EXPECT_TRUE(reply.body == "[]" || reply.status >= 400)
        << name << ": " << reply.status << " " << reply.body;
  }
  EXPECT_EQ(stateOf(memberRow), before);
}

// The mail is inserted as superuser for the owner. The other user marking it read and marking an
// unknown id must get the same status (403) and the same code, so the answer does not show whether
// someone else's mail exists.
TEST(MailReadMarks, AnotherUsersMailAndAnUnknownMailAnswerAlike) {
  REQUIRE_BACKEND();
  const TestUser owner = createUser();
  const TestUser other = createUser();
  const std::string mail = randomId("mail");
  adminSql("insert into public.task_mails (id, user_id, task_id) values ($1, $2, 't')", {mail, owner.id});
  RequestOptions o;
  o.token = other.token;
  auto mark = [&](const std::string& id, RequestOptions options) {
    // The row names the marker's own id, chosen by comparing the token the options carry.
    const nlohmann::json row = {{"mail_id", id},
                                {"user_id", options.token == owner.token ? owner.id : other.id}};
    return request("POST", "/rest/v1/task_mail_reads", row.dump(), options);
  };
  const Reply foreign = mark(mail, o);
  const Reply unknown = mark(randomId("mail"), o);
  EXPECT_EQ(foreign.status, unknown.status);
  EXPECT_EQ(foreign.status, 403) << foreign.body;
  EXPECT_EQ(foreign.json()["code"], unknown.json()["code"]);
  // The refused mark stored no read row for the owner's mail.
  EXPECT_TRUE(adminSql("select 1 from public.task_mail_reads where mail_id = $1", {mail}).empty());
  // The owner marks their own mail; the app's upsert works too.
  o.token = owner.token;
  EXPECT_EQ(mark(mail, o).status, 201);
  // An upsert with merge-duplicates on mail_id,user_id answers 201 for a pair that is already
  // stored, so marking a mail read twice succeeds.
  o.prefer = "resolution=merge-duplicates,return=minimal";
  const nlohmann::json again = {{"mail_id", mail}, {"user_id", owner.id}};
  EXPECT_EQ(request("POST", "/rest/v1/task_mail_reads?on_conflict=mail_id,user_id", again.dump(), o).status,
            201);
}

}  // namespace
}  // namespace tamlo::server::testing
