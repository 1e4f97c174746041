// The app's mail service against the running stand-in: a mail sent from a
// task and a reply received to it, read through the service as the task's
// thread; read marks, blocking, and deleting with the stored files.
#include "mail/mail_service.h"

#include "l10n/app_texts.h"
#include "mail/compose_state.h"
#include "mail/mail_html.h"

#include <gtest/gtest.h>

#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "support/fault_proxy.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

// Bundles one signed-in user's clients with the mail service built over them. Members are
// initialized in declaration order, so backend is built after rest, storage and functions, and
// service after prefs, clock and backend; reordering the fields would hand them unconstructed
// objects.
struct App {
  // The URL defaults to the backend itself; the dropped-network test passes a fault proxy's URL
  // instead, so every request of all three clients goes through that proxy.
  explicit App(const TestUser& user, const std::string& url = backendUrl())
      : rest(BackendEndpoint{url, anonKey()}),
        storage(BackendEndpoint{url, anonKey()}),
        functions(BackendEndpoint{url, anonKey()}),
        userId(user.id) {
    // Each client sends the user's token along with the anon key, so every request is made as this
    // user.
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
  }
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  std::string userId;
  // Drafts that ComposeState saves land in this in-memory store, and the third test reads them
  // back from here under the page's draft key.
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  // With the fake clock, time moves only when a test advances it, which is how the third test gets
  // past the draft-save delay.
  platform::FakeClock clock;
  mail::RestMailBackend backend{rest, storage, functions};
  // The service's current-user callback always yields this user's id.
  mail::MailService service{backend, *prefs, clock, [this] { return std::optional<std::string>(userId); }};
};

// Inserts a task row owned by the user directly through admin SQL, under the parent 'root', and
// returns its random id; the mail address for the task embeds this id.
std::string taskOf(const TestUser& user) {
  const std::string task = randomId("task");
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'T')",
           {task, user.id});
  return task;
}

// Builds a draft with one fixed recipient, a one-line body delta and a single attachment, which is
// the JSON that uploadComposeAttachment returned.
mail::MailDraft draftWith(const std::string& task, const std::string& subject, const nlohmann::json& file) {
  mail::MailDraft draft;
  draft.taskId = task;
  draft.to = {"kunde@example.test"};
  draft.subject = subject;
  draft.bodyDelta = nlohmann::json::parse(R"([{"insert":"Hallo\n"}])");
  draft.attachments = {file};
  return draft;
}

TEST(MailServiceServer, SendReceiveReadBlockAndDelete) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Pia");
  const std::string task = taskOf(user);
  App app(user);

  // The address must contain "+<task id>@", and the inbound reply sent to that address later shows
  // up in the task's thread.
  const auto address = runSync(app.service.addressFor(task));
  ASSERT_TRUE(address);
  EXPECT_NE(address->find("+" + task + "@"), std::string::npos);

  // The file name has a non-ASCII letter, spaces and parentheses; its content is just the four
  // bytes "%PDF".
  const auto upload = runSync(app.service.uploadComposeAttachment("%PDF", "Bericht März (final).pdf", task));
  ASSERT_TRUE(upload);
  mail::MailDraft draft = draftWith(task, "Angebot", *upload);
  const auto sentId = runSync(app.service.sendMail(draft));
  ASSERT_TRUE(sentId);

  // The service key is needed for the test-only inbound-mail function; it is used here to deliver
  // a reply as if it came from outside.
  RequestOptions service;
  service.apikey = serviceKey();
  // The reply is raw RFC 822 text with an HTML body that loads a remote image, so the stored HTML
  // must come back with its images blocked.
  const std::string reply = "From: Kunde <kunde@example.test>\r\nTo: " + *address +
                            "\r\nSubject: Re: Angebot\r\nContent-Type: text/html\r\n\r\n"
                            "<p>Danke</p><img src=\"https://t.example/p.gif\">";
  const Reply in =
      request("POST", "/functions/v1/test-inbound-mail", nlohmann::json{{"eml", reply}}.dump(), service);
  ASSERT_EQ(in.status, 200) << in.body;

  // The thread holds the sent mail and the reply, in no order the test relies on, so the reply is
  // picked by isIncoming.
  auto thread = runSync(app.service.fetchForTask(task));
  ASSERT_EQ(thread.size(), 2u);
  const auto received = thread[0].isIncoming() ? thread[0] : thread[1];
  EXPECT_FALSE(received.readAt);
  const auto html = runSync(app.service.loadHtml(received));
  ASSERT_TRUE(html);
  EXPECT_TRUE(mail::hasBlockedImages(*html)) << *html;
  // Only the incoming mail counts as unread; the user's own sent mail never appears in
  // newestUnread.
  EXPECT_EQ(runSync(app.service.newestUnread()).size(), 1u);

  // Marking as read writes a row to task_mail_reads and drops the mail from newestUnread; marking
  // as unread deletes that row again.
  runSync(app.service.markRead(received.id, true));
  EXPECT_TRUE(runSync(app.service.newestUnread()).empty());
  EXPECT_EQ(adminSql("select 1 from public.task_mail_reads where mail_id = $1", {received.id}).size(), 1u);
  runSync(app.service.markRead(received.id, false));
  EXPECT_TRUE(adminSql("select 1 from public.task_mail_reads where mail_id = $1", {received.id}).empty());

  // Blocklist entries are compared without regard to case and stored in lowercase: two additions
  // that differ only in case leave one entry, and a third casing removes it.
  runSync(app.service.blockSender("Kunde@Example.TEST"));
  runSync(app.service.blockSender("kunde@example.test"));  // a duplicate is ignored
  EXPECT_EQ(runSync(app.service.loadBlocklist()), std::vector<std::string>{"kunde@example.test"});
  runSync(app.service.unblockSender("KUNDE@example.test"));
  EXPECT_TRUE(runSync(app.service.loadBlocklist()).empty());

  // Deleting the reply removes its row and also the stored HTML object at its htmlPath; the sent
  // mail stays in the thread.
  runSync(app.service.deleteMail(received));
  thread = runSync(app.service.fetchForTask(task));
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_FALSE(thread[0].isIncoming());
  EXPECT_TRUE(adminSql("select 1 from storage.objects where name = $1", {*received.htmlPath}).empty());

  // Sending with an address the stand-in refuses: the catalogue's words.
  draft.to = {"not an address"};
  // The refused send must throw MailSendException whose text is exactly the localized
  // mailSendInvalid message.
  try {
    runSync(app.service.sendMail(draft));
    ADD_FAILURE() << "no throw";
  } catch (const mail::MailSendException& e) {
    EXPECT_EQ(std::string(e.what()), ui::texts().mailSendInvalid());
  }
}

// A forward sends its original's files from where they are stored: deleting
// the forward keeps them for the original, deleting both removes them.
TEST(MailServiceServer, DeletingAForwardKeepsTheOriginalsFiles) {
  // Both sends reuse the same draft, so the forward carries the same storage_path as the original
  // instead of a copied file.
  REQUIRE_BACKEND();
  const TestUser user = createUser("Ida");
  const std::string task = taskOf(user);
  App app(user);
  const auto upload = runSync(app.service.uploadComposeAttachment("%PDF", "plan.pdf", task));
  ASSERT_TRUE(upload);
  mail::MailDraft draft = draftWith(task, "Plan", *upload);
  const auto originalId = runSync(app.service.sendMail(draft));
  draft.subject = "Fwd: Plan";
  const auto forwardId = runSync(app.service.sendMail(draft));
  ASSERT_TRUE(originalId && forwardId);
  const std::string path = upload->at("storage_path");
  // Looks a mail up by id in the task's thread; if it is missing, a failure is recorded and an
  // empty TaskMail is returned so the test can go on.
  auto mailOf = [&](const std::string& id) {
    for (const auto& m : runSync(app.service.fetchForTask(task)))
      if (m.id == id) return m;
    ADD_FAILURE() << "no mail " << id;
    return models::TaskMail{};
  };
  // True while the object at the upload's storage path still exists in storage.objects.
  auto stored = [&] { return !adminSql("select 1 from storage.objects where name = $1", {path}).empty(); };

  // Order matters: the forward is deleted first while the original still refers to the file, and
  // the file goes only once the original is deleted too.
  runSync(app.service.deleteMail(mailOf(*forwardId)));
  EXPECT_TRUE(stored());
  runSync(app.service.deleteMail(mailOf(*originalId)));
  EXPECT_FALSE(stored());
}

// Asks the test outbox endpoint, with the service key, for the mails sent to an address, and
// counts the JSON array's entries; enc encodes the address for the query string.
size_t outboxCount(const std::string& to) {
  RequestOptions service;
  service.apikey = serviceKey();
  return nlohmann::json::parse(request("GET", "/_test/outbox?to=" + enc(to), {}, service).body).size();
}

// A forward with a file over a network that drops the answer (the mail went
// out, the app never heard) and then hangs: the user is told, the draft and
// its file stay, and Send again never sends a second mail.
TEST(MailServiceServer, SendOverADroppedOrHungNetworkGoesOutOnce) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Uma");
  const std::string task = taskOf(user);
  // The proxy sits in front of the backend, and the App built on its URL sends all of its traffic
  // through it, so the test can switch how that traffic fails.
  tamlo::testing::FaultProxy proxy(backendUrl());
  App app(user, proxy.url());
  const auto upload = runSync(app.service.uploadComposeAttachment("%PDF", "plan.pdf", task));
  ASSERT_TRUE(upload);
  // A fresh random recipient, so outboxCount sees only the mails of this test.
  const std::string to = randomId("r") + "@example.test";
  // The compose page starts with initial values that include the task, the subject "Fwd: Plan" and
  // the uploaded file.
  mail::ComposeState page(app.service, *app.prefs, app.clock,
                          {task, "Fwd: Plan", {}, {}, std::nullopt, std::nullopt, {*upload}});
  page.to = to;
  page.body = nlohmann::json::parse(R"([{"insert":"Anbei\n"}])");
  // edited() followed by advancing the fake clock by kDraftDelayMs lets the page write its draft
  // to prefs, which the assertion below checks.
  page.edited();
  app.clock.advance(mail::ComposeState::kDraftDelayMs);
  auto draft = [&] { return app.prefs->getString(page.draftKey()); };
  ASSERT_TRUE(draft());

  // In drop mode the request reaches the backend but its answer is lost: send reports failure and
  // sets sendError, yet the outbox already holds the mail, and both the saved draft and the page
  // keep their one attachment.
  proxy.setMode(tamlo::testing::FaultProxy::Mode::drop);
  EXPECT_FALSE(runSync(page.send()));
  EXPECT_TRUE(page.sendError && !page.sendError->empty());
  EXPECT_EQ(outboxCount(to), 1u) << "the request carried the mail out";
  ASSERT_TRUE(draft());
  EXPECT_EQ(nlohmann::json::parse(*draft()).at("attachments").size(), 1u);
  EXPECT_EQ(page.attachments.size(), 1u);

  // In hang mode, platform::start runs a send without waiting for it, and the loop waits until the
  // proxy holds its bytes, so that send is known to be in flight.
  proxy.setMode(tamlo::testing::FaultProxy::Mode::hang);
  auto again = platform::start(page.send());
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return proxy.heldBytes() > 0; }, 10000));
  // While that send hangs, canSend is false and a second send returns false at once instead of
  // making another request.
  EXPECT_FALSE(page.canSend());
  EXPECT_FALSE(runSync(page.send())) << "a second Send while one hangs";
  // Once traffic passes again, the retried send completes successfully, yet the outbox still holds
  // one mail and task_mails one outgoing row, and the draft is removed from prefs.
  proxy.setMode(tamlo::testing::FaultProxy::Mode::pass);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return again.isDone(); }, 20000));
  EXPECT_TRUE(again.get()) << page.sendError.value_or("");
  EXPECT_EQ(outboxCount(to), 1u) << "sent twice";
  EXPECT_FALSE(draft());
  EXPECT_EQ(adminSql("select count(*) from public.task_mails where user_id = $1 and direction = 'out'",
                     {user.id})[0][0],
            "1");
}

}  // namespace
}  // namespace tamlo::server::testing
