// Two users, each in an app of their own, against the stand-in with X input:
// A shares a list with B by address; B finds the invitation on the root,
// accepts it and, allowed to edit, adds and completes a task on the shared
// page; A's own tree gets both. A then makes B read-only, and B's page stops
// offering edits; A turns the link on, and a third app started with the link
// shows the list to read. A member's rename made while the network
// refuses, the app killed a second later, reaches the owner's screen once
// the restarted app is back online.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "server/backend/own_server.h"
#include "support/app_journey.h"
#include "support/fault_proxy.h"
#include "support/private_keyring.h"
#include "tree/todo_node.h"

namespace {

using namespace tamlo::testing;

// One row's field as the user reads it (empty when there is none).
std::string firstField(const Account& account, const std::string& path, const std::string& field) {
  const auto rows = asUser(account, path);
  if (!rows.is_array() || rows.empty() || !rows[0].is_object() || !rows[0].contains(field)) return {};
  const auto& value = rows[0][field];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return {};
}

// A call to the stand-in as who, answering with the rows it wrote.
HttpAnswer as(const Account& who, const std::string& method, const std::string& path,
              const nlohmann::json& body) {
  return standIn(method, path, body.dump(),
                 {{"Authorization", "Bearer " + who.token}, {"Prefer", "return=representation"}});
}

// The owner's list shared with an address: the membership's id, or empty
// when a step failed.
std::string invite(const Account& owner, const std::string& list, const std::string& email, bool canEdit) {
  const auto share =
      as(owner, "POST", "/rest/v1/shared_lists", {{"list_id", list}, {"owner_id", owner.userId}});
  EXPECT_EQ(share.status, 201) << share.body;
  if (share.status != 201) return {};
  const auto invited = as(owner, "POST", "/rest/v1/shared_list_members",
                          {{"shared_list_id", nlohmann::json::parse(share.body)[0]["id"]},
                           {"owner_id", owner.userId},
                           {"invited_email", email},
                           {"can_view_details", true},
                           {"can_create", canEdit},
                           {"can_edit", canEdit}});
  EXPECT_EQ(invited.status, 201) << invited.body;
  return invited.status == 201 ? nlohmann::json::parse(invited.body)[0]["id"].get<std::string>()
                               : std::string();
}

// The same for a member who may edit and has accepted.
std::string shareForEditing(const Account& owner, const Account& member, const std::string& list) {
  const std::string membership = invite(owner, list, member.email, true);
  if (membership.empty()) return {};
  const auto accepted = as(member, "PATCH", "/rest/v1/shared_list_members?id=eq." + membership,
                           {{"status", "accepted"}, {"member_id", member.userId}});
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  return accepted.status == 200 ? membership : std::string();
}

// A new address invited to the owner's list before it was confirmed: the
// address the confirmation mail's link leads to, and the membership.
struct MailInvitation {
  std::string callback, membership;
};
std::optional<MailInvitation> invitedBeforeConfirming(const Account& owner, const std::string& tag) {
  const std::string email = tag + "-" + owner.userId.substr(0, 8) + "@example.test";
  standIn("POST", "/auth/v1/signup",
          nlohmann::json{{"email", email}, {"password", "correct horse 1"}}.dump());
  std::optional<std::string> link;
  if (!waitFor([&] { return (link = mailedLink(email)).has_value(); }, 10000)) return std::nullopt;
  const std::string list = tag + "-" + owner.userId.substr(0, 6);
  const auto made = as(owner, "POST", "/rest/v1/todos",
                       {{"user_id", owner.userId},
                        {"id", list},
                        {"parent_id", "root"},
                        {"text", "Welcome"},
                        {"is_list", true},
                        {"sort_order", 0},
                        {"created_by", owner.userId}});
  EXPECT_EQ(made.status, 201) << made.body;
  MailInvitation out{standIn("GET", *link).location, invite(owner, list, email, false)};
  EXPECT_EQ(out.callback.rfind("velkanstrom-tamlo://callback#", 0), 0u) << out.callback;
  if (made.status != 201 || out.membership.empty() || out.callback.empty()) return std::nullopt;
  return out;
}

// Where a failed or slow run stood: each step with the seconds since the start.
class Steps {
 public:
  void operator()(const char* step) const {
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::cerr << "[sharing-e2e] " << seconds << " s: " << step << std::endl;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The click waits for the widget to rest, a wait of waits: a widget that never
// shows would hold it for minutes, so it is looked for first.
bool tap(JourneyApp& app, const std::string& name, int timeoutMs = 20000) {
  return app.box(name, timeoutMs, false) && app.click(name);
}

// A new window takes keys only once its first page has come to rest: a
// shortcut sent while the list title still slides in is lost.
bool settled(JourneyApp& app, const std::string& name = "tamlo-list-title") {
  std::optional<WidgetBox> before;
  return waitFor(
      [&] {
        const auto now = app.box(name, 0, false);
        const bool same = now && before && now->x == before->x && now->y == before->y && now->w == before->w;
        before = now;
        return same && now->w > 1;
      },
      20000);
}

bool fill(JourneyApp& app, const std::string& name, const std::string& text) {
  return app.box(name, 20000, false) && app.type(name, text);
}

TEST(SharingE2e, AMemberAcceptsEditsLosesTheRightAndTheLinkShowsTheListToRead) {
  const Steps step;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto a = confirmedAccount("share-a");
  const auto b = confirmedAccount("share-b");
  ASSERT_TRUE(a && b);
  const std::string listName = "Trip-" + a->userId.substr(0, 6);
  const std::string taskName = "Tickets-" + b->userId.substr(0, 4);

  // A: a list of its own, shared with B, who may edit.
  const std::string dirA = freshDataDir(x, "share-a");
  JourneyApp appA(x, dirA, "share-a");
  ASSERT_TRUE(appA.ok()) << appA.errors();
  ASSERT_TRUE(settled(appA)) << appA.errors();
  ASSERT_TRUE(appA.signIn(*a)) << appA.errors();
  step("A signed in");
  // "+" opens the add entry; the name is typed once it is there.
  ASSERT_TRUE(settled(appA)) << appA.errors();
  appA.forget();
  appA.keys({"plus"});
  ASSERT_TRUE(settled(appA, "tamlo-add-entry")) << appA.errors();
  appA.keys({"ctrl+a"});
  appA.typeText(listName);
  appA.keys({"Tab", "Return"});
  ASSERT_TRUE(tap(appA, "tamlo-row-" + listName)) << appA.errors();
  ASSERT_TRUE(tap(appA, "tamlo-list-share")) << appA.errors();
  ASSERT_TRUE(fill(appA, "tamlo-share-address", b->email)) << appA.errors();
  ASSERT_TRUE(tap(appA, "tamlo-share-choice-read-edit")) << appA.errors();
  ASSERT_TRUE(tap(appA, "tamlo-share-invite")) << appA.errors();
  std::string membership;
  ASSERT_TRUE(waitFor(
      [&] {
        membership =
            firstField(*a, "/rest/v1/shared_list_members?select=id&invited_email=eq." + b->email, "id");
        return !membership.empty();
      },
      30000))
      << appA.errors();
  appA.shot("sharing-e2e-1-invited-light.png");
  step("A invited B");
  // Back on the root, the list now shared carries the way to its settings.
  appA.forget();
  appA.keys({"Escape"});
  ASSERT_TRUE(appA.gone("tamlo-share-settings-page")) << appA.errors();
  ASSERT_TRUE(settled(appA)) << appA.errors();
  appA.keys({"Escape"});
  ASSERT_TRUE(tap(appA, "tamlo-row-manage-" + listName, 30000)) << appA.errors();
  ASSERT_TRUE(appA.box("tamlo-share-settings-page")) << appA.errors();
  step("A's root offers the list's share settings");

  // B: the invitation strip on the root; accepting brings the list's row.
  const std::string dirB = freshDataDir(x, "share-b", "de", "dark");
  JourneyApp appB(x, dirB, "share-b");
  ASSERT_TRUE(appB.ok()) << appB.errors();
  ASSERT_TRUE(settled(appB)) << appB.errors();
  ASSERT_TRUE(appB.signIn(*b)) << appB.errors();
  step("B signed in");
  ASSERT_TRUE(appB.box("tamlo-shared-invitation-accept-" + membership, 30000)) << appB.errors();
  appB.shot("sharing-e2e-2-invitation-dark-de.png");
  step("B sees the invitation");
  ASSERT_TRUE(tap(appB, "tamlo-shared-invitation-accept-" + membership)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-shared-row-editable", 30000)) << appB.errors();
  EXPECT_EQ(firstField(*b, "/rest/v1/shared_list_members?select=status&id=eq." + membership, "status"),
            "accepted");

  // B: on the shared page a new task, then completed with a swipe.
  ASSERT_TRUE(tap(appB, "tamlo-shared-row-" + membership)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-shared-chip-editable")) << appB.errors();
  ASSERT_TRUE(tap(appB, "tamlo-list-add")) << appB.errors();
  ASSERT_TRUE(fill(appB, "tamlo-add-entry", taskName));
  appB.keys({"Return"});
  const std::string ownersTask =
      "/rest/v1/todos?select=is_done&user_id=eq." + a->userId + "&text=eq." + taskName;
  ASSERT_TRUE(waitFor([&] { return firstField(*b, ownersTask, "is_done") == "false"; }, 30000))
      << appB.errors();
  appB.forget();
  const auto row = appB.box("tamlo-row-title-" + taskName, 20000, false);
  ASSERT_TRUE(row) << appB.errors();
  appB.drag(row->x + 20, row->y + row->h / 2, 420, 0);
  ASSERT_TRUE(waitFor([&] { return firstField(*a, ownersTask, "is_done") == "true"; }, 30000))
      << appB.errors();
  appB.shot("sharing-e2e-3-member-edits-dark-de.png");
  step("B added and completed a task");
  // While the completion's undo bar stands, Escape undoes it: B lets it pass,
  // so that the Escape below goes back and B has nothing left to push.
  ASSERT_TRUE(appB.gone("tamlo-snackbar", 15000)) << "B's undo bar never went\n" << appB.errors();

  // A: the pull brings B's task into A's own tree.
  appA.raise();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto task = storedTask(dirA, *a, taskName);
        return task && task->isDone;
      },
      20000))
      << appA.errors();

  step("A pulled the task");

  // A: the sharing page again, where B is a member now, who may only read.
  appA.forget();
  appA.keys({"Escape"});
  ASSERT_TRUE(appA.gone("tamlo-share-settings-page")) << appA.errors();
  ASSERT_TRUE(tap(appA, "tamlo-row-manage-" + listName)) << appA.errors();
  ASSERT_TRUE(tap(appA, "tamlo-share-member-read-only")) << appA.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        return firstField(*a, "/rest/v1/shared_list_members?select=can_edit&id=eq." + membership,
                          "can_edit") == "false";
      },
      30000))
      << appA.errors();

  step("A made B read-only");

  // B: the open page takes the new right as B's window comes back to the
  // front; back on the root the logo reads the shares again, and the list
  // opens read-only.
  appB.raise();
  ASSERT_TRUE(appB.box("tamlo-shared-chip-read-only", 20000)) << "the open page kept its old right\n"
                                                              << appB.errors();
  appB.forget();
  // The add entry may still hold the keyboard: its Escape closes only it.
  appB.keys({"Escape"});
  if (!appB.gone("tamlo-shared-by-banner", 2000)) appB.keys({"Escape"});
  ASSERT_TRUE(appB.gone("tamlo-shared-by-banner")) << appB.errors();
  ASSERT_TRUE(tap(appB, "tamlo-list-logo")) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-shared-row-read-only", 30000)) << appB.errors();
  ASSERT_TRUE(tap(appB, "tamlo-shared-row-" + membership)) << appB.errors();
  ASSERT_TRUE(appB.box("tamlo-shared-chip-read-only")) << appB.errors();
  EXPECT_TRUE(appB.gone("tamlo-list-add", 2000)) << "a member who may only read gets no add button";
  EXPECT_TRUE(appB.gone("tamlo-snackbar", 0))
      << "B changed nothing after losing the right: no failure is said";
  appB.shot("sharing-e2e-4-read-only-dark-de.png");
  step("B reads only");

  // A: the link on; a third app opened with it shows the list.
  appA.raise();
  ASSERT_TRUE(tap(appA, "tamlo-share-link-switch")) << appA.errors();
  std::string token;
  ASSERT_TRUE(waitFor(
      [&] {
        if (firstField(*a, "/rest/v1/shared_lists?select=link_enabled&owner_id=eq." + a->userId,
                       "link_enabled") != "true")
          return false;
        token =
            firstField(*a, "/rest/v1/shared_lists?select=link_token&owner_id=eq." + a->userId, "link_token");
        return !token.empty();
      },
      30000))
      << appA.errors();
  appA.shot("sharing-e2e-5-link-on-light.png");
  step("A turned the link on");
  JourneyApp viewer(x, freshDataDir(x, "share-link"), "share-link", {},
                    {"velkanstrom-tamlo://share/" + token});
  ASSERT_TRUE(viewer.ok()) << viewer.errors();
  ASSERT_TRUE(viewer.box("tamlo-token-title", 15000)) << viewer.errors();
  EXPECT_FALSE(viewer.box("tamlo-token-not-found", 500));
  viewer.shot("sharing-e2e-6-link-light.png");
  step("the link shows the list");
}

// A member whose first start comes from the confirmation mail's link finds
// the invitation waiting for them, without a manual read of the shares.
TEST(SharingE2e, AnInvitationShowsAtOnceWhenTheMailsLinkSignsIn) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto a = confirmedAccount("link-a");
  ASSERT_TRUE(a);
  // The owner's list, shared with the new address before it was confirmed.
  const auto invitation = invitedBeforeConfirming(*a, "link-b");
  ASSERT_TRUE(invitation);
  const std::string membership = invitation->membership;
  JourneyApp app(x, freshDataDir(x, "link-b"), "link-b", {}, {invitation->callback});
  ASSERT_TRUE(app.ok()) << app.errors();
  EXPECT_TRUE(app.box("tamlo-shared-invitation-accept-" + membership, 15000))
      << "the invitation waited for a manual read\n"
      << app.errors();
  app.shot("sharing-e2e-7-invitation-after-link-light.png");
}

// The same, with the app already open and signed out when the mail's link
// is opened: the second start hands the link to it.
TEST(SharingE2e, AnInvitationShowsAtOnceWhenTheMailsLinkReachesTheOpenApp) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const std::string config = x.tempPath("bus.conf");
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
)";
  Process bus =
      spawnProcess({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, {},
                   x.tempPath("bus-stderr.txt"), x.tempPath("bus-address.txt"));
  const auto address = bus.waitForLine("unix:", 5000);
  if (!address) GTEST_SKIP() << "no private session bus: " << bus.stderrText();
  const auto a = confirmedAccount("handover-a");
  ASSERT_TRUE(a);
  const auto invitation = invitedBeforeConfirming(*a, "handover-b");
  ASSERT_TRUE(invitation);
  const std::string membership = invitation->membership;

  const std::string dir = freshDataDir(x, "handover-b");
  const EnvList env = {{"DBUS_SESSION_BUS_ADDRESS", *address}};
  JourneyApp app(x, dir, "handover-b", env);
  ASSERT_TRUE(app.ok()) << app.errors() << "\nbus: " << bus.stderrText();
  ASSERT_TRUE(settled(app)) << app.errors();
  EnvList secondEnv = env;
  secondEnv.insert(secondEnv.end(), {{"TAMLO_DATA_DIR", dir},
                                     {"TAMLO_BACKEND_URL", envText("TAMLO_BACKEND_URL")},
                                     {"TAMLO_BACKEND_ANON_KEY", envText("TAMLO_BACKEND_ANON_KEY")}});
  Process second = x.startLauncher({invitation->callback}, secondEnv);
  ASSERT_TRUE(second.waitExit(15000).has_value()) << "the second start stays: " << second.stderrText();
  EXPECT_TRUE(x.visibleWindowsOfPid(second.pid()).empty()) << "the link was not handed over";
  EXPECT_TRUE(app.box("tamlo-shared-invitation-accept-" + membership, 20000))
      << "the invitation waited for a manual read\n"
      << app.errors();
  app.shot("sharing-e2e-10-invitation-after-handover-light.png");
  app.quit();
  bus.terminate();
}

// The owner renames a task while a member's page still shows the old title;
// the member's next change pushes rows beside it, and the rename stays.
TEST(SharingE2e, AMembersPushBesideTheOwnersRenameKeepsTheRename) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto a = confirmedAccount("rename-a");
  const auto b = confirmedAccount("rename-b");
  ASSERT_TRUE(a && b);
  const std::string tag = a->userId.substr(0, 6), list = "pantry-" + tag, milk = "milk-" + tag;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& [id, parent, text, isList] :
       {std::tuple{list, std::string("root"), "Pantry " + tag, true},
        std::tuple{milk, list, "Milk " + tag, false}, std::tuple{"oats-" + tag, list, "Oats " + tag, false}})
    rows.push_back({{"user_id", a->userId},
                    {"id", id},
                    {"parent_id", parent},
                    {"text", text},
                    {"is_list", isList},
                    {"sort_order", rows.size()},
                    {"created_by", a->userId}});
  ASSERT_EQ(as(*a, "POST", "/rest/v1/todos", rows).status, 201);
  const std::string membership = shareForEditing(*a, *b, list);
  ASSERT_FALSE(membership.empty());

  // B opens the list; then A renames a task B's page still shows as it was.
  JourneyApp app(x, freshDataDir(x, "rename-b"), "rename-b");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(settled(app)) << app.errors();
  ASSERT_TRUE(app.signIn(*b)) << app.errors();
  ASSERT_TRUE(tap(app, "tamlo-shared-row-" + membership, 30000)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-shared-chip-editable")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-row-title-Milk " + tag)) << app.errors();
  const std::string milkRow = "/rest/v1/todos?select=text&user_id=eq." + a->userId + "&id=eq." + milk;
  ASSERT_EQ(as(*a, "PATCH", milkRow, {{"text", "Milk renamed"}}).status, 200);

  // B adds a task on top: every row below moves and goes up with its old title.
  ASSERT_TRUE(tap(app, "tamlo-list-add")) << app.errors();
  ASSERT_TRUE(fill(app, "tamlo-add-entry", "Bread " + tag));
  app.keys({"Return"});
  ASSERT_TRUE(waitFor(
      [&] {
        return !firstField(*a, "/rest/v1/todos?select=id&user_id=eq." + a->userId + "&text=eq.Bread%20" + tag,
                           "id")
                    .empty();
      },
      30000))
      << app.errors();
  EXPECT_EQ(firstField(*a, milkRow, "text"), "Milk renamed") << "the member's push wrote the old title back";
}

// A member's task added while the stand-in is away stays with the app after
// the page is closed; once the stand-in is back it is sent, the page opened
// again shows it, and the owner has it once.
TEST(SharingE2e, AnEditMadeOfflineOnAClosedPageIsSentOnceTheStandInIsBack) {
  using tamlo::server::testing::OwnServer;
  using tamlo::server::testing::UseServer;
  const Steps step;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty() || envText("TAMLO_TEST_DATABASE_URL").empty())
    GTEST_SKIP() << "no stand-in";
  std::optional<OwnServer> server;
  server.emplace(OwnServer::Options{});
  ASSERT_TRUE(server->started());
  const OwnServer::Options samePort{"listen = 127.0.0.1:" + std::to_string(server->port()), true, 0};
  const UseServer use(server->url());
  const auto a = confirmedAccount("offline-a");
  const auto b = confirmedAccount("offline-b");
  ASSERT_TRUE(a && b);
  const std::string tag = a->userId.substr(0, 6), list = "errands-" + tag, bread = "Bread " + tag;
  ASSERT_EQ(as(*a, "POST", "/rest/v1/todos",
               {{"user_id", a->userId},
                {"id", list},
                {"parent_id", "root"},
                {"text", "Errands " + tag},
                {"is_list", true},
                {"sort_order", 0},
                {"created_by", a->userId}})
                .status,
            201);
  const std::string membership = shareForEditing(*a, *b, list);
  ASSERT_FALSE(membership.empty());

  JourneyApp app(x, freshDataDir(x, "offline-b"), "offline-b");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(settled(app)) << app.errors();
  ASSERT_TRUE(app.signIn(*b)) << app.errors();
  ASSERT_TRUE(tap(app, "tamlo-shared-row-" + membership, 30000)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-shared-chip-editable")) << app.errors();
  step("B opened the shared list");

  // Away goes the stand-in; the task is added all the same and kept.
  server.reset();
  ASSERT_TRUE(tap(app, "tamlo-list-add")) << app.errors();
  ASSERT_TRUE(fill(app, "tamlo-add-entry", bread));
  app.keys({"Return"});
  ASSERT_TRUE(app.box("tamlo-row-title-" + bread, 20000, false)) << app.errors();
  app.shot("sharing-e2e-8-offline-edit-light.png");
  step("B added a task offline");
  app.forget();
  app.keys({"Escape"});
  if (!app.gone("tamlo-shared-by-banner", 2000)) app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-shared-by-banner")) << app.errors();
  step("B closed the page");

  // Back on the same port: the kept task goes, and the page opened again shows it.
  server.emplace(samePort);
  ASSERT_TRUE(server->started());
  const std::string owners = "/rest/v1/todos?select=id&user_id=eq." + a->userId + "&text=eq.Bread%20" + tag;
  // The first tap may still find the app offline: the list is then not opened.
  ASSERT_TRUE(tap(app, "tamlo-shared-row-" + membership)) << app.errors();
  if (!app.box("tamlo-shared-by-banner", 20000, false)) {
    ASSERT_TRUE(tap(app, "tamlo-shared-row-" + membership)) << app.errors();
  }
  ASSERT_TRUE(app.box("tamlo-row-title-" + bread, 30000, false)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-shared-chip-editable")) << app.errors();
  // Sent by the outbox's next try, not by the page.
  ASSERT_TRUE(waitFor([&] { return !asUser(*a, owners).empty(); }, 30000)) << app.errors();
  const auto rows = asUser(*a, owners);
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows.size(), 1u) << "the owner holds the task once: " << rows.dump();
  app.shot("sharing-e2e-9-sent-after-outage-light.png");
  step("the task reached the owner");
}

// A member renames the owner's task while the network refuses and the app is
// killed a second later: started again over its folder and back online, it
// sends the rename once, to the owner's row, and both screens show it.
TEST(SharingE2e, AMembersRenameMadeOfflineSurvivesAKillAndReachesTheOwner) {
  using tamlo::server::testing::UseServer;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  PrivateKeyring keyring(x.tempPath("share-kill-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  FaultProxy proxy;
  const auto a = confirmedAccount("kill-a");
  const auto b = confirmedAccount("kill-b");
  ASSERT_TRUE(a && b);
  const std::string tag = a->userId.substr(0, 6), list = "chores-" + tag, task = "sweep-" + tag;
  const std::string listTitle = "Chores " + tag, before = "Sweep " + tag, after = "Mop " + tag;
  ASSERT_EQ(as(*a, "POST", "/rest/v1/todos",
               nlohmann::json::array({{{"user_id", a->userId},
                                       {"id", list},
                                       {"parent_id", "root"},
                                       {"text", listTitle},
                                       {"is_list", true},
                                       {"sort_order", 0},
                                       {"created_by", a->userId}},
                                      {{"user_id", a->userId},
                                       {"id", task},
                                       {"parent_id", list},
                                       {"text", before},
                                       {"is_list", false},
                                       {"sort_order", 0},
                                       {"created_by", a->userId}}}))
                .status,
            201);
  const std::string membership = shareForEditing(*a, *b, list);
  ASSERT_FALSE(membership.empty());

  // The owner's app, straight to the stand-in, on the list.
  JourneyApp owner(x, freshDataDir(x, "kill-a"), "kill-a");
  ASSERT_TRUE(owner.ok()) << owner.errors();
  ASSERT_TRUE(settled(owner)) << owner.errors();
  ASSERT_TRUE(owner.signIn(*a)) << owner.errors();
  ASSERT_TRUE(owner.openList(listTitle)) << owner.errors();
  ASSERT_TRUE(owner.box("tamlo-row-title-" + before, 20000, false)) << owner.errors();

  const std::string dir = freshDataDir(x, "kill-b");
  std::optional<JourneyApp> member;
  {
    const UseServer use(proxy.url());
    member.emplace(x, dir, "kill-b-1", keyring.env());
    ASSERT_TRUE(member->ok()) << member->errors();
    runCommand({"xdotool", "windowmove", "--sync", member->window(), "800", "0"});
    ASSERT_TRUE(settled(*member)) << member->errors();
    ASSERT_TRUE(member->signIn(*b)) << member->errors();
    ASSERT_TRUE(tap(*member, "tamlo-shared-row-" + membership, 30000)) << member->errors();
    ASSERT_TRUE(member->box("tamlo-shared-chip-editable")) << member->errors();
    ASSERT_TRUE(member->atRest("tamlo-row-title-" + before)) << member->errors();

    proxy.setMode(FaultProxy::Mode::refuse);
    member->keys({"Down", "F2"});
    ASSERT_TRUE(member->focused("tamlo-rename-entry")) << member->errors();
    member->keys({"ctrl+a"});
    member->typeText(after);
    member->keys({"Return"});
    ASSERT_TRUE(member->box("tamlo-row-title-" + after)) << member->errors();
    // The kill comes a second after the edit, as a crash would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    member->killNine();
    member.emplace(x, dir, "kill-b-2", keyring.env());
    ASSERT_TRUE(member->ok()) << member->errors();
  }
  proxy.setMode(FaultProxy::Mode::pass);
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*a, "/rest/v1/todos?select=id,user_id,text&parent_id=eq." + list);
        return rows.is_array() && rows.size() == 1 && rows[0].value("text", "") == after;
      },
      60000))
      << rows.dump() << member->errors();
  EXPECT_EQ(rows[0].value("id", ""), task);
  EXPECT_EQ(rows[0].value("user_id", ""), a->userId) << "stored under the owner's list";
  const auto own = asUser(*b, "/rest/v1/todos?select=id&user_id=eq." + b->userId + "&text=eq.Mop%20" + tag);
  EXPECT_TRUE(own.is_array() && own.empty()) << "the member's own tree got a copy: " << own.dump();
  owner.raise();
  EXPECT_TRUE(owner.box("tamlo-row-title-" + after, 30000, false)) << owner.errors();
  owner.shot("sharing-e2e-10-rename-after-kill-light.png");
  member->raise();
  ASSERT_TRUE(tap(*member, "tamlo-shared-row-" + membership)) << member->errors();
  EXPECT_TRUE(member->box("tamlo-row-title-" + after, 20000, false)) << member->errors();
}

}  // namespace
