/*
 * Tests BackendTeamService against FakeTeamBackend: refreshes that sort teams, record roles and
 * invitations and write a cache a new service can read back; the membership-changed flag and its
 * take-and-clear; overlapping refreshes; clearing on sign-out; member lists joined with profiles;
 * invitations, avatar uploads, deletion and member changes; and the edit rights that follow from
 * roles. The fixture hands the fake to the service through connect but keeps a raw pointer to
 * steer it, and runSync drives each coroutine to its end. Both user callbacks read the fixture's
 * user, so resetting it signs out for the next refresh, and the fake clock starts at 1000, which
 * shows up in avatar paths.
 */
#include "teams/team_service.h"
#include "teams/team_edit_rules.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "tree/todo_node.h"
#include "unit/teams/fake_team_backend.h"

namespace tamlo {
namespace {

using models::TeamRole;
using tamlo::testing::FakeTeamBackend;
using tamlo::testing::runSync;

// Row of user "me" whose id is built from team and status, e.g. ("a", "admin", "accepted") gives
// "m-a-accepted".
nlohmann::json membership(const std::string& team, const std::string& role, const std::string& status) {
  return tamlo::testing::membershipRow("m-" + team + "-" + status, team, "me", role, status, "me@x.org");
}
// Created by "someone", so the user never created these teams.
nlohmann::json teamRow(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"created_by", "someone"}};
}

class TeamServiceTest : public ::testing::Test {
 protected:
  TeamServiceTest() {
    // The raw pointer is taken before ownership moves into the service and stays usable while the
    // service keeps the backend.
    auto fake = std::make_unique<FakeTeamBackend>();
    backend = fake.get();
    service.connect(std::move(fake));
  }
  std::shared_ptr<platform::PreferenceStore> store = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock{1'000};
  std::optional<std::string> user = "me";
  BackendTeamService service{store, clock, {[this] { return user; }, [this] { return user; }}};
  FakeTeamBackend* backend = nullptr;
};

TEST_F(TeamServiceTest, RefreshSortsTeamsRecordsRolesAndInvitationsAndWritesTheCache) {
  backend->memberships = {membership("b", "observer", "accepted"), membership("a", "admin", "accepted"),
                          membership("c", "member", "pending")};
  backend->teams = {teamRow("b", "beta"), teamRow("a", "Alpha")};
  runSync(service.refresh());

  ASSERT_EQ(service.teamIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(service.canManage("a"));
  EXPECT_FALSE(service.canEditOwnedBy("b"));
  ASSERT_EQ(service.pendingInvitations().size(), 1u);
  EXPECT_EQ(service.pendingInvitations()[0].teamId, "c");
  // The first refresh only joins teams, so no change is flagged.
  EXPECT_FALSE(service.membershipChanged());

  // A fresh service reads the roles back from the cache document.
  BackendTeamService restarted{store, clock, {}};
  restarted.loadCache();
  EXPECT_EQ(restarted.teamIds(), service.teamIds());
  EXPECT_EQ(restarted.roleIn("a"), TeamRole::admin);
  EXPECT_EQ(restarted.roleIn("b"), TeamRole::observer);
  EXPECT_TRUE(restarted.teamsLoaded());
}

TEST_F(TeamServiceTest, LosingATeamSetsMembershipChangedJoiningDoesNot) {
  backend->memberships = {membership("a", "member", "accepted")};
  backend->teams = {teamRow("a", "A")};
  runSync(service.refresh());
  backend->memberships.push_back(membership("b", "member", "accepted"));
  backend->teams.push_back(teamRow("b", "B"));
  runSync(service.refresh());
  // Joining a second team does not count as a change.
  EXPECT_FALSE(service.takeMembershipChanged());

  backend->memberships = {};
  runSync(service.refresh());
  EXPECT_TRUE(service.teams().empty());
  // take returns the flag and clears it, as the next line checks.
  EXPECT_TRUE(service.takeMembershipChanged());
  EXPECT_FALSE(service.membershipChanged());
}

// A right to edit taken away asks for the full pull a lost team asks for,
// so rows the backend refuses are shown as stored again.
TEST_F(TeamServiceTest, LosingTheRightToEditSetsMembershipChanged) {
  const struct {
    const char* before;
    const char* after;  // nullptr: removed from the team
    bool changed;
  } cases[] = {
      {"member", "observer", true}, {"admin", "observer", true},   {"observer", nullptr, true},
      {"member", "admin", false},   {"observer", "member", false}, {"member", "member", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + (c.after ? c.after : "removed"));
    backend->memberships = {membership("a", c.before, "accepted")};
    backend->teams = {teamRow("a", "A")};
    runSync(service.refresh());
    // Clears the flag left by the first refresh, so only the second refresh is judged.
    service.takeMembershipChanged();
    int notified = 0;
    ListenerSubscription sub(service, [&] { ++notified; });
    // Cleared first so the removal case leaves no membership rows at all.
    backend->memberships.clear();
    if (c.after) backend->memberships = {membership("a", c.after, "accepted")};
    runSync(service.refresh());
    EXPECT_EQ(service.takeMembershipChanged(), c.changed);
    EXPECT_EQ(notified, 1) << "open pages hear of every refresh";
    EXPECT_EQ(service.canEditOwnedBy("a"), c.after && std::string(c.after) != "observer");
  }
}

TEST_F(TeamServiceTest, AFailedRefreshKeepsTheTeamsAndMarksThemLoaded) {
  backend->memberships = {membership("a", "member", "accepted")};
  backend->teams = {teamRow("a", "A")};
  runSync(service.refresh());
  backend->failReads = true;
  runSync(service.refresh());
  EXPECT_EQ(service.teamIds(), std::vector<std::string>{"a"});
  EXPECT_TRUE(service.teamsLoaded());

  // The node's team "gone" is in no loaded team, so its write counts as one the server would
  // reject.
  TodoNode foreign("f", "F", false, {.ownerTeamId = "gone"});
  EXPECT_TRUE(service.serverRejectsWrite(foreign));
}

TEST_F(TeamServiceTest, OnlyTheNewestStartedRefreshApplies) {
  platform::Completion<TeamRows> older, newer;
  // Gates are taken in start order, so the first refresh waits on older and the second on newer.
  backend->gates = {older, newer};
  backend->teams = {teamRow("a", "A")};
  auto first = platform::start(service.refresh());
  auto second = platform::start(service.refresh());
  // The newer one (the user just accepted: admin) answers first ...
  newer.resolve(TeamRows{membership("a", "admin", "accepted")});
  tamlo::testing::drainMainContext();
  ASSERT_TRUE(second.isDone());
  // ... and the older answer (still observer) arrives late.
  older.resolve(TeamRows{membership("a", "observer", "accepted")});
  tamlo::testing::drainMainContext();
  ASSERT_TRUE(first.isDone());
  // Admin comes from the newer answer: the late older answer is dropped rather than overwriting
  // it.
  EXPECT_EQ(service.roleIn("a"), TeamRole::admin);
}

TEST_F(TeamServiceTest, ClearWithoutAUserDropsEverythingAndTheCache) {
  backend->memberships = {membership("a", "member", "accepted"), membership("p", "member", "pending")};
  backend->teams = {teamRow("a", "A")};
  runSync(service.refresh());
  // Resetting the user makes the next refresh act as a sign-out.
  user.reset();
  runSync(service.refresh());
  EXPECT_TRUE(service.teams().empty());
  EXPECT_TRUE(service.pendingInvitations().empty());
  EXPECT_FALSE(service.teamsLoaded());
  EXPECT_FALSE(store->getString(CachedTeamService::kCacheKey).has_value());
}

TEST_F(TeamServiceTest, MembersAreEnrichedWithProfilesAndCachedOnlyThen) {
  backend->members = {{{"id", "m1"},
                       {"team_id", "a"},
                       {"user_id", "u1"},
                       {"invited_email", "u1@x.org"},
                       {"role", "member"},
                       {"status", "accepted"}},
                      {{"id", "m2"},
                       {"team_id", "a"},
                       {"invited_email", "new@x.org"},
                       {"role", "member"},
                       {"status", "pending"}}};
  // The "junk" entry is not a profile object and is skipped while the well-formed profile still
  // applies.
  backend->profiles = {{{"user_id", "u1"}, {"display_name", "Ute"}, {"avatar_url", nullptr}}, "junk"};
  const auto members = runSync(service.membersOf("a"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].displayLabel(), "Ute");
  // m2 has no user id, so its label falls back to the invited email.
  EXPECT_EQ(members[1].displayLabel(), "new@x.org");
  // memberByUserId reads what membersOf stored, so it needs that earlier call.
  EXPECT_EQ(service.memberByUserId("a", "u1")->displayName, "Ute");
  EXPECT_FALSE(service.memberByUserId("a", std::nullopt));

  // A profile of the wrong shape leaves the rows plain and uncached.
  backend->profiles = {{{"user_id", "u1"}, {"display_name", 7}}};
  // The fake ignores the team id, so team "b" gets the same two rows, but a display name of 7 is
  // the wrong shape.
  EXPECT_EQ(runSync(service.membersOf("b")).size(), 2u);
  EXPECT_TRUE(service.cachedMembers("b").empty());
}

TEST_F(TeamServiceTest, InvitationsAreWrittenTrimmedInLowerCaseAndReportTheMail) {
  EXPECT_EQ(runSync(service.inviteMember("  Ann@Example.ORG ", TeamRole::observer, "a")),
            InviteOutcome::sent);
  EXPECT_EQ(backend->writes.back()["invited_email"], "ann@example.org");
  EXPECT_EQ(backend->writes.back()["role"], "observer");
  // The function is called with the id the insert returned, "m-new", so the mail goes to the saved
  // row.
  EXPECT_EQ(backend->calls.back(), R"(send-team-invitation {"memberId":"m-new"})");

  backend->functionStatus = 502;
  // A 502 answer or a thrown call still leaves the invitation saved, only without its mail; a
  // failed insert fails the whole invitation.
  EXPECT_EQ(runSync(service.inviteMember("b@x.org", TeamRole::member, "a")), InviteOutcome::savedWithoutMail);
  backend->failFunction = true;
  EXPECT_EQ(runSync(service.inviteMember("b@x.org", TeamRole::member, "a")), InviteOutcome::savedWithoutMail);
  backend->failWrites = true;
  EXPECT_EQ(runSync(service.inviteMember("b@x.org", TeamRole::member, "a")), InviteOutcome::failed);
}

TEST_F(TeamServiceTest, TeamPicturesArePicturesWithANormalisedPath) {
  backend->memberships = {membership("a", "admin", "accepted")};
  backend->teams = {
      {{"id", "a"}, {"name", "A"}, {"created_by", "me"}, {"avatar_path", "teams/a/avatar/1.png"}}};
  runSync(service.refresh());
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // The clock reads 1000, so the new path is teams/a/avatar/1000.png; the extension follows the
  // detected bytes, not the given name "P.N-G".
  const auto url = runSync(service.uploadTeamAvatar(png, "P.N-G", "a"));
  ASSERT_TRUE(url);
  EXPECT_EQ(backend->uploads.back(), "teams/a/avatar/1000.png image/png");
  EXPECT_EQ(*url, "https://b/public/teams/a/avatar/1000.png");
  // The previous avatar_path is removed once the new upload is in place.
  EXPECT_EQ(backend->removals, std::vector<std::string>{"teams/a/avatar/1.png"});

  // An SVG named .png, or any other bytes, never leave the machine.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  EXPECT_FALSE(runSync(service.uploadTeamAvatar(svg, "png", "a")));
  EXPECT_EQ(backend->uploads.size(), 1u);
  // The length is given because the literal holds NUL bytes, which would otherwise end the string
  // early.
  const std::string webp = std::string("RIFF\0\0\0\0WEBP", 12);
  EXPECT_EQ(BackendTeamService::pictureType(webp), "image/webp");
  EXPECT_EQ(BackendTeamService::pictureType("\xff\xd8\xff\xe0"), "image/jpeg");
}

TEST_F(TeamServiceTest, DeletingCountsOnlyA200AsDone) {
  struct Case {
    int status;
    bool failCall;
    bool done;
  };
  for (const Case& c :
       std::vector<Case>{{200, false, true}, {204, false, false}, {403, false, false}, {0, true, false}}) {
    backend->functionStatus = c.status;
    backend->failFunction = c.failCall;
    service.takeMembershipChanged();
    EXPECT_EQ(runSync(service.deleteTeam("a")), c.done) << c.status;
    EXPECT_EQ(service.membershipChanged(), c.done) << c.status;
  }
}

// Two accepted rows of one team (an invitation accepted twice) give the
// higher role, whichever comes first, as the server's rules do.
TEST_F(TeamServiceTest, OfSeveralAcceptedRowsOfATeamTheHighestRoleCounts) {
  backend->teams = {teamRow("a", "A")};
  // Both orders are run, so the result cannot depend on which row comes first.
  for (const bool adminFirst : {true, false}) {
    auto admin = membership("a", "admin", "accepted");
    auto observer = tamlo::testing::membershipRow("m-a-2", "a", "me", "observer");
    backend->memberships = adminFirst ? TeamRows{admin, observer} : TeamRows{observer, admin};
    runSync(service.refresh());
    EXPECT_EQ(service.roleIn("a"), TeamRole::admin) << adminFirst;
    EXPECT_EQ(service.teamIds(), std::vector<std::string>{"a"});
  }
}

// The rules refuse a member change by changing no row: that is no success.
TEST_F(TeamServiceTest, AMemberChangeThatChangedNoRowIsNotDone) {
  // Without refuseSilently the fake reports the row as changed, so removal succeeds.
  EXPECT_TRUE(runSync(service.removeMember("m1")));
  backend->refuseSilently = true;
  EXPECT_FALSE(runSync(service.removeMember("m1")));
  EXPECT_FALSE(runSync(service.setMemberRole("m1", TeamRole::observer)));
  EXPECT_FALSE(runSync(service.leaveTeam("m1")));
  EXPECT_FALSE(runSync(service.respondToInvitation("m1", true)));
}

TEST(TeamInvitations, OnlyAddressesAreInvited) {
  // Accepted addresses have one "@" with text on both sides and no whitespace; the rejected ones
  // break one of these.
  for (const char* good : {"ann@example.org", "a@b", "first.last+tag@sub.example.org"})
    EXPECT_TRUE(teams::invitableAddress(good)) << good;
  for (const char* bad :
       {"", "not-an-address", "@example.org", "ann@", "a@b@c", "ann @example.org", "ann@ex\tample"})
    EXPECT_FALSE(teams::invitableAddress(bad)) << bad;
}

TEST_F(TeamServiceTest, EditRightsFollowTheRecordedRole) {
  backend->memberships = {membership("obs", "observer", "accepted"), membership("mem", "member", "accepted")};
  backend->teams = {teamRow("obs", "O"), teamRow("mem", "M")};
  TodoNode personal("p", "P", false);
  TodoNode observed("o", "O", false, {.ownerTeamId = "obs"});
  TodoNode foreignOwned("f", "F", false, {.ownerUserId = "other", .ownerTeamId = "mem"});
  TodoNode ownOwned("w", "W", false, {.ownerUserId = "me", .ownerTeamId = "mem"});
  // Before any role is known, team nodes are read-only.
  EXPECT_TRUE(service.canEditNode(personal));
  EXPECT_FALSE(service.canEditNode(ownOwned));
  EXPECT_FALSE(service.canOfferOwnerChange(personal));
  runSync(service.refresh());
  EXPECT_FALSE(service.canEditNode(observed));
  EXPECT_TRUE(service.canEditNode(ownOwned));
  EXPECT_TRUE(service.canOfferOwnerChange(personal));
  // Only a node the user owns may be made private, even within a team where the user may edit.
  EXPECT_FALSE(service.canMakePrivate(foreignOwned));
  EXPECT_TRUE(service.canMakePrivate(ownOwned));
  EXPECT_TRUE(service.serverRejectsWrite(observed));
  EXPECT_FALSE(service.serverRejectsWrite(ownOwned));
}

// After a restart with a stored session nothing has cached the profile yet;
// the session's user is enough to know the observer's rows would be refused.
TEST_F(TeamServiceTest, TheSessionsUserCountsWhenNoProfileIsCached) {
  backend->memberships = {membership("obs", "observer", "accepted")};
  backend->teams = {teamRow("obs", "O")};
  std::optional<std::string> session = "me", profile;
  BackendTeamService restarted{store, clock, {[&] { return session; }, [&] { return profile; }}};
  // The fixture's service refreshes and writes the cache to the shared store, which the restarted
  // service then reads.
  runSync(service.refresh());
  restarted.loadCache();
  TodoNode observed("o", "O", false, {.ownerTeamId = "obs"});
  // The profile callback gives nothing here, yet the session's user alone counts as a cached
  // profile.
  EXPECT_TRUE(restarted.hasCachedProfile());
  EXPECT_TRUE(restarted.serverRejectsWrite(observed));
  session.reset();
  EXPECT_FALSE(restarted.hasCachedProfile()) << "signed out";
  EXPECT_FALSE(restarted.serverRejectsWrite(observed)) << "signed out";
}

}  // namespace
}  // namespace tamlo
