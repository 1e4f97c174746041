// The stand-in's mail intake (a test hook): a message to a task's or a
// list's inbound address is stored as the hosted intake would store it.
#include <gtest/gtest.h>

#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {
namespace {

// Asks the get_mail_address RPC, as the user, for the inbound address of an id: a task, a list, or
// the user's own id for the top level. The reply body is a JSON string, which get<std::string>
// returns without its quotes. A status other than 200 is recorded as a failure.
std::string addressOf(const TestUser& user, const std::string& id) {
  RequestOptions o;
  o.token = user.token;
  const Reply r = request("POST", "/rest/v1/rpc/get_mail_address", nlohmann::json{{"p_id", id}}.dump(), o);
  EXPECT_EQ(r.status, 200) << r.body;
  return nlohmann::json::parse(r.body).get<std::string>();
}

// Posts the raw message as the "eml" field of a JSON body, carrying only an API key. With the
// service key the message is taken in; a later check shows that a user's token gets 403.
Reply deliver(const std::string& eml, const std::string& apikey) {
  RequestOptions o;
  o.apikey = apikey;
  return request("POST", "/functions/v1/test-inbound-mail", nlohmann::json{{"eml", eml}}.dump(), o);
}

// One multipart/mixed message that exercises the intake. It has an RFC 2047 encoded sender name
// and a quoted-printable HTML part whose =3D escapes hide remote src and srcset values next to a
// cid:logo reference. It also has a PDF attachment whose filename climbs out of its folder, and an
// inline PNG with Content-ID <logo>. The closing --b1-- is present.
std::string hostileMail(const std::string& to, const std::string& from) {
  return "From: =?UTF-8?B?SsO8cmdlbg==?= <" + from + ">\r\nTo: " + to +
         "\r\nSubject: Angebot\r\nMessage-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n"
         "<p>Hallo</p><img src=3D\"https://track.example/p.gif\"><img SRC='cid:logo'>"
         "<img srcset=3D\"https://track.example/2x.gif 2x\" src=3Dhttp://track.example/a.gif>\r\n"
         "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"../../evil.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n"
         "--b1\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "iVBORw0KGgo=\r\n--b1--\r\n";
}

// Fetches an object from storage with the user's token, so it also checks that the user may read
// what the intake stored. The body is returned even when the status check fails.
std::string download(const TestUser& user, const std::string& bucket, const std::string& path) {
  RequestOptions o;
  o.token = user.token;
  const Reply r = request("GET", "/storage/v1/object/" + bucket + "/" + path, {}, o);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.body;
}

// A message to a task's address is stored on that task. The stored HTML has its remote images
// blocked after quoted-printable decoding, files land under the user's folder, and a reply can
// quote the mail's text.
TEST(MailIntake, TaskAddressJoinsTheThreadWithImagesBlocked) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Ines");
  const std::string task = randomId("task");
  // The task is inserted straight into the table, owned by the user under the root parent, so the
  // address resolves to it.
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'T')",
           {task, user.id});
  const Reply r = deliver(hostileMail(addressOf(user, task), "juergen@example.org"), serviceKey());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = nlohmann::json::parse(r.body);
  ASSERT_EQ(answer.at("stored"), true) << r.body;
  EXPECT_EQ(answer.at("task_id"), task);

  // Column order: 0 direction, 1 from_name, 2 subject, 3 html_path, 4 raw_path, 5 has_attachments
  // as text.
  const auto rows = adminSql(
      "select direction, from_name, subject, html_path, raw_path, has_attachments::text from "
      "public.task_mails "
      "where id = $1",
      {answer.at("mail_id").get<std::string>()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "in");
  // The encoded-word sender name is stored decoded, without the address.
  EXPECT_EQ(rows[0][1], "Jürgen");
  EXPECT_EQ(rows[0][2], "Angebot");
  EXPECT_EQ(rows[0][5], "true");
  // Both remote src values now sit in data-blocked-src, the cid: source stays live, srcset is gone
  // entirely, and no src starting with http is left.
  const std::string html = download(user, "mail-files", *rows[0][3]);
  EXPECT_NE(html.find("data-blocked-src=\"https://track.example/p.gif\""), std::string::npos) << html;
  EXPECT_NE(html.find("data-blocked-src=\"http://track.example/a.gif\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"cid:logo\""), std::string::npos) << html;
  EXPECT_EQ(html.find(" srcset="), std::string::npos) << html;
  EXPECT_EQ(html.find(" src=\"http"), std::string::npos) << html;
  // raw_path keeps the message as received, headers included.
  EXPECT_NE(download(user, "mail-files", *rows[0][4]).find("Subject: Angebot"), std::string::npos);

  // Ordering by is_inline puts the PDF (false) before the inline PNG (true).
  const auto files = adminSql(
      "select storage_path, file_name, is_inline::text, content_id from public.mail_attachments "
      "where mail_id = $1 order by is_inline",
      {answer.at("mail_id").get<std::string>()});
  ASSERT_EQ(files.size(), 2u);
  // The original filename is kept for display even though it climbs directories, but the storage
  // path is built under user/task/ and holds no /../.
  EXPECT_EQ(files[0][1], "../../evil.pdf");
  EXPECT_TRUE(files[0][0]->starts_with(user.id + "/" + task + "/"));
  EXPECT_EQ(files[0][0]->find("/../"), std::string::npos) << *files[0][0];
  // The base64 body is stored decoded.
  EXPECT_EQ(download(user, "attachments", *files[0][0]), "%PDF-1");
  // The inline part keeps its Content-ID without the angle brackets.
  EXPECT_EQ(files[1][2], "true");
  EXPECT_EQ(files[1][3], "logo");

  // The mail came as HTML only; a reply still quotes what it said.
  EXPECT_EQ(adminSql("select body_text from public.task_mails where id = $1",
                     {answer.at("mail_id").get<std::string>()})[0][0],
            "Hallo");
  // A reply through mail-send names the received mail in quote_mail_id, so its stored text,
  // derived from the HTML, appears quoted as a "> " line of its own.
  RequestOptions o;
  o.token = user.token;
  const nlohmann::json reply = {{"v", 2},
                                {"task_id", task},
                                {"to", {"juergen@example.org"}},
                                {"subject", "Re: Angebot"},
                                {"quote_mail_id", answer.at("mail_id")},
                                {"body_delta", nlohmann::json::parse(R"([{"insert":"Danke\n"}])")}};
  const Reply sent = request("POST", "/functions/v1/mail-send", reply.dump(), o);
  ASSERT_EQ(sent.status, 200) << sent.body;
  const auto stored = adminSql("select body_text from public.task_mails where id = $1",
                               {nlohmann::json::parse(sent.body).at("mail_id").get<std::string>()});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0][0]->find("\n> Hallo\n"), std::string::npos) << *stored[0][0];
}

// An address made from the user's own id acts as the top-level list. Each delivery there makes a
// new task titled with the subject. Senders on the user's blocklist are dropped, and the hook
// refuses user tokens.
TEST(MailIntake, ListAddressMakesANewTaskAndBlockedSendersAreDropped) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Ola");
  const std::string listAddress = addressOf(user, user.id);
  const Reply r = deliver(hostileMail(listAddress, "someone@example.org"), serviceKey());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = nlohmann::json::parse(r.body);
  ASSERT_EQ(answer.at("stored"), true) << r.body;
  const auto task = adminSql("select text from public.todos where user_id = $1 and id = $2",
                             {user.id, answer.at("task_id").get<std::string>()});
  ASSERT_EQ(task.size(), 1u);
  EXPECT_EQ(task[0][0], "Angebot");

  // The blocked address is stored in mixed case while the next sender is lower case, so the match
  // must ignore case.
  adminSql("insert into public.email_blocklist (user_id, address) values ($1, 'Spam@Example.org')",
           {user.id});
  const Reply blocked = deliver(hostileMail(listAddress, "spam@example.org"), serviceKey());
  // A dropped mail is still answered with a body, just with stored false.
  EXPECT_EQ(nlohmann::json::parse(blocked.body).at("stored"), false) << blocked.body;
  // Only the first delivery left a mail row.
  EXPECT_EQ(adminSql("select 1 from public.task_mails where user_id = $1", {user.id}).size(), 1u);

  // A user's own token, with no service key, may not use the hook.
  RequestOptions asUser;
  asUser.token = user.token;
  EXPECT_EQ(request("POST", "/functions/v1/test-inbound-mail",
                    nlohmann::json{{"eml", hostileMail(listAddress, "x@example.org")}}.dump(), asUser)
                .status,
            403);
}

// One short text part followed by count small PNG attachments named scan0.png, scan1.png and so
// on.
std::string withFiles(const std::string& to, int count) {
  std::string eml = "From: a@example.org\r\nTo: " + to +
                    "\r\nSubject: Scans\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                    "--b\r\nContent-Type: text/plain\r\n\r\nAll scans.\r\n";
  for (int i = 0; i < count; ++i)
    eml += "--b\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"scan" +
           std::to_string(i) + ".png\"\r\n\r\npng" + std::to_string(i) + "\r\n";
  // The sender's program never wrote the closing boundary.
  return eml;
}

// A mail to a list's address makes a new task inside that list and keeps all 60 parts under the
// default limits. After the list is soft-deleted, both its address and the new task's address
// bounce.
TEST(MailIntake, ListAddressFilesANewTaskInTheListUntilTheListIsDeleted) {
  REQUIRE_BACKEND();
  const TestUser user = createUser("Lis");
  const std::string list = randomId("list");
  adminSql(
      "insert into public.todos (id, user_id, parent_id, text, is_list) values ($1, $2, 'root', 'L', true)",
      {list, user.id});
  const std::string address = addressOf(user, list);
  // 60 attachments, the last with no closing boundary.
  const Reply r = deliver(withFiles(address, 60), serviceKey());
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = nlohmann::json::parse(r.body);
  ASSERT_EQ(answer.at("stored"), true) << r.body;
  // An empty left_out means no part was dropped for size.
  EXPECT_TRUE(answer.at("left_out").empty());
  const auto task = adminSql("select parent_id, text from public.todos where user_id = $1 and id = $2",
                             {user.id, answer.at("task_id").get<std::string>()});
  ASSERT_EQ(task.size(), 1u);
  EXPECT_EQ(task[0][0], list);
  EXPECT_EQ(task[0][1], "Scans");
  // Every part, the last one without its closing boundary too.
  EXPECT_EQ(adminSql("select count(*) from public.mail_attachments where mail_id = $1",
                     {answer.at("mail_id").get<std::string>()})[0][0],
            "60");

  // A deleted list, or a task inside it, takes no more mail: it bounces.
  const std::string inside = answer.at("task_id").get<std::string>();
  // The inner task's address is taken while the list still exists.
  const std::string insideAddress = addressOf(user, inside);
  // Only the list is flagged as deleted; the task inside is not, yet it must bounce too.
  adminSql("update public.todos set is_deleted = true where user_id = $1 and id = $2", {user.id, list});
  // A bounce is still a 200 reply, marked by bounced true; value() reads a missing key as false.
  for (const std::string& to : {address, insideAddress}) {
    const Reply bounced = deliver(withFiles(to, 1), serviceKey());
    ASSERT_EQ(bounced.status, 200) << bounced.body;
    EXPECT_EQ(nlohmann::json::parse(bounced.body).value("bounced", false), true) << to << bounced.body;
  }
  // Neither bounced mail left a row or made a task: one mail and one child of the list remain.
  EXPECT_EQ(adminSql("select count(*) from public.task_mails where user_id = $1", {user.id})[0][0], "1");
  EXPECT_EQ(adminSql("select count(*) from public.todos where user_id = $1 and parent_id = $2",
                     {user.id, list})[0][0],
            "1");
}

}  // namespace
}  // namespace tamlo::server::testing
