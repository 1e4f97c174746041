// An observer's templates tree holds a team template it may only read: its
// own templates still reach the server, and the team's rows stay as the
// team left them, whatever the installation knows of its teams and profile.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "server/templates/template_device.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::TemplateDevice;

// The server's view of one template row: owner, text, deleted, stamp.
std::string serverRow(const std::string& id) {
  std::string out;
  for (const auto& r : adminSql("select user_id, coalesce(owner_team_id, '-'), coalesce(text, ''), "
                                "is_deleted::text, updated_at::text from public.templates where id = $1",
                                {id})) {
    for (const auto& cell : r) out += cell.value_or("null") + "|";
    out += "\n";
  }
  return out;
}

bool liveOwnRow(const std::string& id, const std::string& userId) {
  return !adminSql("select 1 from public.templates where id = $1 and user_id = $2 and not is_deleted",
                   {id, userId})
              .empty();
}

struct ObservedTeam {
  TestUser owner = createUser();
  TestUser observer = createUser();
  std::string team = createTeam(owner, {{observer.id, "observer"}});
  TodoNodePtr audit = TodoNode::make("audit-" + randomId(), "Audit", true, {.ownerTeamId = team});

  // The owner pushes a team template with a step.
  ObservedTeam() {
    audit->children.push_back(TodoNode::make("step-" + randomId(), "Count", false, {.ownerTeamId = team}));
    TemplateDevice o(owner, {team}, models::TeamRole::admin);
    o.root()->children.push_back(audit);
    o.save();
  }
};

class ObservedTemplatePushTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

// What the installation knows when the observer adds a template after the
// pull: the profile is often not cached (only the account page caches it),
// the teams may be cleared and not loaded again yet.
TEST_F(ObservedTemplatePushTest, OwnTemplatesLandBesideTheObservedOne) {
  struct Case {
    const char* what;
    bool profileCached;
    bool teamsLoaded;
  };
  for (const Case& c : {Case{"roles and profile known", true, true}, Case{"no cached profile", false, true},
                        Case{"teams not loaded", true, false}}) {
    SCOPED_TRACE(c.what);
    ObservedTeam t;
    const std::string before = serverRow(t.audit->id) + serverRow(t.audit->children[0]->id);
    TemplateDevice me(t.observer, {t.team}, models::TeamRole::observer);
    me.pull();
    ASSERT_EQ(me.root()->children.size(), 1u);
    me.teams.setProfileProbe([&] { return c.profileCached; });
    if (!c.teamsLoaded) me.teams.clear();

    log::Capture logs;
    auto mine = TodoNode::make("mine-" + randomId(), "Weekly", true);
    mine->children.push_back(TodoNode::make("plan-" + randomId(), "Plan", false));
    me.root()->children.push_back(mine);
    me.save();
    EXPECT_FALSE(logs.contains("change refused")) << logs.text();
    EXPECT_TRUE(liveOwnRow(mine->id, t.observer.id));
    EXPECT_TRUE(liveOwnRow(mine->children[0]->id, t.observer.id));
    EXPECT_EQ(serverRow(t.audit->id) + serverRow(t.audit->children[0]->id), before);
    EXPECT_TRUE(me.told.empty());
  }
}

// The sync's pull can run before the user's teams are known; the pane
// becoming active pulls again once they are, and only then.
TEST_F(ObservedTemplatePushTest, TheTeamsTemplatesArriveWhenThePaneOpensAfterTheTeamsCame) {
  ObservedTeam t;
  TemplateDevice me(t.observer);
  me.pull();
  EXPECT_TRUE(me.root()->children.empty());
  tamlo::testing::runSync(me.service.pullOnceBeforeEditing());
  EXPECT_TRUE(me.root()->children.empty()) << "no team known yet: nothing more to pull";

  me.teams.setTeams({{.id = t.team, .name = t.team, .createdBy = "x"}},
                    {{t.team, models::TeamRole::observer}});
  tamlo::testing::runSync(me.service.pullOnceBeforeEditing());
  ASSERT_EQ(me.root()->children.size(), 1u);
  EXPECT_EQ(me.root()->children[0]->id, t.audit->id);
}

// An installation that takes the observer for a member (roles out of date)
// sends the team's rows; the server refuses them and the user is told. Its
// own rows land all the same, save after save.
TEST_F(ObservedTemplatePushTest, RefusedRowsHoldUpNoneOfTheUsersOwn) {
  ObservedTeam t;
  const std::string before = serverRow(t.audit->id) + serverRow(t.audit->children[0]->id);
  TemplateDevice me(t.observer, {t.team}, models::TeamRole::member);
  me.pull();
  ASSERT_EQ(me.root()->children.size(), 1u);

  log::Capture logs;
  auto first = TodoNode::make("first-" + randomId(), "First", false);
  me.root()->children.push_back(first);
  me.root()->children[0]->text = "Audit renamed";
  me.save();
  EXPECT_TRUE(liveOwnRow(first->id, t.observer.id));
  EXPECT_EQ(serverRow(t.audit->id) + serverRow(t.audit->children[0]->id), before);
  EXPECT_TRUE(logs.contains("[template-sync] change refused")) << logs.text();
  ASSERT_EQ(me.told.size(), 1u);
  EXPECT_EQ(me.told[0].kind, templates::ChangeAnswer::Kind::refused);
  EXPECT_EQ(me.told[0].title, "Audit");

  // Removed from the tree: its tombstones are refused too; the next own row lands.
  me.root()->children.erase(me.root()->children.begin());
  auto second = TodoNode::make("second-" + randomId(), "Second", false);
  me.root()->children.push_back(second);
  me.save();
  EXPECT_TRUE(liveOwnRow(second->id, t.observer.id));
  EXPECT_EQ(serverRow(t.audit->id) + serverRow(t.audit->children[0]->id), before);
  EXPECT_TRUE(me.kept().empty()) << "a refused change is not sent again";
}

}  // namespace
}  // namespace tamlo::server::testing
