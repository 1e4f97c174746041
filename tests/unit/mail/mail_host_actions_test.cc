/*
 * Tests MailHostActions, which connects the mail service, the handoff, a save dialog and the app's
 * UI ports. The fixture logs each port call as a line in seen, so every test checks both the
 * return value and the exact order of messages, confirmations and badge changes. SaveDialog stands
 * in for the file picker: it answers a path the test sets, or nothing as a cancelled dialog, and
 * counts how often it was asked. Backend calls are made to fail by name to reach the failure
 * paths. The last sticky snack's action is kept so a test can press "Save" afterwards.
 */
#include "mail/mail_host_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "support/fake_attachment_backend.h"
#include "support/fake_mail_backend.h"
#include "support/run_loop.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::runSync;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The save dialog: answers the path a test sets (none: cancelled).
class SaveDialog : public attachments::FilePicker {
 public:
  // Left empty, it answers like a cancelled dialog.
  std::optional<std::string> answer;
  int asked = 0;
  // Answers like a cancelled open dialog.
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return std::nullopt;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string name) override {
    ++asked;
    // Remembers the suggested name so tests can check it, for example that it holds no slash.
    suggested = name;
    co_return answer;
  }
  std::string suggested;
};

// What the app's ports saw, in order.
struct HostFixture : mail::testing::Fixture {
  std::filesystem::path scratch = std::filesystem::path(::testing::TempDir()) /
                                  ("host-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<attachments::PrivateTempDir> folder;
  std::unique_ptr<MailHandoff> handoff;
  SaveDialog dialog;
  std::vector<std::string> seen;
  // Holds the action of the most recent sticky snack only; each new one replaces it.
  std::function<void()> stickyAction;
  // Read when confirm is called, so a test flips it just before the action it wants declined.
  bool confirmAnswer = true;
  tamlo::testing::FakeAttachmentBackend taskStorage;
  // A second attachment service over its own fake storage, with the user fixed to "u1"; saveToTask
  // writes into it.
  attachments::AttachmentService taskFiles{taskStorage, [] { return std::string("u1"); }};
  std::unique_ptr<MailHostActions> actions;
  models::TaskMail mail;

  // /bin/true makes every launch succeed; tests pass /bin/false to force the launch to fail.
  explicit HostFixture(std::vector<std::string> opener = {"/bin/true"}) {
    std::filesystem::create_directories(scratch);
    folder = std::make_unique<attachments::PrivateTempDir>(scratch);
    handoff = std::make_unique<MailHandoff>(service, *folder, std::move(opener));
    MailHostPorts ports;
    ports.snack = [this](const std::string& text) { seen.push_back("snack " + text); };
    ports.stickySnack = [this](const std::string& text, const std::string& action,
                               std::function<void()> run) {
      seen.push_back("sticky " + text + " [" + action + "]");
      stickyAction = std::move(run);
    };
    // Returns a task that completes at once with the answer held at the time of the call.
    ports.confirm = [this](std::string title, std::string message, std::string) -> platform::Task<bool> {
      seen.push_back("ask " + title + ": " + message);
      return answerWith(confirmAnswer);
    };
    ports.badgeRead = [this](const std::string& task, bool read) {
      seen.push_back("badge " + task + (read ? " read" : " unread"));
    };
    ports.badgeDeleted = [this](const std::string& task, bool unread) {
      seen.push_back("badge " + task + " deleted" + (unread ? " unread" : ""));
    };
    ports.taskFiles = &taskFiles;
    // Reads the fixture's user when called, so resetting user acts as signing out.
    ports.userId = [this] { return user; };
    actions = std::make_unique<MailHostActions>(service, *handoff, dialog, std::move(ports));
    mail.id = "m1";
    mail.taskId = "t1";
    mail.direction = "in";
    mail.fromAddress = "anna@example.org";
    mail.subject = "Angebot";
  }
  ~HostFixture() { std::filesystem::remove_all(scratch); }
  static platform::Task<bool> answerWith(bool v) { co_return v; }
  // True if the fake backend recorded a call with this name at any point.
  bool called(const std::string& name) const {
    return std::find(backend.calls.begin(), backend.calls.end(), name) != backend.calls.end();
  }
};

TEST(MailHostActionsTest, ReadToggleBlockAndDeleteReportTheirOutcome) {
  HostFixture f;
  // Unread → read, and back; the badge follows each flip.
  EXPECT_TRUE(runSync(f.actions->toggleRead(f.mail)));
  f.mail.readAt = 1;
  EXPECT_TRUE(runSync(f.actions->toggleRead(f.mail)));
  EXPECT_TRUE(f.called("putRead") && f.called("deleteRead"));
  // The failed toggle returns false and logs, but adds no badge line; the expected list below
  // holds only two badge lines.
  f.backend.failing["deleteRead"] = true;
  log::Capture log;
  EXPECT_FALSE(runSync(f.actions->toggleRead(f.mail)));
  EXPECT_TRUE(log.contains("[mail] toggleRead failed: deleteRead refused"));

  runSync(f.actions->blockSender(f.mail));
  // The failing key includes the address, so only this call fails; it yields the failure snack and
  // a log line.
  f.backend.failing["addBlocked anna@example.org"] = true;
  runSync(f.actions->blockSender(f.mail));
  EXPECT_TRUE(log.contains("[mail] blockSender failed"));

  // Declined: nothing is deleted. Confirmed: deleted, badge told it was read.
  f.confirmAnswer = false;
  // A declined delete still leaves its "ask" line in seen.
  EXPECT_FALSE(runSync(f.actions->deleteWithConfirm(f.mail)));
  EXPECT_FALSE(f.called("softDelete"));
  f.confirmAnswer = true;
  // readAt is still 1 from above, so the badge line has no " unread".
  EXPECT_TRUE(runSync(f.actions->deleteWithConfirm(f.mail)));
  f.backend.failing["softDelete"] = true;
  EXPECT_FALSE(runSync(f.actions->deleteWithConfirm(f.mail)));
  EXPECT_TRUE(log.contains("[mail] delete failed: softDelete refused"));

  auto& t = ui::texts();
  const std::string ask = "ask " + t.mailDelete() + ": " + t.mailDeleteConfirm();
  // A cancelled save is silent, and a failed delete tells no badge.
  EXPECT_EQ(f.seen,
            (std::vector<std::string>{"badge t1 read", "badge t1 unread",
                                      "snack " + t.mailSenderBlocked(isolatedOutsideText("anna@example.org")),
                                      "snack " + t.mailBlockFailed(), ask, ask, "badge t1 deleted",
                                      "snack " + t.mailDeleted(), ask, "snack " + t.mailDeleteFailed()}));
}

TEST(MailHostActionsTest, AttachmentSaveTellsSavedCancelledAndFailedApart) {
  HostFixture f;
  models::MailAttachment a;
  a.storagePath = "u1/t1/m1/0_report.pdf";
  // The stored name holds a parent step and non-ASCII text; the name offered to the dialog must
  // not contain a slash.
  a.fileName = "../Bericht März (final).pdf";
  f.backend.objects["attachments/u1/t1/m1/0_report.pdf"] = "PDF";

  f.dialog.answer = (f.scratch / "saved.pdf").string();
  EXPECT_EQ(runSync(f.actions->saveAttachment(a)), SaveOutcome::saved);
  EXPECT_EQ(readFile(f.scratch / "saved.pdf"), "PDF");
  EXPECT_EQ(f.dialog.suggested.find('/'), std::string::npos) << f.dialog.suggested;
  f.dialog.answer.reset();
  EXPECT_EQ(runSync(f.actions->saveAttachment(a)), SaveOutcome::cancelled);
  // A path inside a folder that does not exist makes the write fail after the dialog has answered.
  f.dialog.answer = (f.scratch / "no-such-dir" / "x.pdf").string();
  EXPECT_EQ(runSync(f.actions->saveAttachment(a)), SaveOutcome::failed);
  // A failed download never opens the dialog.
  const int asked = f.dialog.asked;
  // A missing object fails during download, before the dialog is reached.
  a.storagePath = "u1/t1/m1/gone.pdf";
  EXPECT_EQ(runSync(f.actions->saveAttachment(a)), SaveOutcome::failed);
  EXPECT_EQ(f.dialog.asked, asked);
  auto& t = ui::texts();
  // Only the saved case and the two failures produce a snack; the cancel produces none.
  EXPECT_EQ(f.seen, (std::vector<std::string>{"snack " + t.attachSaved(), "snack " + t.attachSaveFailed(),
                                              "snack " + t.attachSaveFailed()}));
}

TEST(MailHostActionsTest, SaveToTaskNeedsAUserAndTellsWhetherItWasKept) {
  HostFixture f;
  models::MailAttachment a;
  a.taskId = "t1";
  a.storagePath = "u1/t1/m1/0_report.pdf";
  a.fileName = "report.pdf";
  a.mimeType = "application/pdf";
  f.backend.objects["attachments/u1/t1/m1/0_report.pdf"] = "PDF";
  // With no user, saveToTask returns false and tells nothing.
  f.user.reset();
  EXPECT_FALSE(runSync(f.actions->saveToTask(a)));
  EXPECT_TRUE(f.seen.empty()) << "signed out: nothing happens";
  f.user = "u1";
  EXPECT_TRUE(runSync(f.actions->saveToTask(a)));
  ASSERT_EQ(f.taskStorage.rows.size(), 1u);
  EXPECT_EQ(f.taskStorage.rows[0].value("task_id", ""), "t1");
  // The download works but the insert into task storage fails: false and the failure snack.
  f.taskStorage.failInsert = true;
  EXPECT_FALSE(runSync(f.actions->saveToTask(a)));
  // Here the download itself fails, which is logged as well.
  a.storagePath = "u1/t1/m1/gone.pdf";
  log::Capture log;
  EXPECT_FALSE(runSync(f.actions->saveToTask(a)));
  EXPECT_TRUE(log.contains("[mail] saveToTask failed"));
  auto& t = ui::texts();
  EXPECT_EQ(f.seen,
            (std::vector<std::string>{"snack " + t.mailSavedToTask(), "snack " + t.mailSaveToTaskFailed(),
                                      "snack " + t.mailSaveToTaskFailed()}));
}

TEST(MailHostActionsTest, UnopenedMessageFileCanStillBeSaved) {
  // A refusing opener turns the failure into a sticky snack that offers Save.
  HostFixture f({"/bin/false"});
  f.mail.htmlPath = "u1/t1/m1/body.html";
  f.backend.objects["mail-files/u1/t1/m1/body.html"] = "<p>Hallo</p>";
  auto& t = ui::texts();
  runSync(f.actions->openInMailClient(f.mail));
  ASSERT_EQ(f.seen, std::vector<std::string>{"sticky " + t.mailOpenInClientFailed() + " [" + t.save() + "]"});
  f.dialog.answer = (f.scratch / "kept.eml").string();
  // Running the action saves asynchronously, so the test spins until the second message arrives,
  // giving up after 5000.
  f.stickyAction();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return f.seen.size() == 2; }, 5000));
  // The suggested name comes from the subject.
  EXPECT_EQ(f.dialog.suggested, "Angebot.eml");
  EXPECT_NE(readFile(f.scratch / "kept.eml").find("Content-Type: text/html"), std::string::npos);
  EXPECT_EQ(f.seen.back(), "snack " + t.attachSaved());

  // A raw source that cannot be fetched: the plain failure, nothing to save.
  f.mail.rawPath = "u1/t1/m1/missing.eml";
  runSync(f.actions->openInMailClient(f.mail));
  EXPECT_EQ(f.seen.back(), "snack " + t.mailOpenInClientFailed());
}

// An attachment no program takes, one that cannot be fetched: the user is
// told either way, and the refused one can still be saved.
TEST(MailHostActionsTest, AttachmentTheDesktopRefusesIsReportedAndCanBeSaved) {
  auto& t = ui::texts();
  models::MailAttachment a;
  a.storagePath = "u1/t1/m1/0_plan.dwg";
  a.fileName = "plan.dwg";
  {
    // The inner scope destroys this fixture, and with it the scratch folder, before the second
    // fixture is built on the same path.
    HostFixture f;
    f.backend.objects["attachments/u1/t1/m1/0_plan.dwg"] = "DWG";
    runSync(f.actions->openAttachment(a));
    EXPECT_TRUE(f.seen.empty()) << "opened: nothing to say";
  }
  HostFixture f({"/bin/false"});
  f.backend.objects["attachments/u1/t1/m1/0_plan.dwg"] = "DWG";
  runSync(f.actions->openAttachment(a));
  ASSERT_EQ(f.seen,
            std::vector<std::string>{"sticky " + t.mailAttachmentOpenFailed() + " [" + t.save() + "]"});
  f.dialog.answer = (f.scratch / "plan.dwg").string();
  f.stickyAction();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return f.seen.size() == 2; }, 5000));
  EXPECT_EQ(readFile(f.scratch / "plan.dwg"), "DWG");
  // A download failure gives only the plain snack, with nothing to save.
  a.storagePath = "u1/t1/m1/gone.dwg";
  runSync(f.actions->openAttachment(a));
  EXPECT_EQ(f.seen.back(), "snack " + t.mailAttachmentOpenFailed());
}

// A sent mail has no HTML and its row came without its text: the message
// file reads the text for it.
TEST(MailHostActionsTest, MessageFileOfAPlainMailCarriesItsText) {
  HostFixture f({"/bin/false"});
  // An outgoing mail with no htmlPath; the fake backend supplies its text by mail id.
  f.mail.direction = "out";
  f.backend.bodyTexts["m1"] = "Ten more, please.";
  runSync(f.actions->openInMailClient(f.mail));
  f.dialog.answer = (f.scratch / "sent.eml").string();
  // Checked first so that calling an empty function cannot throw.
  ASSERT_TRUE(f.stickyAction);
  f.stickyAction();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return f.seen.size() == 2; }, 5000));
  const std::string eml = readFile(f.scratch / "sent.eml");
  EXPECT_NE(eml.find("Content-Type: text/plain"), std::string::npos);
  // The expected Base64 form of the body text has to appear in the saved file.
  EXPECT_NE(eml.find("VGVuIG1vcmUsIHBsZWFzZS4="), std::string::npos) << eml;
}

}  // namespace
}  // namespace tamlo::mail
