// The trash pane in the real program against the stand-in: a list with a
// task and its file is deleted and swiped back from the trash; the task is
// then swiped away for good and its file leaves the server; emptying the trash
// is undone from the snack bar. Emptied and quit at once, inside the undo
// window: the next start finishes the deletion (rows and stored file).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/app_journey.h"
#include "support/private_keyring.h"

namespace {

using namespace tamlo::testing;

// A sideways drag from the middle of the named row to its end, as a hand swipes.
bool swipeRow(JourneyApp& app, const std::string& name, int direction) {
  if (!app.atRest(name)) return false;
  const auto b = app.box(name, 0, false);
  if (!b) return false;
  app.drag(b->x + b->w / 2, b->y + b->h / 2, direction * (b->w / 2 - 10), 0);
  return true;
}

bool swipeLeft(JourneyApp& app, const std::string& title) {
  return swipeRow(app, "tamlo-row-" + title, -1);
}

// The trash is the first of the page dots; the list's own dot is the wide
// third one (slots of 24, the current 36 wide, centred).
bool openTrash(X11Session& x, JourneyApp& app) {
  const auto dots = app.box("tamlo-page-dots", 8000, false);
  if (!dots) return false;
  app.forget();
  x.clickAt(app.window(), dots->x + dots->w / 2 - 54, dots->y + dots->h / 2);
  return waitFor(
      [&] {
        const auto b = app.box("tamlo-trash-pane-body", 0, false);
        return b && b->x == 0;
      },
      8000);
}

TEST(TrashPaneE2e, AListReturnsATaskGoesForGoodWithItsFileAndEmptyingIsUndone) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("trash-pane");
  ASSERT_TRUE(account);
  const std::string dir = freshDataDir(x, "trash-pane");
  // The longest undo: on a busy machine the steps before the tap outlast the default.
  tamlo::platform::openSqlitePreferenceStore(dir)->setInt(tamlo::settings_keys::kUndoDurationSeconds,
                                                          tamlo::SettingsService::kMaxUndoSeconds);
  const std::string file = x.tempPath("tickets.txt");
  std::ofstream(file) << "two seats, row 12\n";

  JourneyApp app(x, dir, "trash-pane");
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Trip", true)) << app.errors();
  ASSERT_TRUE(app.openList("Trip")) << app.errors();
  ASSERT_TRUE(app.addLine("Tickets")) << app.errors();
  ASSERT_TRUE(app.openTask("Tickets")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Tickets").has_value(); }, 15000)) << "task not pushed";
  const std::string tickets = *taskId(*account, "Tickets");
  const std::string trip = *taskId(*account, "Trip");
  ASSERT_TRUE(app.click("tamlo-attach-add"));
  ASSERT_TRUE(app.chooseFile(file)) << "no file dialog\n" << app.errors();
  ASSERT_TRUE(waitFor([&] { return attachmentRows(*account, tickets) == 1; }, 15000)) << app.errors();
  ASSERT_TRUE(app.saveAndClose());
  app.forget();
  ASSERT_TRUE(app.click("tamlo-back-button"));
  ASSERT_TRUE(app.addLine("Garden")) << app.errors();

  // The list with its task goes to the trash, after the question, and comes back.
  ASSERT_TRUE(swipeLeft(app, "Trip"));
  const bool asked = app.click("tamlo-dialog-confirm");
  if (!asked) app.shot("trash-pane-e2e-no-question.png");
  ASSERT_TRUE(asked) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-row-Trip"));
  ASSERT_TRUE(openTrash(x, app)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-trash-row-" + trip)) << app.errors();
  app.shot("trash-pane-e2e-1-list-trashed.png");
  app.forget();
  // Swiped right: back at once.
  ASSERT_TRUE(swipeRow(app, "tamlo-trash-row-" + trip, 1));
  ASSERT_TRUE(app.gone("tamlo-trash-row-" + trip));
  ASSERT_TRUE(app.box("tamlo-trash-empty")) << "the trash still shows entries";
  app.forget();
  ASSERT_TRUE(app.click("tamlo-trash-logo"));
  ASSERT_TRUE(app.openList("Trip")) << "the list did not come back\n" << app.errors();

  // The task alone, deleted for good: its file leaves the server.
  ASSERT_TRUE(swipeLeft(app, "Tickets"));
  ASSERT_TRUE(app.gone("tamlo-row-Tickets"));
  app.forget();
  ASSERT_TRUE(app.click("tamlo-back-button"));
  ASSERT_TRUE(app.atRest("tamlo-row-Trip"));
  ASSERT_TRUE(openTrash(x, app)) << app.errors();
  // Swiped left: after the question.
  ASSERT_TRUE(swipeRow(app, "tamlo-trash-row-" + tickets, -1));
  ASSERT_TRUE(app.click("tamlo-dialog-confirm")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-trash-row-" + tickets));
  EXPECT_TRUE(waitFor([&] { return attachmentRows(*account, tickets) == 0; }, 15000)) << "the file stayed";

  // Emptying is undone from the snack bar: the entry is back.
  app.forget();
  ASSERT_TRUE(app.click("tamlo-trash-logo"));
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Garden").has_value(); }, 15000)) << "task not pushed";
  const std::string garden = *taskId(*account, "Garden");
  ASSERT_TRUE(swipeLeft(app, "Garden"));
  ASSERT_TRUE(app.gone("tamlo-row-Garden"));
  ASSERT_TRUE(openTrash(x, app)) << app.errors();
  const bool trashed = app.box("tamlo-trash-row-" + garden, 8000, false).has_value();
  if (!trashed) app.shot("trash-pane-e2e-garden-missing.png");
  ASSERT_TRUE(trashed) << app.errors();
  ASSERT_TRUE(app.click("tamlo-trash-empty-all"));
  ASSERT_TRUE(app.click("tamlo-dialog-confirm")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-trash-empty"));
  app.shot("trash-pane-e2e-2-emptied.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-snackbar-action"));
  const bool undone = app.box("tamlo-trash-row-" + garden).has_value();
  app.shot("trash-pane-e2e-3-undone.png");
  EXPECT_TRUE(undone) << "emptying was not undone\n" << app.errors();
}

// Whether the stand-in still stores the object for the account.
bool storedFile(const Account& account, const std::string& path) {
  return standIn("GET", "/storage/v1/object/attachments/" + path, {},
                 {{"Authorization", "Bearer " + account.token}})
             .status == 200;
}

TEST(TrashPaneE2e, EmptiedAndQuitInsideTheUndoWindowIsFinishedAtTheNextStart) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("trash-quit");
  ASSERT_TRUE(account);
  const std::string dir = freshDataDir(x, "trash-quit");
  tamlo::platform::openSqlitePreferenceStore(dir)->setInt(tamlo::settings_keys::kUndoDurationSeconds,
                                                          tamlo::SettingsService::kMaxUndoSeconds);
  const std::string file = x.tempPath("receipt.txt");
  std::ofstream(file) << "paid\n";

  // The keyring keeps the session for the restart, where there is one.
  PrivateKeyring keyring(x.tempPath("trash-quit-keyring"));
  const EnvList env = keyring.available() ? keyring.env() : EnvList{};
  std::string receipt, path;
  {
    JourneyApp app(x, dir, "trash-quit", env);
    ASSERT_TRUE(app.ok()) << app.errors();
    ASSERT_TRUE(app.signIn(*account)) << app.errors();
    ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
    ASSERT_TRUE(app.addLine("Receipt")) << app.errors();
    ASSERT_TRUE(app.openTask("Receipt")) << app.errors();
    ASSERT_TRUE(waitFor([&] { return taskId(*account, "Receipt").has_value(); }, 15000)) << "task not pushed";
    receipt = *taskId(*account, "Receipt");
    ASSERT_TRUE(app.click("tamlo-attach-add"));
    ASSERT_TRUE(app.chooseFile(file)) << "no file dialog\n" << app.errors();
    ASSERT_TRUE(waitFor([&] { return attachmentRows(*account, receipt) == 1; }, 15000)) << app.errors();
    const auto rows = asUser(*account, "/rest/v1/task_attachments?select=storage_path&task_id=eq." + receipt);
    ASSERT_TRUE(rows.is_array() && rows.size() == 1);
    path = rows[0].value("storage_path", "");
    ASSERT_TRUE(storedFile(*account, path));
    ASSERT_TRUE(app.saveAndClose());
    app.forget();
    ASSERT_TRUE(swipeLeft(app, "Receipt"));
    ASSERT_TRUE(app.gone("tamlo-row-Receipt"));
    ASSERT_TRUE(openTrash(x, app)) << app.errors();
    ASSERT_TRUE(app.box("tamlo-trash-row-" + receipt, 8000, false)) << app.errors();
    ASSERT_TRUE(app.click("tamlo-trash-empty-all"));
    ASSERT_TRUE(app.click("tamlo-dialog-confirm")) << app.errors();
    ASSERT_TRUE(app.box("tamlo-trash-empty"));
    app.quit();  // the undo is still offered
  }

  JourneyApp again(x, dir, "trash-quit-again", env);
  ASSERT_TRUE(again.ok()) << again.errors();
  // Without a keyring the session is not kept: signing in again is the start.
  if (!keyring.available()) {
    ASSERT_TRUE(again.signIn(*account)) << again.errors();
  }
  EXPECT_TRUE(
      waitFor([&] { return attachmentRows(*account, receipt) == 0 && !storedFile(*account, path); }, 20000))
      << "the emptying was not finished\n"
      << again.errors();
}

}  // namespace
