// The app's mail service against the running stand-in: a mail sent from a
// task and a reply received to it, read through the service as the task's
// thread; read marks, blocking, and deleting with the stored files.
#include "mail/mail_service.h"

#include "l10n/app_texts.h"
#include "mail/mail_html.h"

#include <gtest/gtest.h>

#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

struct App {
  explicit App(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}),
        storage(BackendEndpoint{backendUrl(), anonKey()}),
        functions(BackendEndpoint{backendUrl(), anonKey()}),
        userId(user.id) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
  }
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  std::string userId;
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  mail::RestMailBackend backend{rest, storage, functions};
  mail::MailService service{backend, *prefs, clock, [this] { return std::optional<std::string>(userId); }};
};

TEST(MailServiceServer, SendReceiveReadBlockAndDelete) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Pia");
  const std::string task = randomId("task");
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'T')",
           {task, user.id});
  App app(user);

  const auto address = runSync(app.service.addressFor(task));
  ASSERT_TRUE(address);
  EXPECT_NE(address->find("+" + task + "@"), std::string::npos);

  const auto upload = runSync(app.service.uploadComposeAttachment("%PDF", "Bericht März (final).pdf", task));
  ASSERT_TRUE(upload);
  mail::MailDraft draft;
  draft.taskId = task;
  draft.to = {"kunde@example.test"};
  draft.subject = "Angebot";
  draft.bodyDelta = nlohmann::json::parse(R"([{"insert":"Hallo\n"}])");
  draft.attachments = {*upload};
  const auto sentId = runSync(app.service.sendMail(draft));
  ASSERT_TRUE(sentId);

  RequestOptions service;
  service.apikey = serviceKey();
  const std::string reply = "From: Kunde <kunde@example.test>\r\nTo: " + *address +
                            "\r\nSubject: Re: Angebot\r\nContent-Type: text/html\r\n\r\n"
                            "<p>Danke</p><img src=\"https://t.example/p.gif\">";
  const Reply in =
      request("POST", "/functions/v1/test-inbound-mail", nlohmann::json{{"eml", reply}}.dump(), service);
  ASSERT_EQ(in.status, 200) << in.body;

  auto thread = runSync(app.service.fetchForTask(task));
  ASSERT_EQ(thread.size(), 2u);
  const auto received = thread[0].isIncoming() ? thread[0] : thread[1];
  EXPECT_FALSE(received.readAt);
  const auto html = runSync(app.service.loadHtml(received));
  ASSERT_TRUE(html);
  EXPECT_TRUE(mail::hasBlockedImages(*html)) << *html;
  EXPECT_EQ(runSync(app.service.newestUnread()).size(), 1u);

  runSync(app.service.markRead(received.id, true));
  EXPECT_TRUE(runSync(app.service.newestUnread()).empty());
  EXPECT_EQ(adminSql("select 1 from public.task_mail_reads where mail_id = $1", {received.id}).size(), 1u);
  runSync(app.service.markRead(received.id, false));
  EXPECT_TRUE(adminSql("select 1 from public.task_mail_reads where mail_id = $1", {received.id}).empty());

  runSync(app.service.blockSender("Kunde@Example.TEST"));
  runSync(app.service.blockSender("kunde@example.test"));  // a duplicate is ignored
  EXPECT_EQ(runSync(app.service.loadBlocklist()), std::vector<std::string>{"kunde@example.test"});
  runSync(app.service.unblockSender("KUNDE@example.test"));
  EXPECT_TRUE(runSync(app.service.loadBlocklist()).empty());

  runSync(app.service.deleteMail(received));
  thread = runSync(app.service.fetchForTask(task));
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_FALSE(thread[0].isIncoming());
  EXPECT_TRUE(adminSql("select 1 from storage.objects where name = $1", {*received.htmlPath}).empty());

  // Sending with an address the stand-in refuses: the catalogue's words.
  draft.to = {"not an address"};
  try {
    runSync(app.service.sendMail(draft));
    ADD_FAILURE() << "no throw";
  } catch (const mail::MailSendException& e) {
    EXPECT_EQ(std::string(e.what()), ui::texts().mailSendInvalid());
  }
}

}  // namespace
}  // namespace tamlo::server::testing
