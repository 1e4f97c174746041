#include "teams/owner_actions.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "teams/team_service.h"

namespace tamlo::teams {
namespace {

using models::Team;
using models::TeamMember;
using models::TeamRole;

TeamMember member(std::string id, std::optional<std::string> user, TeamRole role, std::string status) {
  TeamMember m;
  m.id = std::move(id);
  m.teamId = "mem";
  m.userId = std::move(user);
  m.role = role;
  m.status = std::move(status);
  m.invitedEmail = m.id + "@x.org";
  return m;
}

class OwnerActionsTest : public ::testing::Test {
 protected:
  // setTeams puts teams and roles in place without any backend, so role checks work at once; "obs"
  // is given an empty name on purpose.
  OwnerActionsTest() {
    teams.setTeams({Team{"mem", "Makers", "me"}, Team{"obs", "", "boss"}},
                   {{"mem", TeamRole::member}, {"obs", TeamRole::observer}});
  }
  std::shared_ptr<platform::PreferenceStore> store = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  // Both user callbacks answer "me", so nodes owned by "me" count as the user's own.
  BackendTeamService teams{
      store,
      clock,
      {[] { return std::optional<std::string>("me"); }, [] { return std::optional<std::string>("me"); }}};
  SettingsService settings{store, teams};
  std::unique_ptr<l10n::AppLocalizations> texts = l10n::lookupAppLocalizations("en");
};

// Observers, the pending invitation without an account and the member who left are dropped; "me"
// is moved to the front and the others keep their loaded order, giving me, new, adm.
TEST(TeamChoicesTest, AssigneesAreWritersWithAnAccountAndTheUserComesFirst) {
  const std::vector<TeamMember> loaded = {member("new", "u-new", TeamRole::member, "accepted"),
                                          member("obs", "u-obs", TeamRole::observer, "accepted"),
                                          member("inv", std::nullopt, TeamRole::member, "pending"),
                                          member("gone", "u-gone", TeamRole::admin, "left"),
                                          member("adm", "u-adm", TeamRole::admin, "accepted"),
                                          member("me", "me", TeamRole::member, "accepted")};
  std::vector<std::string> ids;
  for (const auto& m : assigneeCandidates(loaded, std::string("me"))) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"me", "new", "adm"}));
  // With no user known, a list holding only an observer yields no candidates.
  EXPECT_TRUE(assigneeCandidates({member("o", "u", TeamRole::observer, "accepted")}, std::nullopt).empty());
}

TEST(TeamChoicesTest, TheAvatarLetterIsTheFirstWholeCharacterUpperCased) {
  // Leading whitespace is skipped and multi-byte characters are kept whole before upper-casing;
  // empty, blank and a leading byte that starts no valid character all give "?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  makers", "M"}, {"élan", "É"}, {"ωmega", "Ω"},   {"日本", "日"},
      {"", "?"},         {" \t ", "?"}, {"\xff bad", "?"}};
  const auto en = l10n::lookupAppLocalizations("en");
  for (const auto& [text, letter] : cases) EXPECT_EQ(avatarLetter(*en, text), letter) << text;
}

TEST_F(OwnerActionsTest, OwnerRowsOfferOnlyTeamsTheUserEdits) {
  // Three rows: the first disabled with the foreign-private subtitle, the second enabled, and the
  // third the unnamed observed team, shown read-only and marked as the passed id "obs".
  const auto rows = ownerRows(teams, *texts, false, std::string("obs"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_EQ(rows[0].subtitle, texts->ownerPrivateForeign());
  EXPECT_TRUE(rows[1].enabled);
  EXPECT_EQ(rows[2].title, texts->teamsUnnamed());
  EXPECT_FALSE(rows[2].enabled);
  EXPECT_TRUE(rows[2].marked);
  EXPECT_EQ(rows[2].subtitle, texts->ownerReadOnly());
}

// The list and its inheriting child take "mem", while the explicitly owned sub-list keeps "other"
// and so does the child below it: propagation stops at an explicit owner. The choice is also
// stored as the last owner team.
TEST_F(OwnerActionsTest, GivingAListToATeamStopsAtExplicitOwnersAndPrivateClearsTheAssignee) {
  auto list = TodoNode::make("l", "List", true);
  auto inherits = TodoNode::make("a", "A", false);
  auto explicitSub = TodoNode::make("s", "Sub", true, {.ownerTeamId = "other", .ownerIsExplicit = true});
  auto below = TodoNode::make("b", "B", false, {.ownerTeamId = "other"});
  explicitSub->children.push_back(below);
  list->children = {inherits, explicitSub};

  EXPECT_TRUE(applyOwnerChoice(*list, OwnerChoice{"mem"}, teams, settings));
  EXPECT_EQ(list->ownerTeamId, "mem");
  EXPECT_EQ(inherits->ownerTeamId, "mem");
  EXPECT_EQ(explicitSub->ownerTeamId, "other");
  EXPECT_EQ(below->ownerTeamId, "other");
  EXPECT_EQ(settings.lastOwnerTeamId(), "mem");

  struct Case {
    std::string name;
    std::optional<OwnerChoice> choice;
    bool changed;
  };
  // The cases run in order on one task, so its state carries over: dismissing and re-choosing the
  // current team change nothing, the observed team is refused, and only going private changes it.
  const std::vector<Case> cases = {{"dismissed", std::nullopt, false},
                                   {"same team", OwnerChoice{"mem"}, false},
                                   {"observed team", OwnerChoice{"obs"}, false},
                                   {"private", OwnerChoice{std::nullopt}, true}};
  auto task =
      TodoNode::make("t", "T", false, {.ownerUserId = "me", .ownerTeamId = "mem", .assigneeId = "u-adm"});
  for (const Case& c : cases)
    EXPECT_EQ(applyOwnerChoice(*task, c.choice, teams, settings), c.changed) << c.name;
  // Going private clears the assignee along with the team.
  EXPECT_FALSE(task->ownerTeamId);
  EXPECT_FALSE(task->assigneeId);

  // Someone else's team task never becomes private.
  auto foreign = TodoNode::make("f", "F", false, {.ownerUserId = "them", .ownerTeamId = "mem"});
  // The owning user is "them" rather than "me", so the private choice is refused.
  EXPECT_FALSE(applyOwnerChoice(*foreign, OwnerChoice{std::nullopt}, teams, settings));
}

TEST_F(OwnerActionsTest, AssigneesChangeOnlyOnEditableTeamTasks) {
  auto task = TodoNode::make("t", "T", false, {.ownerTeamId = "mem", .assigneeId = "u1"});
  // A missing choice is a dismissal, the same assignee is no change, and an empty assignee clears
  // it.
  EXPECT_FALSE(applyAssigneeChoice(*task, std::nullopt, teams));
  EXPECT_FALSE(applyAssigneeChoice(*task, AssigneeChoice{"u1"}, teams));
  EXPECT_TRUE(applyAssigneeChoice(*task, AssigneeChoice{std::nullopt}, teams));
  EXPECT_FALSE(task->assigneeId);
  auto observed = TodoNode::make("o", "O", false, {.ownerTeamId = "obs"});
  // On the observed team the assignee can neither be changed nor shown.
  EXPECT_FALSE(applyAssigneeChoice(*observed, AssigneeChoice{"u1"}, teams));
  EXPECT_FALSE(assigneeButtonFace(*observed, teams, *texts).visible);
  EXPECT_TRUE(assigneeButtonFace(*task, teams, *texts).visible);
}

TEST_F(OwnerActionsTest, ButtonFacesFollowTheFilterAndTheRole) {
  settings.setOwnerFilter(OwnerFilter::mine());
  settings.setAssignedToMeOnly(true);
  // With the last argument true the tooltip joins the filter and the assigned-only part with " ·
  // "; with false (below) it names the filter alone.
  OwnerFilterFace face = ownerFilterFace(settings, teams, *texts, true);
  EXPECT_EQ(face.tooltip, "My entries · Assigned to me only");
  EXPECT_TRUE(face.highlighted);
  EXPECT_EQ(ownerFilterFace(settings, teams, *texts, false).tooltip, "My entries");
  settings.setOwnerFilter(OwnerFilter::all());
  settings.setAssignedToMeOnly(false);
  // "All" without assigned-only narrows nothing, so the filter button is not highlighted.
  EXPECT_FALSE(ownerFilterFace(settings, teams, *texts, true).highlighted);

  auto observed = TodoNode::make("o", "O", true, {.ownerTeamId = "obs"});
  const OwnerButtonFace owner = ownerButtonFace(*observed, teams, *texts);
  EXPECT_FALSE(owner.mayChange);
  EXPECT_EQ(owner.tooltip, texts->ownerChangeReadOnly());

  // With no teams at all, both the filter button and the owner button are hidden.
  teams.setTeams({}, {});
  EXPECT_FALSE(ownerFilterFace(settings, teams, *texts, true).visible);
  EXPECT_FALSE(ownerButtonFace(*observed, teams, *texts).visible);
}

// The context menus' owner line never calls a team item "Only me", also
// while its team is not loaded, and says when the owner comes from above.
TEST_F(OwnerActionsTest, OwnerEntryLineNamesTheTeamAndWhereTheOwnerComesFrom) {
  // The suffix marks an owner that comes from a parent rather than from the node itself.
  const std::string inherited = " · " + texts->ownerInherited();
  const struct {
    std::optional<std::string> team;
    bool isExplicit;
    std::string line;
  } cases[] = {
      {std::nullopt, false, texts->ownerPrivate()},
      {"mem", true, "\u2068Makers\u2069"},  // drawn isolated: another member named it
      {"mem", false, "\u2068Makers\u2069" + inherited},
      {"obs", true, texts->teamsUnnamed()},   // loaded without a name
      {"gone", true, texts->teamsUnnamed()},  // not loaded
      {"gone", false, texts->teamsUnnamed() + inherited},
  };
  // Each case builds a fresh node, so the cases do not affect one another.
  for (const auto& c : cases) {
    auto node = TodoNode::make("n", "N", false, {.ownerTeamId = c.team, .ownerIsExplicit = c.isExplicit});
    EXPECT_EQ(ownerEntryLine(*node, teams, *texts), c.line) << c.team.value_or("-") << " " << c.isExplicit;
  }
}

}  // namespace
}  // namespace tamlo::teams
