#include "tree/owner_filter.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/log.h"
#include "teams/team_access.h"
#include "unit/settings/fake_preference_store.h"

namespace tamlo {
namespace {

TEST(OwnerFilterTest, ParseAndEncodeRoundTrip) {
  struct Case {
    std::optional<std::string_view> text;
    OwnerFilterKind kind;
    std::optional<std::string> teamId;
    std::string encoded;
    std::string shown;
  };
  // Null or empty text means all and encodes to "". Only the exact text "@mine" means mine, so
  // "@Mine" becomes a team id, as does any other text.
  const std::vector<Case> cases = {
      {std::nullopt, OwnerFilterKind::all, std::nullopt, "", "OwnerFilter(all)"},
      {"", OwnerFilterKind::all, std::nullopt, "", "OwnerFilter(all)"},
      {"@mine", OwnerFilterKind::mine, std::nullopt, "@mine", "OwnerFilter(@mine)"},
      {"t1", OwnerFilterKind::team, "t1", "t1", "OwnerFilter(t1)"},
      {"@Mine", OwnerFilterKind::team, "@Mine", "@Mine", "OwnerFilter(@Mine)"},
  };
  for (const Case& c : cases) {
    OwnerFilter f = OwnerFilter::parse(c.text);
    EXPECT_EQ(f.kind(), c.kind) << c.shown;
    EXPECT_EQ(f.teamId(), c.teamId) << c.shown;
    EXPECT_EQ(f.encode(), c.encoded);
    EXPECT_EQ(f.toString(), c.shown);
    // Parsing the encoding must give back an equal filter for every case.
    EXPECT_EQ(OwnerFilter::parse(f.encode()), f) << c.shown;
  }
}

TEST(OwnerFilterTest, EqualityAndHash) {
  EXPECT_EQ(OwnerFilter::parse("t1"), OwnerFilter::parse("t1"));
  EXPECT_NE(OwnerFilter::parse("t1"), OwnerFilter::parse("t2"));
  EXPECT_NE(OwnerFilter::all(), OwnerFilter::mine());
  // Four inserted values with two equal ones leave three.
  std::unordered_set<OwnerFilter> set{OwnerFilter::parse("t1"), OwnerFilter::parse("t1"), OwnerFilter::all(),
                                      OwnerFilter::mine()};
  EXPECT_EQ(set.size(), 3u);
}

TEST(OwnerFilterTest, ResolvedAgainstLoadedTeams) {
  const std::vector<std::string> loaded = {"t1", "t2"};
  const std::vector<std::string> none;
  struct Case {
    OwnerFilter filter;
    const std::vector<std::string>* ids;
    OwnerFilter expected;
  };
  // A team filter falls back to all when its id is absent from the loaded ids, even an empty list.
  // A null list means teams are not loaded yet, so the filter is kept. mine and all never change.
  const std::vector<Case> cases = {
      {OwnerFilter::forTeam("t1"), &loaded, OwnerFilter::forTeam("t1")},
      {OwnerFilter::forTeam("t3"), &loaded, OwnerFilter::all()},
      {OwnerFilter::forTeam("t3"), &none, OwnerFilter::all()},
      {OwnerFilter::forTeam("t3"), nullptr, OwnerFilter::forTeam("t3")},  // teams not loaded yet
      {OwnerFilter::mine(), &none, OwnerFilter::mine()},
      {OwnerFilter::all(), &loaded, OwnerFilter::all()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter.resolved(c.ids), c.expected) << c.filter.toString();
}

TEST(OwnerFilterTest, AcceptsAndResponsibility) {
  const std::optional<std::string> personal;
  const std::optional<std::string> teamA = "a", teamB = "b";
  // accepts takes the owner team id, where an empty optional means a personal item. mine accepts
  // only personal items, and a team filter only its own team.
  EXPECT_TRUE(OwnerFilter::all().accepts(personal));
  EXPECT_TRUE(OwnerFilter::all().accepts(teamA));
  EXPECT_TRUE(OwnerFilter::mine().accepts(personal));
  EXPECT_FALSE(OwnerFilter::mine().accepts(teamA));
  EXPECT_TRUE(OwnerFilter::forTeam("a").accepts(teamA));
  EXPECT_FALSE(OwnerFilter::forTeam("a").accepts(teamB));
  EXPECT_FALSE(OwnerFilter::forTeam("a").accepts(personal));

  struct Case {
    std::optional<std::string> assignee, me, team;
    bool expected;
  };
  // A personal task is always mine, whoever it is assigned to. A team task is mine only if someone
  // is signed in and that user is its assignee.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, true},  // personal: always
      {"u2", "u1", std::nullopt, true},
      {std::nullopt, "u1", "a", false},  // unassigned team task
      {"u1", std::nullopt, "a", false},  // nobody signed in
      {"u1", "u1", "a", true},
      {"u2", "u1", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isMyResponsibility(c.assignee, c.me, c.team), c.expected);
}

TEST(OwnerFilterTest, SelectsNodesWithAndWithoutAssignedToMe) {
  auto personal = TodoNode::make("p", "personal", false, {.assigneeId = "someone"});
  auto mineInA = TodoNode::make("a1", "mine in a", false, {.ownerTeamId = "a", .assigneeId = "me"});
  auto openInA = TodoNode::make("a2", "open in a", false, {.ownerTeamId = "a"});
  auto otherInB = TodoNode::make("b1", "other in b", false, {.ownerTeamId = "b", .assigneeId = "you"});
  const std::vector<TodoNodePtr> children = {personal, mineInA, openInA, otherInB};
  // Joins ids with a trailing space so the order of the kept nodes is checked too.
  auto ids = [](const std::vector<TodoNodePtr>& nodes) {
    std::string out;
    for (const auto& n : nodes) out += n->id + " ";
    return out;
  };
  EXPECT_EQ(ids(filterByOwner(children, OwnerFilter::all())), "p a1 a2 b1 ");
  EXPECT_EQ(ids(filterByOwner(children, OwnerFilter::mine())), "p ");
  EXPECT_EQ(ids(filterByOwner(children, OwnerFilter::forTeam("a"))), "a1 a2 ");

  struct Case {
    OwnerFilter filter;
    bool assignedToMeOnly;
    std::optional<std::string> me;
    std::string expected;
  };
  // Tracing all with assignedToMeOnly: p passes as a personal task although it is assigned to
  // someone else. a1 is assigned to me, while a2 is unassigned and b1 belongs to another user.
  // With nobody signed in only p remains.
  const std::vector<Case> cases = {
      {OwnerFilter::all(), false, "me", "p a1 a2 b1 "}, {OwnerFilter::all(), true, "me", "p a1 "},
      {OwnerFilter::all(), true, std::nullopt, "p "},   {OwnerFilter::forTeam("a"), true, "me", "a1 "},
      {OwnerFilter::mine(), true, "me", "p "},
  };
  for (const Case& c : cases) {
    std::vector<TodoNodePtr> passed;
    for (const auto& n : children)
      if (passesOwnerSelection(*n, c.filter, c.assignedToMeOnly, c.me)) passed.push_back(n);
    EXPECT_EQ(ids(passed), c.expected) << c.filter.toString() << " assignedToMeOnly=" << c.assignedToMeOnly;
  }
}

models::Team team(std::string id, std::string name = "") {
  return models::Team{.id = std::move(id), .name = std::move(name), .createdBy = "creator"};
}

TEST(TeamAccessTest, EditRightsByPhase) {
  using models::TeamRole;
  auto node = [](std::optional<std::string> team) {
    return TodoNode::make("n", "n", false, {.ownerTeamId = team});
  };
  auto store = std::make_shared<testing::FakePreferenceStore>();
  // loadCache is never called, so teams stay unloaded. The seeded entry lets clear() later be
  // checked for removing it.
  store->values[CachedTeamService::kCacheKey] = std::string("[]");
  CachedTeamService teams(store);
  bool profile = true;
  teams.setProfileProbe([&] { return profile; });

  // Before any roles are known.
  EXPECT_TRUE(teams.canEditNode(*node(std::nullopt)));
  EXPECT_FALSE(teams.canEditNode(*node("a")));
  EXPECT_FALSE(teams.serverRejectsWrite(*node("a"))) << "teams not loaded";

  teams.setTeams({team("a", "Alpha"), team("b", "Beta"), team("c", "Gamma")},
                 {{"a", TeamRole::observer}, {"b", TeamRole::member}, {"c", TeamRole::admin}});
  struct Case {
    std::optional<std::string> team;
    bool canEdit, rejected;
  };
  // An observer cannot edit and the server would reject the write. Members and admins can edit. A
  // team not in the list is treated like an observer, while personal nodes are always editable.
  const std::vector<Case> cases = {
      {std::nullopt, true, false}, {"a", false, true},    {"b", true, false},
      {"c", true, false},          {"gone", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teams.canEditNode(*node(c.team)), c.canEdit) << c.team.value_or("personal");
    EXPECT_EQ(teams.serverRejectsWrite(*node(c.team)), c.rejected) << c.team.value_or("personal");
  }
  profile = false;
  EXPECT_FALSE(teams.serverRejectsWrite(*node("a"))) << "no cached profile";
  EXPECT_EQ(teams.teamIds(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(teams.teamById("b")->name, "Beta");
  EXPECT_EQ(teams.teamById(std::nullopt), std::nullopt);
  EXPECT_EQ(teams.teamById("gone"), std::nullopt);
  EXPECT_TRUE(teams.hasTeams());
  // clear() empties the teams, resets the loaded flag and deletes the cache key from the store.
  teams.clear();
  EXPECT_FALSE(teams.teamsLoaded());
  EXPECT_FALSE(teams.hasTeams());
  EXPECT_FALSE(store->containsKey(CachedTeamService::kCacheKey))
      << "the next user must not inherit these roles";
}

TEST(TeamAccessTest, LoadCacheDocuments) {
  using models::TeamRole;
  struct Case {
    const char* name;
    std::optional<std::string> doc;
    bool loaded;
    std::vector<std::string> ids;
    std::optional<TeamRole> roleOfT1;
    bool logs;
  };
  // Reading the cache: a missing, empty or non-list document silently stays unloaded, while
  // malformed JSON and too-deep nesting log. A missing role reads as member, and an unknown role
  // reads as observer and logs. Non-object entries are skipped. An entry without created_by stops
  // the read but keeps the teams before it (t1 as member). A non-text role stops the read and
  // keeps nothing.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false, {}, std::nullopt, false},
      {"empty", "", false, {}, std::nullopt, false},
      {"an object", R"({"id":"t1","created_by":"u"})", false, {}, std::nullopt, false},
      {"malformed", R"([{"id":"t1")", false, {}, std::nullopt, true},
      {"empty list", "[]", true, {}, std::nullopt, false},
      {"roles",
       R"([{"id":"t1","name":"A","created_by":"u","role":"observer"},{"id":"t2","created_by":"u","role":"admin"}])",
       true,
       {"t1", "t2"},
       TeamRole::observer,
       false},
      {"no role reads as member", R"([{"id":"t1","created_by":"u"}])", true, {"t1"}, TeamRole::member, false},
      {"an unknown role grants nothing",
       R"([{"id":"t1","created_by":"u","role":"owner"}])",
       true,
       {"t1"},
       TeamRole::observer,
       true},
      {"non-objects skipped",
       R"([1,"x",{"id":"t1","created_by":"u","role":"admin"}])",
       true,
       {"t1"},
       TeamRole::admin,
       false},
      {"a team without created_by stops the read",
       R"([{"id":"t1","created_by":"u"},{"id":"t2"},{"id":"t3","created_by":"u"}])",
       false,
       {"t1"},
       TeamRole::member,
       true},
      {"a role that is no text stops the read",
       R"([{"id":"t1","created_by":"u","role":3}])",
       false,
       {},
       std::nullopt,
       true},
      {"absurdly deep",
       "[" + std::string(5000, '[') + std::string(5000, ']') + "]",
       false,
       {},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<testing::FakePreferenceStore>();
    if (c.doc) store->values[CachedTeamService::kCacheKey] = *c.doc;
    CachedTeamService teams(store);
    int notified = 0;
    // The listener must fire exactly once when the cache loads and never when it does not.
    teams.addListener([&] { ++notified; });
    // Collects the log output written while it exists; the test only checks whether any text
    // appeared.
    log::Capture logs;
    teams.loadCache();
    EXPECT_EQ(teams.teamsLoaded(), c.loaded) << c.name;
    EXPECT_EQ(notified, c.loaded ? 1 : 0) << c.name;
    EXPECT_EQ(teams.teamIds(), c.ids) << c.name;
    EXPECT_EQ(teams.roleIn("t1"), c.roleOfT1) << c.name;
    EXPECT_EQ(!logs.text().empty(), c.logs) << c.name << ": " << logs.text();
  }
}

}  // namespace
}  // namespace tamlo
