// Tasks of a list shared with the user, in the tasks pane of the real
// program against the stand-in: the owner's list and its share are made on
// the server; the member signs in, finds the tasks in the pane, completes
// one with a swipe and renames one, both landing on the owner's rows; the
// member's other actions change nothing; once the owner takes the right, a
// completion is refused and the row comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"
#include "support/x11_session.h"

namespace {

using namespace tamlo::testing;

class Steps {
 public:
  void operator()(const char* step) const {
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::cerr << "[pane-shared-e2e] " << seconds << " s: " << step << std::endl;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

HttpAnswer send(const Account& account, const std::string& method, const std::string& path,
                const nlohmann::json& body) {
  return standIn(method, path, body.dump(),
                 {{"Authorization", "Bearer " + account.token}, {"Prefer", "return=representation"}});
}

// The owner's row of a task as the owner reads it.
nlohmann::json ownersRow(const Account& owner, const std::string& id) {
  const auto rows =
      asUser(owner, "/rest/v1/todos?select=text,is_done,is_favorite,is_deleted,parent_id&id=eq." + id +
                        "&user_id=eq." + owner.userId);
  return rows.is_array() && rows.size() == 1 ? rows[0] : nlohmann::json();
}

bool ownersRowHas(const Account& owner, const std::string& id, const char* field, const nlohmann::json& value,
                  int timeoutMs = 10000) {
  return waitFor([&] { return ownersRow(owner, id).value(field, nlohmann::json()) == value; }, timeoutMs);
}

// Where the widget stands while it is on screen and inside the window: a
// pane on its way in or out lies partly outside it, and a row that left
// keeps its last report.
std::optional<WidgetBox> inView(JourneyApp& app, const std::string& name, int width) {
  if (app.gone(name, 0)) return std::nullopt;
  const auto b = app.box(name, 0, false);
  if (!b || b->w <= 1 || b->x < 0 || b->x >= width) return std::nullopt;
  return b;
}

// Where the widget stands once it is in view and has not moved for three
// looks in a row (200 ms).
std::optional<WidgetBox> restingInView(JourneyApp& app, const std::string& name, int width,
                                       int timeoutMs = 10000) {
  std::optional<WidgetBox> before;
  int still = 0;
  const bool rested = waitFor(
      [&] {
        const auto now = inView(app, name, width);
        const bool same = now && before && now->x == before->x && now->y == before->y && now->w == before->w;
        still = same ? still + 1 : 0;
        before = now;
        return still >= 2;
      },
      timeoutMs);
  return rested ? before : std::nullopt;
}

TEST(TasksPaneSharedE2e, AMemberCompletesAndRenamesSharedTasksAndNothingElse) {
  const Steps step;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto a = confirmedAccount("pane-share-a");
  const auto b = confirmedAccount("pane-share-b");
  ASSERT_TRUE(a && b);
  const std::string tag = a->userId.substr(0, 6);
  const std::string list = "garden-" + tag, seed = "seed-" + tag, rake = "rake-" + tag, hoe = "hoe-" + tag;
  const std::string seedTitle = "Seed " + tag, rakeTitle = "Rake " + tag, hoeTitle = "Hoe " + tag;

  // The owner's list with three tasks, shared with the member, who may edit.
  nlohmann::json rows = nlohmann::json::array();
  auto row = [&](const std::string& id, const std::string& parent, const std::string& text, bool isList,
                 int order) {
    rows.push_back({{"user_id", a->userId},
                    {"id", id},
                    {"parent_id", parent},
                    {"text", text},
                    {"is_list", isList},
                    {"is_done", false},
                    {"is_favorite", false},
                    {"sort_order", order},
                    {"created_by", a->userId}});
  };
  row(list, "root", "Garden " + tag, true, 0);
  row(seed, list, seedTitle, false, 0);
  row(rake, list, rakeTitle, false, 1);
  row(hoe, list, hoeTitle, false, 2);
  const auto made = send(*a, "POST", "/rest/v1/todos", rows);
  ASSERT_EQ(made.status, 201) << made.body;
  const auto share = send(*a, "POST", "/rest/v1/shared_lists", {{"list_id", list}, {"owner_id", a->userId}});
  ASSERT_EQ(share.status, 201) << share.body;
  const std::string shareId = nlohmann::json::parse(share.body)[0]["id"];
  const auto invite = send(*a, "POST", "/rest/v1/shared_list_members",
                           {{"shared_list_id", shareId},
                            {"owner_id", a->userId},
                            {"invited_email", b->email},
                            {"can_view_details", true},
                            {"can_create", true},
                            {"can_edit", true}});
  ASSERT_EQ(invite.status, 201) << invite.body;
  const std::string membership = nlohmann::json::parse(invite.body)[0]["id"];
  const auto accepted = send(*b, "PATCH", "/rest/v1/shared_list_members?id=eq." + membership,
                             {{"status", "accepted"}, {"member_id", b->userId}});
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  step("the owner shared the list");

  // The member signs in; the shared section shows the list, the pane its tasks.
  const std::string dir = freshDataDir(x, "pane-share-b", "de", "dark");
  JourneyApp app(x, dir, "pane-share-b");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.signIn(*b)) << app.errors();
  const int width = x.windowGeometry(app.window()).first;
  ASSERT_TRUE(app.box("tamlo-shared-row-" + membership, 30000)) << app.errors();
  step("the member signed in");
  // The strip's tap counts only on its pad: tapped while the list still
  // slides back from the account page, it would miss it.
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-list-edge-right")) << app.errors();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto body = inView(app, "tamlo-tasks-pane-body", width);
        return body && body->x == 0;
      },
      10000))
      << "the pane did not come into view\n"
      << app.errors();
  // The tasks are read after the lists: they may come after the pane.
  for (const auto& title : {seedTitle, rakeTitle, hoeTitle})
    ASSERT_TRUE(restingInView(app, "tamlo-row-title-" + title, width, 30000)) << title << " not shown\n"
                                                                              << app.errors();
  app.shot("tasks-pane-shared-1-dark-de.png");
  step("the pane shows the shared tasks");

  // A swipe to the right completes the task on the owner's row.
  app.forget();
  auto seedRow = restingInView(app, "tamlo-row-title-" + seedTitle, width);
  ASSERT_TRUE(seedRow);
  app.drag(seedRow->x + 20, seedRow->y + seedRow->h / 2, 700, 0);
  ASSERT_TRUE(ownersRowHas(*a, seed, "is_done", true)) << "the completion did not reach the owner\n"
                                                       << app.errors();
  step("completed");

  // The context sheet offers the done flag, the notes and the rename only.
  auto rakeRow = restingInView(app, "tamlo-row-title-" + rakeTitle, width);
  ASSERT_TRUE(rakeRow);
  runCommand({"xdotool", "mousemove", "--window", app.window(), std::to_string(rakeRow->x + 20),
              std::to_string(rakeRow->y + rakeRow->h / 2), "click", "3"});
  ASSERT_TRUE(app.box("tamlo-tasks-context-rename")) << "no rename on the sheet\n" << app.errors();
  EXPECT_TRUE(app.box("tamlo-tasks-context-done", 0, false));
  for (const char* refused : {"tamlo-tasks-context-delete", "tamlo-tasks-context-move",
                              "tamlo-tasks-context-favorite", "tamlo-tasks-context-timer"})
    EXPECT_FALSE(app.box(refused, 0, false)) << refused;
  app.shot("tasks-pane-shared-2-sheet-dark-de.png");

  // The rename from the sheet lands on the owner's row.
  app.click("tamlo-tasks-context-rename");
  ASSERT_TRUE(app.box("tamlo-tasks-rename")) << app.errors();
  ASSERT_TRUE(app.focused("tamlo-tasks-rename")) << app.errors();
  app.keys({"ctrl+a"});
  app.typeText("Harrow " + tag);
  app.keys({"Return"});
  ASSERT_TRUE(ownersRowHas(*a, rake, "text", "Harrow " + tag)) << "the rename did not reach the owner\n"
                                                               << app.errors();
  ASSERT_TRUE(restingInView(app, "tamlo-row-title-Harrow " + tag, width)) << app.errors();
  step("renamed");

  // Keys that would delete, star or time a shared task change nothing: on
  // each of the two open rows in turn.
  app.keys({"Down", "Delete", "F5", "F4", "Down", "Delete", "F5", "F4"});
  EXPECT_FALSE(app.gone("tamlo-row-title-" + hoeTitle, 1500)) << "the shared task left the pane";
  for (const auto& id : {rake, hoe}) {
    const auto now = ownersRow(*a, id);
    EXPECT_EQ(now.value("is_deleted", true), false) << now.dump();
    EXPECT_EQ(now.value("is_favorite", true), false) << now.dump();
    EXPECT_EQ(now.value("parent_id", ""), list) << now.dump();
    const auto times = asUser(*b, "/rest/v1/time_entries?select=id&task_id=eq." + id);
    EXPECT_TRUE(times.is_array() && times.empty()) << times.dump();
  }
  step("refused actions left the tasks alone");

  // The owner takes the right; the member's next completion is refused and
  // the row is back among the open ones.
  const auto narrowed =
      send(*a, "PATCH", "/rest/v1/shared_list_members?id=eq." + membership, {{"can_edit", false}});
  ASSERT_EQ(narrowed.status, 200) << narrowed.body;
  auto hoeRow = restingInView(app, "tamlo-row-title-" + hoeTitle, width);
  ASSERT_TRUE(hoeRow);
  app.forget();
  app.drag(hoeRow->x + 20, hoeRow->y + hoeRow->h / 2, 700, 0);
  // It leaves the open rows while the answer is awaited (the refusal may
  // come before the next frame), then stands where it stood.
  app.gone("tamlo-row-title-" + hoeTitle, 3000);
  EXPECT_TRUE(waitFor(
      [&] {
        const auto now = restingInView(app, "tamlo-row-title-" + hoeTitle, width, 1000);
        return now && now->x == hoeRow->x && now->y == hoeRow->y;
      },
      10000))
      << "the refused row did not come back\n"
      << app.errors();
  EXPECT_EQ(ownersRow(*a, hoe).value("is_done", true), false);
  app.shot("tasks-pane-shared-3-refused-dark-de.png");
  step("the refusal put the row back");
  app.quit();
}

}  // namespace
