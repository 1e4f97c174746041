/*
 * Tests ComposeState, the state behind a mail compose page, through a fixture that supplies a fake
 * backend, a preference store, a fake clock and the signed-in user. Calling edited() arms a
 * delayed draft save on the clock, close() writes any pending edit at once, and restoreDraft()
 * loads the draft stored for the current account and task. send() checks the recipients, refuses
 * while uploads run, and removes the draft only once the backend accepts the mail. The last test
 * kills a forked child to show that a draft in the SQLite-backed store survives an abrupt end.
 */
#include "mail/compose_state.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "l10n/app_texts.h"
#include "mail/mail_actions.h"
#include "support/fake_mail_backend.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::runSync;

struct ComposeFixture : mail::testing::Fixture {
  // Starts a page for task t1 titled "Task title", with every other start field empty.
  ComposeStart start{"t1", "Task title", {}, {}, std::nullopt, std::nullopt, {}};
  // Reads the stored draft for user u1 and task t1 straight from the preferences, so tests see
  // what was persisted rather than the page's fields; returns nullopt when no draft key exists.
  std::optional<nlohmann::json> draft() const {
    auto text = prefs->getString("velkanstrom-tamlo.maildraft.u1.t1");
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
  }
};

TEST(ComposeStateTest, DraftIsSavedAfterAPauseAndFlushedOnClose) {
  ComposeFixture f;
  {
    ComposeState page(f.service, *f.prefs, f.clock, f.start);
    page.to = "a@b.de";
    page.edited();
    // Advancing 599 and then 1 pins the save to exactly 600 clock units after edited(), not
    // earlier.
    f.clock.advance(599);
    EXPECT_FALSE(f.draft());
    f.clock.advance(1);
    ASSERT_TRUE(f.draft());
    EXPECT_EQ(f.draft()->at("to"), "a@b.de");
    // Typed just before closing: still kept.
    page.subject = "last words";
    page.edited();
    // No clock advance before close(): close() must write the pending edit itself, and it leaves
    // no timer behind, as the pending count of zero checks.
    page.close();
  }
  EXPECT_EQ(f.draft()->at("subject"), "last words");
  EXPECT_EQ(f.clock.pendingCount(), 0u);

  // The next page of the task (a reply) gets the draft back.
  ComposeStart reply = f.start;
  reply.subject = "Re: x";
  reply.to = {"r@x.de"};
  // The constructor fills `to` from the start's recipients; restoreDraft() then replaces it with
  // the draft's value and leaves the cc/bcc fields closed.
  ComposeState again(f.service, *f.prefs, f.clock, reply);
  EXPECT_EQ(again.to, "r@x.de");
  EXPECT_TRUE(again.restoreDraft());
  EXPECT_EQ(again.to, "a@b.de");
  EXPECT_EQ(again.subject, "last words");
  EXPECT_FALSE(again.showCcBcc);
}

TEST(ComposeStateTest, RecipientsAreCheckedBeforeAnythingIsSent) {
  ComposeFixture f;
  ComposeState page(f.service, *f.prefs, f.clock, f.start);
  // All three address fields are empty, so send() fails and sets recipientError.
  EXPECT_FALSE(runSync(page.send()));
  EXPECT_TRUE(page.recipientError);
  page.cc = "c@d.de";
  // addressEdited() clears the error once any field holds an address.
  page.addressEdited();
  EXPECT_FALSE(page.recipientError);
  // ';' and ',' both separate addresses and a trailing comma is allowed, but one malformed bcc
  // entry blocks the whole send before any backend call.
  page.to = "a@b.de; c@d.org,";
  page.bcc = "no blank@x.de";
  EXPECT_FALSE(runSync(page.send()));
  EXPECT_TRUE(page.recipientError);
  EXPECT_TRUE(f.backend.calls.empty());

  page.bcc = "";
  page.subject = "  Hi  ";
  // On success the subject goes out trimmed, `to` goes out split into a list, and the draft is
  // deleted.
  EXPECT_TRUE(runSync(page.send()));
  EXPECT_EQ(f.backend.lastBody.at("to"), nlohmann::json({"a@b.de", "c@d.org"}));
  EXPECT_EQ(f.backend.lastBody.at("subject"), "Hi");
  EXPECT_FALSE(f.draft());
}

TEST(ComposeStateTest, SendWaitsForUploadsAndFailuresKeepTheDraft) {
  ComposeFixture f;
  ComposeState page(f.service, *f.prefs, f.clock, f.start);
  page.to = "a@b.de";
  // The gate holds the upload open, so send() is attempted while a file is still uploading.
  f.backend.uploadGate.emplace();
  auto upload = platform::start(page.addAttachment("bytes", "a.pdf"));
  EXPECT_TRUE(page.uploading());
  EXPECT_FALSE(page.canSend());
  EXPECT_FALSE(runSync(page.send()));
  EXPECT_EQ(f.backend.lastBody, nullptr) << "sent while the file was still uploading";
  f.backend.uploadGate->resolve();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return upload.isDone(); }, 5000));
  EXPECT_TRUE(upload.get());
  EXPECT_TRUE(page.canSend());
  ASSERT_EQ(page.attachments.size(), 1u);

  // A 502 answer makes send() fail with the localized server-failure text; the draft then still
  // carries the uploaded attachment.
  f.backend.answer = {502, nullptr};
  page.edited();
  EXPECT_FALSE(runSync(page.send()));
  EXPECT_EQ(page.sendError, ui::texts().mailSendServerFailed()) << "the service's words, as they are";
  page.close();
  ASSERT_TRUE(f.draft());
  EXPECT_EQ(f.draft()->at("attachments").size(), 1u);

  // With no signed-in user the upload yields false and the attachment list keeps its single entry.
  f.user.reset();  // signed out: the upload gives nothing
  EXPECT_FALSE(runSync(page.addAttachment("b", "c.pdf")));
  EXPECT_EQ(page.attachments.size(), 1u);
}

TEST(ComposeStateTest, TheStoredBodyComesBackInEveryFormItWasKept) {
  // Each case stores the body in a different shape. Every list-like form comes back as `ops`, for
  // example plain "Hello" becomes [{"insert":"Hello\n"}], while null or a number comes back as an
  // empty list.
  const nlohmann::json ops = nlohmann::json::array({{{"insert", "Hello\n"}}});
  struct Case {
    const char* what;
    nlohmann::json stored;
    nlohmann::json restored;
  };
  const std::vector<Case> cases{
      {"a list", ops, ops},
      {"a list kept as text", ops.dump(), ops},
      {"a document kept as text", nlohmann::json{{"ops", ops}}.dump(), ops},
      {"plain text", "Hello", ops},
      {"no body", nullptr, nlohmann::json::array()},
      {"an empty list", nlohmann::json::array(), nlohmann::json::array()},
      {"a number", 7, nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so no case's draft leaks into the next.
    ComposeFixture f;
    f.prefs->setString("velkanstrom-tamlo.maildraft.u1.t1",
                       nlohmann::json{{"to", "a@b.de"}, {"body", c.stored}}.dump());
    ComposeState page(f.service, *f.prefs, f.clock, f.start);
    EXPECT_TRUE(page.restoreDraft()) << c.what;
    EXPECT_EQ(page.body, c.restored) << c.what;
    EXPECT_EQ(page.to, "a@b.de") << c.what;
  }
}

TEST(ComposeStateTest, TheDraftGoesOnlyOnceTheBackendTookTheMailEvenAfterThePageClosed) {
  const nlohmann::json body = nlohmann::json::array({{{"insert", "Keep me\n"}}});
  for (const bool accepted : {true, false}) {
    ComposeFixture f;
    // The invoke gate holds the send request open, so the page can close while the mail is in
    // flight.
    f.backend.invokeGate.emplace();
    if (!accepted) f.backend.answer = {502, nullptr};
    std::optional<platform::Completion<bool>> sending;
    {
      ComposeState page(f.service, *f.prefs, f.clock, f.start);
      page.to = "a@b.de";
      page.body = body;
      page.edited();
      sending.emplace(platform::start(page.send()));
      EXPECT_FALSE(page.canSend());
      // close() still writes the draft here; after the gate opens, the draft is deleted only when
      // the backend answered with success.
      page.close();  // the window goes while the mail is on its way
    }
    ASSERT_TRUE(f.draft());
    EXPECT_EQ(f.draft()->at("body"), body);
    f.backend.invokeGate->resolve();
    ASSERT_TRUE(tamlo::testing::spinUntil([&] { return sending->isDone(); }, 5000));
    EXPECT_EQ(f.draft().has_value(), !accepted) << (accepted ? "accepted" : "refused");
  }
}

// A draft belongs to the account that wrote it: another account opening the
// same task starts empty, signed out nothing is kept, and sign-out clears them.
TEST(ComposeStateTest, DraftsAreKeptPerAccountAndGoOnSignOut) {
  ComposeFixture f;
  {
    ComposeState page(f.service, *f.prefs, f.clock, f.start);
    page.to = "a@b.de";
    page.edited();
    page.close();
  }
  ASSERT_TRUE(f.draft());
  // Another account opening the same task finds no draft, because the key carries the user.
  f.user = "u2";
  {
    ComposeState other(f.service, *f.prefs, f.clock, f.start);
    EXPECT_FALSE(other.restoreDraft());
  }
  f.user.reset();
  {
    // Signed out, restoreDraft() finds nothing even though u1's draft exists.
    ComposeState signedOut(f.service, *f.prefs, f.clock, f.start);
    EXPECT_FALSE(signedOut.restoreDraft());
    signedOut.to = "x@y.de";
    signedOut.edited();
    signedOut.close();
  }
  // A non-draft key under the same user and task, to prove clearDrafts() removes only keys with
  // the draft prefix.
  f.prefs->setString("velkanstrom-tamlo.mailaddr.u1.t1", "box+t1@in.example");
  f.service.clearDrafts();
  for (const auto& key : f.prefs->keys()) EXPECT_FALSE(key.starts_with(kDraftKeyPrefix)) << key;
  EXPECT_TRUE(f.prefs->getString("velkanstrom-tamlo.mailaddr.u1.t1")) << "only drafts go";
}

// A forward starts with the mail's files; removing one keeps it out of the mail.
TEST(ComposeStateTest, ForwardedFilesGoAlongUnlessRemoved) {
  ComposeFixture f;
  models::TaskMail mail;
  mail.id = "m1";
  mail.taskId = "t1";
  mail.subject = "Angebot";
  // Builds a forwarded-mail attachment for task t1; the MIME type may be absent.
  auto file = [](std::string path, std::string name, std::optional<std::string> mime) {
    models::MailAttachment a;
    a.taskId = "t1";
    a.storagePath = std::move(path);
    a.fileName = std::move(name);
    a.mimeType = std::move(mime);
    return a;
  };
  const auto pdf = file("u1/t1/m1/0_Angebot.pdf", "Angebot.pdf", "application/pdf");
  const auto png = file("u1/t1/m1/1_Plan.png", "Plan.png", std::nullopt);
  ComposeState page(f.service, *f.prefs, f.clock, forwardStart(mail, "Fwd: ", {pdf, png}));
  ASSERT_EQ(page.attachments.size(), 2u);
  // Dropping index 1 removes the PNG, so the request lists only the PDF, in snake_case keys, and
  // quote_mail_id names the forwarded mail.
  page.removeAttachment(1);
  page.to = "c@d.de";
  EXPECT_TRUE(runSync(page.send()));
  EXPECT_EQ(nlohmann::json::parse(f.backend.lastBody.at("attachments").dump()),
            nlohmann::json::parse(R"([{"storage_path":"u1/t1/m1/0_Angebot.pdf",)"
                                  R"("file_name":"Angebot.pdf","mime_type":"application/pdf"}])"));
  EXPECT_EQ(f.backend.lastBody.at("quote_mail_id"), "m1");

  // A forward opened over a draft of the task keeps its files beside the draft's.
  ComposeState draftPage(f.service, *f.prefs, f.clock, f.start);
  // The draft holds one attachment; restoring it under a forward gives the draft's file first,
  // then the forward's two, three in all, with the PNG last.
  draftPage.attachments = {{{"storage_path", "u1/t1/2_Notiz.txt"}, {"file_name", "Notiz.txt"}}};
  draftPage.edited();
  draftPage.close();
  ComposeState forward(f.service, *f.prefs, f.clock, forwardStart(mail, "Fwd: ", {pdf, png}));
  ASSERT_TRUE(forward.restoreDraft());
  ASSERT_EQ(forward.attachments.size(), 3u);
  EXPECT_EQ(forward.attachments[0].at("storage_path"), "u1/t1/2_Notiz.txt");
  EXPECT_EQ(forward.attachments[2].at("storage_path"), png.storagePath);
}

// The app killed (-9) after the pause: the next page of the task gets back
// what was typed, the forward's files, and the key that keeps a send that
// may have gone out from going out twice.
TEST(ComposeStateTest, ADraftTypedThenKilledComesBackWhole) {
  tamlo::testing::TempDir dir;
  models::TaskMail mail;
  mail.id = "m1";
  mail.taskId = "t1";
  mail.subject = "Angebot";
  models::MailAttachment pdf;
  pdf.taskId = "t1";
  pdf.storagePath = "u1/t1/m1/0_Angebot.pdf";
  pdf.fileName = "Angebot.pdf";
  // The child builds its own service over the SQLite store in the shared temp dir, edits, and
  // advances the clock by the draft delay so the save fires; SIGKILL then ends it without running
  // destructors or close().
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mail::testing::FakeMailBackend backend;
    auto prefs = platform::openSqlitePreferenceStore(dir.path());
    platform::FakeClock clock;
    MailService service{backend, *prefs, clock, [] { return std::optional<std::string>("u1"); }};
    ComposeState page(service, *prefs, clock, forwardStart(mail, "Fwd: ", {pdf}));
    page.to = "kunde@example.test";
    page.subject = "Fwd: Angebot (final)";
    page.body = nlohmann::json::parse(R"([{"insert":"Siehe Anhang\n"}])");
    page.edited();
    clock.advance(ComposeState::kDraftDelayMs);
    raise(SIGKILL);
    // Reached only if raise() returns.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent goes on only if the child really died by SIGKILL.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  mail::testing::FakeMailBackend backend;
  auto prefs = platform::openSqlitePreferenceStore(dir.path());
  platform::FakeClock clock;
  MailService service{backend, *prefs, clock, [] { return std::optional<std::string>("u1"); }};
  // A plain start with no forward data: the forward's attachment can only come back from the
  // stored draft.
  ComposeState page(service, *prefs, clock, {"t1", "Task title", {}, {}, std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(page.restoreDraft());
  EXPECT_EQ(page.to, "kunde@example.test");
  EXPECT_EQ(page.subject, "Fwd: Angebot (final)");
  EXPECT_EQ(page.body, nlohmann::json::parse(R"([{"insert":"Siehe Anhang\n"}])"));
  ASSERT_EQ(page.attachments.size(), 1u);
  EXPECT_EQ(page.attachments[0].at("storage_path"), pdf.storagePath);
  // The send key is read from the stored draft before sending, so the test can check that send()
  // reuses that same key and that it is 32 characters long.
  const auto kept = nlohmann::json::parse(*prefs->getString("velkanstrom-tamlo.maildraft.u1.t1"));
  EXPECT_TRUE(runSync(page.send()));
  EXPECT_EQ(backend.lastBody.at("send_key"), kept.at("send_key"));
  EXPECT_EQ(backend.lastBody.at("send_key").get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace tamlo::mail
