// Two users, each in an app of their own (own data folder), against the
// stand-in with X input: A makes a team, invites B by address and gives a
// list to the team; B accepts on the list's invitation strip and gets the
// team's list;
// A assigns the list's task to B on its detail page; B pulls and finds the
// task assigned to them. Then A makes B an observer: B's page no longer
// edits the task and the server refuses B's write; A deletes the team and
// both trees lose its tasks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"
#include "tree/todo_node.h"

namespace {

using namespace tamlo::testing;

// One row's field as the user reads it (empty when there is none).
std::string firstField(const Account& account, const std::string& path, const std::string& field) {
  const auto rows = asUser(account, path);
  if (!rows.is_array() || rows.empty() || !rows[0].is_object() || !rows[0].contains(field) ||
      !rows[0][field].is_string())
    return {};
  return rows[0][field].get<std::string>();
}

// Opens the account page by its button, as a user taps again when the first
// tap, while the list still settled after the sign-in, changed nothing.
bool openAccountPage(JourneyApp& app) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    app.forget();
    if (!app.click("tamlo-list-account")) return false;
    // On the screen now: the page that slid away after the sign-in may have
    // shown its tile too.
    if (app.box("tamlo-team-create", 6000) && !app.gone("tamlo-team-create", 0)) return true;
    if (app.gone("tamlo-list-account", 0)) return app.box("tamlo-team-create").has_value();
  }
  return false;
}

TEST(TeamsE2e, AnInvitedMemberAcceptsAndFindsATaskAssignedToThem) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto a = confirmedAccount("teams-a");
  const auto b = confirmedAccount("teams-b");
  ASSERT_TRUE(a && b);
  // Names no other run of this test shares on the one database.
  const std::string teamName = "Crew-" + a->userId.substr(0, 8);
  const std::string listName = "Launch-" + a->userId.substr(0, 6);

  // A: a team from the account page, then B invited on the team's page.
  const std::string dirA = freshDataDir(x, "teams-a");
  JourneyApp appA(x, dirA, "teams-a");
  ASSERT_TRUE(appA.ok()) << appA.errors();
  // A window takes keys and taps only once its page has come to rest.
  ASSERT_TRUE(appA.settled("tamlo-list-title")) << appA.errors();
  ASSERT_TRUE(appA.signIn(*a)) << appA.errors();
  // A tap, not the shortcut: it waits for the list to come back to rest.
  ASSERT_TRUE(openAccountPage(appA)) << appA.errors();
  ASSERT_TRUE(appA.clickScrolled("tamlo-team-create")) << appA.errors();
  ASSERT_TRUE(appA.type("tamlo-team-name", teamName));
  ASSERT_TRUE(appA.click("tamlo-team-name-save"));
  ASSERT_TRUE(appA.click("tamlo-team-invite")) << appA.errors();
  ASSERT_TRUE(appA.type("tamlo-invite-address", b->email));
  appA.shot("teams-e2e-1-invite-light.png");
  ASSERT_TRUE(appA.click("tamlo-invite-send"));
  std::string teamId, invitationId;
  ASSERT_TRUE(waitFor(
      [&] {
        teamId = firstField(*a, "/rest/v1/teams?select=id&name=eq." + teamName, "id");
        invitationId = teamId.empty()
                           ? ""
                           : firstField(*a,
                                        "/rest/v1/team_members?select=id&status=eq.pending&team_id=eq." +
                                            teamId + "&invited_email=eq." + b->email,
                                        "id");
        return !invitationId.empty();
      },
      10000))
      << appA.errors();
  ASSERT_TRUE(appA.box("tamlo-member-" + invitationId)) << "the page lists the invitation";
  appA.shot("teams-e2e-2-team-page-light.png");

  // A: a list given to the team, with one task in it.
  appA.forget();
  appA.keys({"Escape"});
  ASSERT_TRUE(appA.box("tamlo-team-create")) << "back on the account page";
  appA.forget();
  appA.keys({"Escape"});
  ASSERT_TRUE(appA.box("tamlo-list-title"));
  // With a team the root offers the owner filter.
  ASSERT_TRUE(appA.click("tamlo-owner-filter")) << appA.errors();
  ASSERT_TRUE(appA.box("tamlo-owner-filter-team-" + teamId)) << appA.errors();
  appA.shot("teams-e2e-2b-owner-filter-light.png");
  appA.forget();
  appA.keys({"Escape"});
  ASSERT_TRUE(appA.gone("tamlo-owner-filter-team-" + teamId));
  appA.keys({"plus"});
  appA.typeText(listName);
  appA.keys({"Tab", "Return"});
  ASSERT_TRUE(appA.click("tamlo-row-" + listName)) << appA.errors();
  appA.forget();
  ASSERT_TRUE(appA.click("tamlo-node-owner")) << appA.errors();
  ASSERT_TRUE(appA.box("tamlo-owner-team-" + teamId)) << appA.errors();
  appA.shot("teams-e2e-2c-owner-sheet-light.png");
  ASSERT_TRUE(appA.click("tamlo-owner-team-" + teamId)) << appA.errors();
  // The sheet took the keyboard: the add button opens the entry again.
  ASSERT_TRUE(appA.click("tamlo-list-add"));
  ASSERT_TRUE(appA.type("tamlo-add-entry", "Plan"));
  appA.keys({"Return"});
  ASSERT_TRUE(waitFor(
      [&] {
        return firstField(*a, "/rest/v1/todos?select=owner_team_id&text=eq.Plan&user_id=eq." + a->userId,
                          "owner_team_id") == teamId;
      },
      15000))
      << appA.errors();

  // B: the invitation strip over the list; accepting brings the list.
  const std::string dirB = freshDataDir(x, "teams-b", "de", "dark");
  JourneyApp appB(x, dirB, "teams-b");
  ASSERT_TRUE(appB.ok()) << appB.errors();
  ASSERT_TRUE(appB.settled("tamlo-list-title")) << appB.errors();
  ASSERT_TRUE(appB.signIn(*b)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-list-invitation-accept-" + invitationId, 10000)) << appB.errors();
  appB.shot("teams-e2e-3-invitation-dark-de.png");
  ASSERT_TRUE(appB.click("tamlo-list-invitation-accept-" + invitationId));
  ASSERT_TRUE(appB.gone("tamlo-list-invitation-" + invitationId)) << appB.errors();
  EXPECT_EQ(firstField(*b, "/rest/v1/team_members?select=status&id=eq." + invitationId, "status"),
            "accepted");
  ASSERT_TRUE(waitFor([&] { return storedTask(dirB, *b, "Plan") != nullptr; }, 15000)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-row-" + listName)) << appB.errors();
  // The account page knows the team too.
  ASSERT_TRUE(openAccountPage(appB)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-team-tile-" + teamId, 8000, false)) << appB.errors();
  appB.forget();
  appB.keys({"Escape"});
  ASSERT_TRUE(appB.box("tamlo-list-title"));

  // A: the task's detail page hands it to B.
  appA.raise();
  ASSERT_TRUE(appA.openTask("Plan")) << appA.errors();
  ASSERT_TRUE(appA.click("tamlo-node-assignee")) << appA.errors();
  ASSERT_TRUE(appA.box("tamlo-assignee-" + b->userId)) << appA.errors();
  appA.shot("teams-e2e-3b-assignee-sheet-light.png");
  ASSERT_TRUE(appA.click("tamlo-assignee-" + b->userId)) << appA.errors();
  appA.shot("teams-e2e-4-assigned-light.png");
  ASSERT_TRUE(appA.saveAndClose()) << appA.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        return firstField(*a, "/rest/v1/todos?select=assignee_id&text=eq.Plan&user_id=eq." + a->userId,
                          "assignee_id") == b->userId;
      },
      15000))
      << appA.errors();

  // B: a pull (the logo) brings the assignment; the page shows it.
  appB.raise();
  ASSERT_TRUE(appB.click("tamlo-list-logo"));
  ASSERT_TRUE(waitFor(
      [&] {
        const auto task = storedTask(dirB, *b, "Plan");
        return task && task->assigneeId == b->userId;
      },
      15000))
      << appB.errors();
  ASSERT_TRUE(appB.click("tamlo-row-" + listName)) << appB.errors();
  ASSERT_TRUE(appB.openTask("Plan")) << appB.errors();
  EXPECT_TRUE(appB.box("tamlo-node-assignee")) << "a member may change the assignee";
  appB.shot("teams-e2e-5-assigned-to-me-dark-de.png");
  ASSERT_TRUE(appB.saveAndClose()) << appB.errors();

  // A: a task added to the team's list reaches the list page B has open once
  // B's window is in front again: a teammate's rows bring B no realtime
  // change, and the pull on return redraws the open page.
  appA.raise();
  ASSERT_TRUE(appA.click("tamlo-list-add")) << appA.errors();
  ASSERT_TRUE(appA.type("tamlo-add-entry", "Extra"));
  appA.keys({"Return"});
  ASSERT_TRUE(waitFor(
      [&] {
        return firstField(*a, "/rest/v1/todos?select=owner_team_id&text=eq.Extra&user_id=eq." + a->userId,
                          "owner_team_id") == teamId;
      },
      15000))
      << appA.errors();
  appA.keys({"Escape"});
  appB.raise();
  ASSERT_TRUE(appB.box("tamlo-row-title-Extra", 20000)) << "the open list page shows the teammate's task\n"
                                                        << appB.errors();

  // A: B's role on the team's page becomes observer.
  appA.raise();
  appA.forget();
  appA.keys({"ctrl+comma"});
  ASSERT_TRUE(appA.clickScrolled("tamlo-team-tile-" + teamId)) << appA.errors();
  ASSERT_TRUE(appA.click("tamlo-member-role-" + invitationId)) << appA.errors();
  ASSERT_TRUE(appA.click("tamlo-role-observer")) << appA.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        return firstField(*a, "/rest/v1/team_members?select=role&id=eq." + invitationId, "role") ==
               "observer";
      },
      10000))
      << appA.errors();

  // B: back at the front the app reads its roles again; the task's page
  // then offers no editing.
  appB.raise();
  // Each try costs seconds (the probe's own waits): a few tries, not a clock.
  bool observer = false;
  for (int attempt = 0; attempt < 5 && !observer; ++attempt) {
    appB.forget();
    const bool tapped = appB.click("tamlo-row-title-Plan");
    if (!tapped) appB.shot("teams-e2e-failed-no-plan-row.png");
    ASSERT_TRUE(tapped) << "attempt " << attempt << "\n" << appB.errors();
    observer = appB.box("tamlo-detail-observer", 3000).has_value();
    if (!observer) appB.keys({"Escape"});
  }
  ASSERT_TRUE(observer) << appB.errors();
  EXPECT_FALSE(appB.box("tamlo-node-assignee", 500)) << "an observer may not hand the task on";
  appB.shot("teams-e2e-6-observer-dark-de.png");
  // Back to the root: off the task's page, then off the team's list.
  for (int page = 0; page < 2; ++page) {
    appB.forget();
    appB.keys({"Escape"});
    ASSERT_TRUE(appB.box("tamlo-list-title")) << appB.errors();
  }

  // B: a write past the app, with B's own token, changes nothing.
  const std::string taskId =
      firstField(*a, "/rest/v1/todos?select=id&text=eq.Plan&user_id=eq." + a->userId, "id");
  ASSERT_FALSE(taskId.empty());
  const auto forced = standIn("PATCH", "/rest/v1/todos?id=eq." + taskId, R"({"text":"Taken over"})",
                              {{"Authorization", "Bearer " + b->token}, {"Prefer", "return=representation"}});
  const auto written = nlohmann::json::parse(forced.body, nullptr, false);
  EXPECT_TRUE(forced.status >= 400 || (written.is_array() && written.empty()))
      << forced.status << " " << forced.body;
  EXPECT_EQ(firstField(*a, "/rest/v1/todos?select=text&id=eq." + taskId, "text"), "Plan");

  // A: a very long new name is kept whole and drawn capped: the page keeps
  // its buttons inside the window and goes on answering.
  appA.raise();
  appA.forget();
  const std::string longName = teamName + " " + std::string(200, 'W');
  ASSERT_TRUE(appA.click("tamlo-team-rename")) << appA.errors();
  ASSERT_TRUE(appA.click("tamlo-team-name")) << appA.errors();
  appA.keys({"ctrl+a"});
  appA.typeText(longName);
  ASSERT_TRUE(appA.click("tamlo-team-name-save")) << appA.errors();
  ASSERT_TRUE(waitFor(
      [&] { return firstField(*a, "/rest/v1/teams?select=name&id=eq." + teamId, "name") == longName; },
      15000))
      << appA.errors();
  ASSERT_TRUE(appA.gone("tamlo-team-name-save")) << appA.errors();
  // The probe prints a place only when it changes: a button rebuilt where it
  // was is not printed again, so look at its last place, not only new ones.
  const auto renameButton = appA.box("tamlo-team-rename", 8000, false);
  ASSERT_TRUE(renameButton) << "the page stopped answering\n" << appA.errors();
  EXPECT_LE(renameButton->x + renameButton->w, 1280) << "the long title pushed the page's buttons out";
  appA.shot("teams-e2e-6b-long-name-light.png");

  // A: the team goes, after its name is typed; both trees lose its task.
  appA.forget();
  ASSERT_TRUE(appA.clickScrolled("tamlo-team-delete")) << appA.errors();
  ASSERT_TRUE(appA.type("tamlo-delete-team-name", longName));
  ASSERT_TRUE(appA.click("tamlo-delete-team-confirm")) << appA.errors();
  ASSERT_TRUE(waitFor(
      [&] { return asUser(*a, "/rest/v1/teams?select=id&id=eq." + teamId) == nlohmann::json::array(); },
      10000))
      << appA.errors();
  ASSERT_TRUE(waitFor([&] { return storedTask(dirA, *a, "Plan") == nullptr; }, 15000)) << appA.errors();

  // B: back at the front the app learns the team is gone and pulls in full.
  appB.raise();
  ASSERT_TRUE(waitFor([&] { return storedTask(dirB, *b, "Plan") == nullptr; }, 15000)) << appB.errors();
  ASSERT_TRUE(appB.gone("tamlo-row-" + listName)) << appB.errors();
  appB.shot("teams-e2e-7-team-gone-dark-de.png");
}

}  // namespace
