// A signed-in user's notes on the detail page, with X input against the
// stand-in: write a note with bold text, a list and a check list, seal it,
// start a new one, set a due date, a weekly repeat and billable; close,
// restart and find it all; a second device shows the same notes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"
#include "support/private_keyring.h"
#include "tree/todo_node.h"

namespace {

using namespace tamlo::testing;

// The keyring keeps the session for the restart.
TEST(DetailNotesE2e, NotesDueRepeatAndBillableSurviveARestartAndReachASecondDevice) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("detail-notes");
  ASSERT_TRUE(account);
  // The session outlives a restart only where a keyring keeps it.
  PrivateKeyring keyring(x.tempPath("notes-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  const std::string dirA = freshDataDir(x, "notes-device-a");
  {
    JourneyApp app(x, dirA, "notes-a1", keyring.env());
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.signIn(*account)) << app.errors();
    // The list slides back in; typed keys reach it once it has come to rest.
    ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
    // A list, and a task in it.
    ASSERT_TRUE(app.addLine("Work", true)) << app.errors();
    ASSERT_TRUE(app.openList("Work")) << app.errors();
    ASSERT_TRUE(app.addLine("Report")) << app.errors();
    ASSERT_TRUE(app.openTask("Report")) << app.errors();

    // A note: a bold start, a bullet and a check-list line.
    ASSERT_TRUE(app.click("tamlo-detail-note-0"));
    ASSERT_TRUE(app.click("tamlo-toolbar-bold"));
    app.typeText("Bold start");
    ASSERT_TRUE(app.click("tamlo-toolbar-bold"));
    app.typeText(" then plain");
    app.keys({"Return"});
    ASSERT_TRUE(app.click("tamlo-toolbar-bullet"));
    app.typeText("first point");
    app.keys({"Return"});
    ASSERT_TRUE(app.click("tamlo-toolbar-check"));
    app.typeText("call back");
    ASSERT_TRUE(app.atRest("tamlo-detail-page"));
    app.shot("detail-notes-1-first-note-light.png");

    // Sealed by a new note, which gets a line of its own.
    app.forget();
    ASSERT_TRUE(app.click("tamlo-detail-add-note"));
    ASSERT_TRUE(app.box("tamlo-detail-separator-1")) << app.errors();
    ASSERT_TRUE(app.click("tamlo-detail-note-0"));
    app.typeText("second note");

    ASSERT_TRUE(app.click("tamlo-detail-due-label"));
    ASSERT_TRUE(app.click("tamlo-detail-due-ok")) << app.errors();
    // A tap while the sheet is still leaving would open it again.
    ASSERT_TRUE(app.gone("tamlo-detail-due-sheet")) << app.errors();
    app.forget();
    ASSERT_TRUE(app.click("tamlo-detail-recurrence")) << app.errors();
    ASSERT_TRUE(app.click("tamlo-recur-preset-3"));
    ASSERT_TRUE(app.click("tamlo-recur-apply"));
    ASSERT_TRUE(app.click("tamlo-detail-billable")) << app.errors();
    ASSERT_TRUE(app.click("tamlo-billable-option-1"));
    ASSERT_TRUE(app.gone("tamlo-billable-sheet")) << app.errors();
    app.shot("detail-notes-2-due-repeat-billable-light.png");
    ASSERT_TRUE(app.saveAndClose()) << app.errors();

    // Pushed: the server has the task and both notes.
    ASSERT_TRUE(waitFor(
        [&] {
          const auto rows =
              asUser(*account, "/rest/v1/todos?select=id,due_at,recurrence,billable&text=eq.Report");
          return rows.is_array() && rows.size() == 1 && !rows[0]["due_at"].is_null() &&
                 rows[0].value("billable", false) && rows[0]["recurrence"].is_string();
        },
        15000))
        << app.errors();
    app.quit();
  }
  const auto before = storedTask(dirA, *account, "Report");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->notes.size(), 2u);
  const auto& sealed = before->notes[1];
  EXPECT_TRUE(sealed.sealedAt);
  EXPECT_EQ(sealed.authorId, account->userId);
  for (const char* part :
       {R"("bold":true)", "Bold start", R"("list":"bullet")", R"("list":"unchecked")", "call back"})
    EXPECT_NE(sealed.content.find(part), std::string::npos) << part << " in " << sealed.content;
  EXPECT_NE(before->notes[0].content.find("second note"), std::string::npos);
  EXPECT_TRUE(before->dueAt);
  EXPECT_NE(before->recurrence.value_or("").find("WEEKLY"), std::string::npos)
      << before->recurrence.value_or("");
  EXPECT_EQ(before->billable, true);

  // The next start shows the same page.
  {
    JourneyApp again(x, dirA, "notes-a2", keyring.env());
    ASSERT_TRUE(again.ok()) << again.errors();
    ASSERT_TRUE(again.openList("Work")) << again.errors();
    ASSERT_TRUE(again.openTask("Report")) << again.errors();
    EXPECT_TRUE(again.box("tamlo-detail-separator-1"));
    ASSERT_TRUE(again.atRest("tamlo-detail-page"));
    again.shot("detail-notes-3-after-restart-light.png");
    // The header's Move opens the list's move picker.
    ASSERT_TRUE(again.click("tamlo-detail-move")) << again.errors();
    EXPECT_TRUE(again.box("tamlo-move-picker")) << again.errors();
    again.quit();
  }
  const auto after = storedTask(dirA, *account, "Report");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->notes, before->notes) << "opening and leaving changes nothing";

  // A second device, dark, after its first sync.
  const std::string dirB = freshDataDir(x, "notes-device-b", "en", "dark");
  JourneyApp other(x, dirB, "notes-b");
  ASSERT_TRUE(other.ok()) << other.errors();
  ASSERT_TRUE(other.signIn(*account)) << other.errors();
  // The first sync brings the account's theme (light, from device A) over
  // the folder's choice; the user turns this device dark as one would.
  ASSERT_TRUE(other.settled("tamlo-list-title")) << other.errors();
  ASSERT_TRUE(other.openAccount("tamlo-account-theme")) << other.errors();
  // Taps land where the sliding page and sheet have come to rest.
  other.forget();
  ASSERT_TRUE(other.clickScrolled("tamlo-account-theme")) << other.errors();
  ASSERT_TRUE(other.settled("tamlo-account-theme-dark")) << other.errors();
  ASSERT_TRUE(other.click("tamlo-account-theme-dark")) << other.errors();
  other.forget();
  ASSERT_TRUE(other.click("tamlo-account-page-back")) << other.errors();
  ASSERT_TRUE(other.settled("tamlo-list-title")) << other.errors();
  ASSERT_TRUE(other.openList("Work")) << other.errors();
  ASSERT_TRUE(other.openTask("Report")) << other.errors();
  EXPECT_TRUE(other.box("tamlo-detail-separator-1"));
  ASSERT_TRUE(other.atRest("tamlo-detail-page"));
  other.shot("detail-notes-4-second-device-dark.png");
  const auto seen = storedTask(dirB, *account, "Report");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->notes.size(), 2u);
  EXPECT_EQ(seen->notes[1].content, sealed.content);
  EXPECT_EQ(seen->notes[0].content, before->notes[0].content);
}

}  // namespace
