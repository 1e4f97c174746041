// The templates pane in the real program against the stand-in, in the dark
// theme (the light one is the ui test's): a template list with sub-tasks is
// made (its page swiped away, the add row pulled open by the wheel), used in
// the list pane at the top and at the bottom, renamed,
// reordered by its drag handle, removed and brought back from the snack bar.
// A rename made offline, the app killed a second later, reaches the backend
// once and the user's other device after the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/preference_store.h"
#include "server/backend/own_server.h"
#include "settings/settings_service.h"
#include "support/app_journey.h"
#include "support/fault_proxy.h"
#include "support/private_keyring.h"

namespace {

using namespace tamlo::testing;

// The templates pane is the second of the page dots; the list's own dot is
// the wide third one (slots of 24, the current 36 wide, centred).
bool openTemplates(X11Session& x, JourneyApp& app) {
  const auto dots = app.box("tamlo-page-dots", 8000, false);
  if (!dots) return false;
  app.forget();
  x.clickAt(app.window(), dots->x + dots->w / 2 - 30, dots->y + dots->h / 2);
  return waitFor(
      [&] {
        const auto b = app.box("tamlo-templates-pane-body", 0, false);
        return b && b->x == 0;
      },
      8000);
}

// Where a named widget stands once it stopped moving.
std::optional<WidgetBox> resting(JourneyApp& app, const std::string& name) {
  if (!app.atRest(name)) return std::nullopt;
  return app.box(name, 0, false);
}

size_t rowsNamed(const Account& account, const std::string& table, const std::string& text) {
  const auto rows = asUser(account, "/rest/v1/" + table + "?select=id&text=eq." + text);
  return rows.is_array() ? rows.size() : 0;
}

nlohmann::json sendAs(const Account& account, const char* method, const std::string& path,
                      const nlohmann::json& body) {
  const auto answer =
      standIn(method, path, body.dump(),
              {{"Authorization", "Bearer " + account.token}, {"Prefer", "return=representation"}});
  return nlohmann::json::parse(answer.body, nullptr, false);
}

std::string firstId(const nlohmann::json& rows) {
  return rows.is_array() && !rows.empty() ? rows[0].value("id", "") : "";
}

// Another user's team, the user an observer in it, and a template list of
// that team: what a team's observer finds in the pane. False when the
// stand-in refused a step.
bool seedObservedTemplate(const Account& owner, const Account& me, const std::string& title) {
  const std::string team =
      firstId(sendAs(owner, "POST", "/rest/v1/teams",
                     {{"name", "Crew-" + owner.userId.substr(0, 8)}, {"created_by", owner.userId}}));
  if (team.empty()) return false;
  const std::string member = firstId(
      sendAs(owner, "POST", "/rest/v1/team_members",
             {{"team_id", team}, {"invited_email", me.email}, {"role", "observer"}, {"status", "pending"}}));
  if (member.empty()) return false;
  if (firstId(sendAs(me, "PATCH", "/rest/v1/team_members?id=eq." + member, {{"status", "accepted"}})).empty())
    return false;
  return !firstId(sendAs(owner, "POST", "/rest/v1/templates",
                         {{"id", "tpl-" + owner.userId.substr(0, 8)},
                          {"user_id", owner.userId},
                          {"text", title},
                          {"is_list", true},
                          {"owner_team_id", team},
                          {"owner_is_explicit", true},
                          {"created_by", owner.userId}}))
              .empty();
}

// Uses the template from its sheet; at the bottom under a new name when given.
bool useTemplate(X11Session& x, JourneyApp& app, const std::string& title, const std::string& rename = {}) {
  if (!openTemplates(x, app)) return false;
  const auto row = resting(app, "tamlo-row-" + title);
  if (!row) return false;
  app.forget();
  x.clickAt(app.window(), row->x + row->w / 2, row->y + row->h / 2, 3);
  if (!app.click("tamlo-templates-context-use") || !app.box("tamlo-use-template-name")) return false;
  if (!rename.empty()) {
    app.keys({"ctrl+a"});
    app.typeText(rename);
    if (!app.click("tamlo-use-template-bottom")) return false;
  }
  return app.click("tamlo-use-template-confirm");
}

TEST(TemplatesPaneE2e, ATemplateIsMadeUsedRenamedReorderedRemovedAndBroughtBack) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("templates-pane");
  const auto teamOwner = confirmedAccount("templates-pane-owner");
  ASSERT_TRUE(account && teamOwner);
  ASSERT_TRUE(seedObservedTemplate(*teamOwner, *account, "Audit"))
      << "the stand-in refused the team template";
  const std::string dir = freshDataDir(x, "templates-pane");
  auto prefs = tamlo::platform::openSqlitePreferenceStore(dir);
  prefs->setString(tamlo::settings_keys::kThemeMode, "dark");
  prefs->setInt(tamlo::settings_keys::kUndoDurationSeconds, tamlo::SettingsService::kMaxUndoSeconds);
  prefs.reset();

  JourneyApp app(x, dir, "templates-pane");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Inbox", true)) << app.errors();

  // A template list with two sub-tasks, made in its sub-list page.
  ASSERT_TRUE(openTemplates(x, app)) << app.errors();
  ASSERT_TRUE(app.click("tamlo-templates-add")) << app.errors();
  ASSERT_TRUE(app.type("tamlo-templates-add-entry", "Weekly")) << app.errors();
  app.keys({"Return"});
  ASSERT_TRUE(app.atRest("tamlo-row-Weekly")) << app.errors();
  app.forget();
  ASSERT_TRUE(app.click("tamlo-row-title-Weekly"));
  ASSERT_TRUE(app.box("tamlo-templates-sub-page")) << app.errors();
  for (const char* step : {"Plan", "Pack"}) {
    app.keys({"plus"});
    ASSERT_TRUE(app.focused("tamlo-templates-add-entry")) << step << "\n" << app.errors();
    app.typeText(step);
    app.keys({"Return"});
    ASSERT_TRUE(app.box(std::string("tamlo-row-") + step)) << step << "\n" << app.errors();
  }
  app.shot("templates-pane-e2e-1-sub-list.png");
  // Swiped away rightwards from below its rows.
  const auto sub = resting(app, "tamlo-templates-sub-page");
  ASSERT_TRUE(sub);
  app.forget();
  app.drag(sub->x + sub->w / 4, sub->y + sub->h - 60, sub->w / 2, 0);
  ASSERT_TRUE(app.gone("tamlo-templates-sub-page")) << "the swipe did not close the page\n" << app.errors();
  // Two wheel notches past the top of the rows open the add row there.
  const auto pane = resting(app, "tamlo-templates-pane-body");
  ASSERT_TRUE(pane);
  runCommand({"xdotool", "mousemove", "--window", app.window(), std::to_string(pane->x + pane->w / 2),
              std::to_string(pane->y + pane->h - 80), "click", "--repeat", "2", "--delay", "30", "4"});
  ASSERT_TRUE(app.focused("tamlo-templates-add-entry")) << "the wheel pull opened nothing\n" << app.errors();
  app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-templates-add-entry")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return rowsNamed(*account, "templates", "Plan") == 1; }, 15000))
      << "the template was not pushed\n"
      << app.errors();

  // Used at the top, then at the bottom under another name.
  ASSERT_TRUE(useTemplate(x, app, "Weekly")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return rowsNamed(*account, "todos", "Plan") == 1; }, 15000)) << app.errors();
  ASSERT_TRUE(useTemplate(x, app, "Weekly", "Later")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return rowsNamed(*account, "todos", "Plan") == 2; }, 15000)) << app.errors();
  EXPECT_EQ(rowsNamed(*account, "todos", "Later"), 1u);
  ASSERT_TRUE(app.atRest("tamlo-row-Later")) << app.errors();
  const auto later = resting(app, "tamlo-row-Later");
  const auto inbox = resting(app, "tamlo-row-Inbox");
  ASSERT_TRUE(later && inbox);
  EXPECT_GT(later->y, inbox->y) << "the bottom copy is not below the lists before it";
  app.shot("templates-pane-e2e-2-used.png");

  // A rename left by a click elsewhere drops what was typed (as stated);
  // then renamed by keys, and a second template is dragged above it.
  ASSERT_TRUE(openTemplates(x, app)) << app.errors();
  app.keys({"Down", "F2"});
  ASSERT_TRUE(app.focused("tamlo-templates-rename")) << app.errors();
  app.typeText("Dropped");
  const auto rows = app.box("tamlo-templates-rows", 8000, false);
  ASSERT_TRUE(rows);
  app.forget();
  x.clickAt(app.window(), rows->x + rows->w / 2, rows->y + rows->h - 40);
  ASSERT_TRUE(app.gone("tamlo-templates-rename")) << app.errors();
  ASSERT_TRUE(app.atRest("tamlo-row-Weekly")) << "the typed text was applied\n" << app.errors();
  app.keys({"F2"});
  ASSERT_TRUE(app.focused("tamlo-templates-rename")) << app.errors();
  app.keys({"ctrl+a"});
  app.typeText("Routine");
  app.keys({"Return"});
  ASSERT_TRUE(app.atRest("tamlo-row-Routine")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return rowsNamed(*account, "templates", "Routine") == 1; }, 15000))
      << app.errors();
  ASSERT_TRUE(app.click("tamlo-templates-add")) << app.errors();
  ASSERT_TRUE(app.type("tamlo-templates-add-entry", "Errands")) << app.errors();
  app.keys({"Return"});
  ASSERT_TRUE(app.atRest("tamlo-row-Errands")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return rowsNamed(*account, "templates", "Errands") == 1; }, 15000))
      << app.errors();
  const auto dragRoutineAboveErrands = [&] {
    const auto handle = resting(app, "tamlo-row-drag-Routine");
    const auto errands = resting(app, "tamlo-row-Errands");
    if (!handle || !errands) return false;
    app.drag(handle->x + handle->w / 2, handle->y + handle->h / 2, 0, errands->y - handle->y - 10);
    return waitFor(
        [&] {
          const auto r = resting(app, "tamlo-row-Routine");
          const auto e = resting(app, "tamlo-row-Errands");
          return r && e && r->y < e->y;
        },
        8000);
  };
  // Left open: a drag can be lost when the rows are rebuilt under it (a
  // pull landing meanwhile); a user drags again, and so does the journey.
  ASSERT_TRUE(dragRoutineAboveErrands() || dragRoutineAboveErrands()) << "the drag did not reorder\n"
                                                                      << app.errors();
  app.shot("templates-pane-e2e-3-reordered.png");

  // Removed from the sheet and brought back from the snack bar.
  const auto routine = resting(app, "tamlo-row-Routine");
  ASSERT_TRUE(routine);
  app.forget();
  x.clickAt(app.window(), routine->x + routine->w / 2, routine->y + routine->h / 2, 3);
  ASSERT_TRUE(app.click("tamlo-templates-context-delete")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-row-Routine")) << app.errors();
  app.shot("templates-pane-e2e-4-removed.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-snackbar-action")) << app.errors();
  EXPECT_TRUE(app.box("tamlo-row-Routine")) << "the removal was not undone\n" << app.errors();
  app.shot("templates-pane-e2e-5-undone.png");
}

// A team's template, the user an observer of the team: a lock on its row,
// and its sheet offers the copy alone.
TEST(TemplatesPaneE2e, AnObserversTeamTemplateShowsALockAndOffersOnlyTheCopy) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("templates-observer");
  const auto teamOwner = confirmedAccount("templates-owner");
  ASSERT_TRUE(account && teamOwner);
  ASSERT_TRUE(seedObservedTemplate(*teamOwner, *account, "Audit"))
      << "the stand-in refused the team template";
  const std::string dir = freshDataDir(x, "templates-observer", "en", "dark");
  JourneyApp app(x, dir, "templates-observer");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(openTemplates(x, app)) << app.errors();
  const auto audit = resting(app, "tamlo-row-Audit");
  ASSERT_TRUE(audit) << "the team template did not arrive\n" << app.errors();
  EXPECT_TRUE(app.box("tamlo-row-lock-Audit", 2000, false)) << "no lock on the team template";
  app.forget();
  x.clickAt(app.window(), audit->x + audit->w / 2, audit->y + audit->h / 2, 3);
  ASSERT_TRUE(app.box("tamlo-templates-context-use")) << app.errors();
  EXPECT_FALSE(app.box("tamlo-templates-context-delete", 500, false));
  EXPECT_FALSE(app.box("tamlo-templates-context-rename", 0, false));
  app.shot("templates-pane-e2e-6-observer.png");
  app.keys({"Escape"});
  ASSERT_TRUE(app.gone("tamlo-templates-context-use")) << app.errors();
}

// A device signed in with the pane open on the template.
bool showsTemplate(X11Session& x, JourneyApp& app, const std::string& title, int timeoutMs = 8000) {
  return openTemplates(x, app) && app.box("tamlo-row-" + title, timeoutMs, false).has_value();
}

// Renamed while the network refuses and killed a second later: after the
// restart the rename is stored once, and the other device of the user shows it.
TEST(TemplatesPaneE2e, ARenameMadeOfflineSurvivesAKillAndReachesTheOtherDevice) {
  using tamlo::server::testing::UseServer;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  PrivateKeyring keyring(x.tempPath("templates-kill-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  FaultProxy proxy;
  const auto account = confirmedAccount("templates-kill");
  ASSERT_TRUE(account);
  const std::string tag = account->userId.substr(0, 8), id = "tpl-" + tag;
  const std::string before = "Packing" + tag, after = "Luggage" + tag;
  ASSERT_FALSE(firstId(sendAs(*account, "POST", "/rest/v1/templates",
                              {{"id", id},
                               {"user_id", account->userId},
                               {"text", before},
                               {"is_list", true},
                               {"created_by", account->userId}}))
                   .empty());

  const std::string dir = freshDataDir(x, "templates-kill");
  std::optional<JourneyApp> first;
  JourneyApp second(x, freshDataDir(x, "templates-kill-second"), "templates-kill-second");
  ASSERT_TRUE(second.ok()) << second.errors();
  runCommand({"xdotool", "windowmove", "--sync", second.window(), "800", "0"});
  ASSERT_TRUE(second.signIn(*account)) << second.errors();
  ASSERT_TRUE(second.settled("tamlo-list-title")) << second.errors();
  ASSERT_TRUE(showsTemplate(x, second, before, 15000)) << second.errors();
  {
    const UseServer use(proxy.url());
    first.emplace(x, dir, "templates-kill-1", keyring.env());
    ASSERT_TRUE(first->ok()) << first->errors();
    ASSERT_TRUE(first->signIn(*account)) << first->errors();
    ASSERT_TRUE(first->settled("tamlo-list-title")) << first->errors();
    ASSERT_TRUE(showsTemplate(x, *first, before, 15000)) << first->errors();

    proxy.setMode(FaultProxy::Mode::refuse);
    const auto row = resting(*first, "tamlo-row-" + before);
    ASSERT_TRUE(row);
    first->forget();
    x.clickAt(first->window(), row->x + row->w / 2, row->y + row->h / 2, 3);
    ASSERT_TRUE(first->click("tamlo-templates-context-rename")) << first->errors();
    ASSERT_TRUE(first->focused("tamlo-templates-rename")) << first->errors();
    first->keys({"ctrl+a"});
    first->typeText(after);
    first->keys({"Return"});
    ASSERT_TRUE(first->box("tamlo-row-" + after)) << first->errors();
    // The kill comes a second after the edit, as a crash would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    first->killNine();
    first.emplace(x, dir, "templates-kill-2", keyring.env());
    ASSERT_TRUE(first->ok()) << first->errors();
  }
  proxy.setMode(FaultProxy::Mode::pass);
  nlohmann::json rows;
  ASSERT_TRUE(waitFor(
      [&] {
        rows = asUser(*account, "/rest/v1/templates?select=id,user_id,text&is_deleted=eq.false&text=in.(" +
                                    before + "," + after + ")");
        return rows.is_array() && rows.size() == 1 && rows[0].value("text", "") == after;
      },
      60000))
      << rows.dump() << first->errors();
  EXPECT_EQ(rows[0].value("id", ""), id);
  EXPECT_EQ(rows[0].value("user_id", ""), account->userId);
  ASSERT_TRUE(first->settled("tamlo-list-title")) << first->errors();
  EXPECT_TRUE(showsTemplate(x, *first, after)) << "the start's pull put the old title back\n"
                                               << first->errors();
  second.raise();
  EXPECT_TRUE(second.box("tamlo-row-" + after, 30000, false)) << second.errors();
  second.shot("templates-pane-e2e-7-rename-after-kill.png");
}

}  // namespace
