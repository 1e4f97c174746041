// "mail-send" on the stand-in: what it refuses and with which status, and
// what a sent mail leaves behind (the outbox message with its files and the
// task's outgoing row).
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>

#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {
namespace {

// A user paired with one task of theirs.
struct Sender {
  TestUser user;
  std::string taskId;
};

// Creates the user and a root-level task through admin SQL. It also sets the profile's
// mail_signature so sent mails can be checked for it.
Sender senderWithTask() {
  Sender s{createUser("Mara"), randomId("task")};
  adminSql("insert into public.todos (id, user_id, parent_id, text) values ($1, $2, 'root', 'T')",
           {s.taskId, s.user.id});
  adminSql("update public.profiles set mail_signature = 'Mara from the desk' where id = $1", {s.user.id});
  return s;
}

// Posts a request body to mail-send with the user's token.
Reply send(const TestUser& user, const nlohmann::json& body) {
  RequestOptions o;
  o.token = user.token;
  return request("POST", "/functions/v1/mail-send", body.dump(), o);
}

// The smallest request the function accepts: version 2, the task, one To address, a subject, and a
// body given as an editor delta with one inserted line. Tests change single keys of it.
nlohmann::json minimal(const std::string& taskId, const std::string& to) {
  return {{"v", 2},
          {"task_id", taskId},
          {"to", {to}},
          {"subject", "Hello"},
          {"body_delta", nlohmann::json::parse(R"([{"insert":"Hi there\n"}])")}};
}

// Each case changes one key of a valid body and must get 422. The changes are: no recipient, a
// display-name address, CRLF in cc or subject that would start a new header, a bcc without @,
// version 1, a task of another user, an upload under another user's folder, a path with .., and a
// send key that is too short or holds a quote. A request without a token gets 401.
TEST(MailSend, RefusesWhatItCannotSend) {
  REQUIRE_BACKEND();
  const Sender s = senderWithTask();
  const std::string to = randomId("r") + "@example.test";
  // Copies minimal() and replaces one key, so every case differs from a valid body in one place
  // only.
  auto with = [&](const char* key, nlohmann::json value) {
    auto b = minimal(s.taskId, to);
    b[key] = std::move(value);
    return b;
  };
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"no recipient", with("to", nlohmann::json::array())},
      {"display name", with("to", {"Eve <eve@example.test>"})},
      {"header in an address", with("cc", {"a@example.test\r\nBcc: spy@evil.test"})},
      {"bad bcc", with("bcc", {"no-at-sign"})},
      {"subject with a line break", with("subject", "Hi\r\nX-Evil: 1")},
      {"old version", with("v", 1)},
      {"another user's task", with("task_id", "not-a-task-of-mine")},
      {"someone else's upload",
       with("attachments", {{{"storage_path", "other/t/x_a.pdf"}, {"file_name", "a"}}})},
      {"escaping path", with("attachments", {{{"storage_path", s.user.id + "/../x"}, {"file_name", "a"}}})},
      {"short send key", with("send_key", "k1")},
      {"send key with a quote", with("send_key", "0123456789abcdef\"")},
  };
  for (const auto& [name, body] : cases) EXPECT_EQ(send(s.user, body).status, 422) << name;
  EXPECT_EQ(request("POST", "/functions/v1/mail-send", minimal(s.taskId, to).dump()).status, 401);
  RequestOptions service;
  service.apikey = serviceKey();
  // The recipient is random per run, so an empty outbox shows that none of the refused requests
  // sent anything.
  const Reply box = request("GET", "/_test/outbox?to=" + enc(to), {}, service);
  EXPECT_EQ(nlohmann::json::parse(box.body).size(), 0u) << box.body;
}

// A server set up with its mail relay down must answer 502 and store no row for the task.
TEST(MailSend, RelayDownIsA502AndSendsNothing) {
  REQUIRE_BACKEND();
  OwnServer server({"mail_relay_down = true", true, 0});
  ASSERT_TRUE(server.started());
  const Sender s = senderWithTask();
  // The redirection is held in an optional so it ends right after the one request, before the
  // checks run.
  std::optional<UseServer> use(server.url());
  const Reply r = send(s.user, minimal(s.taskId, "x@example.test"));
  use.reset();
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_TRUE(adminSql("select id from public.task_mails where task_id = $1", {s.taskId}).empty());
}

// Splits the message on CRLF and gathers consecutive lines made only of base64 characters into one
// block. At the next other line, the block is decoded and appended with a newline. Lines outside a
// block are skipped.
std::string decodeParts(const std::string& mime) {
  // Every base64 block of the message, decoded and joined, to look into.
  std::string out, block;
  size_t start = 0;
  while (start < mime.size()) {
    // A last line without CRLF runs to the end; start then passes the end and the loop stops.
    size_t end = mime.find("\r\n", start);
    if (end == std::string::npos) end = mime.size();
    const std::string line = mime.substr(start, end - start);
    start = end + 2;
    const bool b64 =
        !line.empty() &&
        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
            std::string::npos;
    if (b64) {
      block += line;
      continue;
    }
    if (block.empty()) continue;
    gsize n = 0;
    guchar* raw = g_base64_decode(block.c_str(), &n);
    // The decoded length is passed explicitly because file bytes may contain NULs.
    out.append(reinterpret_cast<char*>(raw), n).append("\n");
    g_free(raw);
    block.clear();
  }
  return out;
}

// A sent mail is in the outbox with an inline pasted image, an attached upload, encoded non-ASCII
// headers and the signature. Its row records the outgoing direction, cc, one attachment and the
// sender's own read mark.
TEST(MailSend, SentMailIsInTheOutboxWithItsFilesAndStored) {
  REQUIRE_BACKEND();
  const Sender s = senderWithTask();
  const std::string to = randomId("r") + "@example.test";
  // The upload sits in the sender's own folder for this task, the only place a later send may
  // attach from.
  const std::string path = s.user.id + "/" + s.taskId + "/0123456789abcdef01234567_Bericht_M_rz.pdf";
  RequestOptions up;
  up.token = s.user.token;
  up.extra = {{"Content-Type", "application/pdf"}};
  ASSERT_EQ(request("POST", "/storage/v1/object/attachments/" + path, "%PDF-report-bytes", up).status, 200);

  auto body = minimal(s.taskId, to);
  body["cc"] = {"cc@example.test"};
  body["subject"] = "Bericht März";
  // A 1×1 PNG pasted into the body.
  body["body_delta"] = nlohmann::json::parse(
      R"([{"insert":"See the picture\n"},{"insert":{"image":"data:image/png;base64,iVBORw0KGgo="}},{"insert":"\n"}])");
  // A type that would start a header of its own is not an image.
  body["body_delta"].push_back({{"insert", {{"image", "data:image/png\r\nX-Evil: 1;base64,iVBORw0KGgo="}}}});
  // mime_type is given as null, so the type must come from elsewhere.
  body["attachments"] = {{{"storage_path", path}, {"file_name", "Bericht März.pdf"}, {"mime_type", nullptr}}};
  const Reply r = send(s.user, body);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = nlohmann::json::parse(r.body);
  EXPECT_EQ(answer.at("stored"), true);

  RequestOptions service;
  service.apikey = serviceKey();
  const auto box = nlohmann::json::parse(request("GET", "/_test/outbox?to=" + enc(to), {}, service).body);
  ASSERT_EQ(box.size(), 1u);
  // The non-ASCII subject goes out as a UTF-8 B encoded word.
  EXPECT_EQ(box[0].at("subject"), "=?UTF-8?B?QmVyaWNodCBNw6Ryeg==?=");
  const std::string mime = box[0].at("text");
  // The first pasted image becomes an inline part referenced by a Content-ID.
  EXPECT_NE(mime.find("Content-Type: image/png\r\n"), std::string::npos);
  EXPECT_NE(mime.find("Content-Disposition: inline;"), std::string::npos);
  EXPECT_NE(mime.find("Content-ID: <img1@tamlo.invalid>"), std::string::npos);
  // The non-ASCII file name is encoded as well.
  EXPECT_NE(mime.find("Content-Disposition: attachment; filename=\"=?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(mime.find("X-Evil"), std::string::npos);
  // The text, the profile's signature and the PDF bytes sit inside base64 parts, so they are found
  // only after decoding.
  const std::string decoded = decodeParts(mime);
  EXPECT_NE(decoded.find("See the picture"), std::string::npos);
  EXPECT_NE(decoded.find("Mara from the desk"), std::string::npos);
  EXPECT_NE(decoded.find("%PDF-report-bytes"), std::string::npos);

  // The join gives one row per attachment row. Exactly one row shows that only the PDF is
  // recorded, not the inline image.
  const auto rows = adminSql(
      "select m.direction, m.subject, array_to_string(m.cc_addresses, ','), a.storage_path, a.file_name "
      "from public.task_mails m join public.mail_attachments a on a.mail_id = m.id where m.id = $1",
      {answer.at("mail_id").get<std::string>()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "out");
  EXPECT_EQ(rows[0][1], "Bericht März");
  EXPECT_EQ(rows[0][2], "cc@example.test");
  EXPECT_EQ(rows[0][3], path);
  EXPECT_EQ(rows[0][4], "Bericht März.pdf");
  // The sender has read what they wrote: the badges count by read marks.
  EXPECT_EQ(adminSql("select count(*) from public.task_mail_reads where mail_id = $1 and user_id = $2",
                     {answer.at("mail_id").get<std::string>(), s.user.id})[0][0],
            "1");
}

// Returns the raw message only when exactly one message went to this recipient, otherwise an empty
// string. One call thus checks both "sent once" and "nothing sent".
std::string outboxOf(const std::string& to) {
  RequestOptions service;
  service.apikey = serviceKey();
  const auto box = nlohmann::json::parse(request("GET", "/_test/outbox?to=" + enc(to), {}, service).body);
  return box.size() == 1 ? box[0].at("text").get<std::string>() : std::string();
}

// An image the app uploaded while composing travels inside the mail: the
// HTML shows it through its cid: address, and nothing points at the bucket.
TEST(MailSend, UploadedInlineImageBecomesACidPart) {
  // Two senders, so that one of them owns an upload the other may not use.
  REQUIRE_BACKEND();
  const Sender s = senderWithTask();
  const Sender other = senderWithTask();
  // The bytes begin with the PNG file signature.
  const std::string picture = "\x89PNG\r\n\x1a\n-uploaded-picture";
  // Uploads under the owner's task folder and returns the public storage address the editor would
  // embed.
  auto upload = [&](const Sender& owner, const std::string& name) {
    const std::string path = owner.user.id + "/" + owner.taskId + "/" + name;
    RequestOptions up;
    up.token = owner.user.token;
    up.extra = {{"Content-Type", "image/png"}};
    EXPECT_EQ(request("POST", "/storage/v1/object/attachments/" + path, picture, up).status, 200);
    return backendUrl() + "/storage/v1/object/public/attachments/" + path;
  };
  const std::string mine = upload(s, "0123456789abcdef01234567_image.png");
  const std::string theirs = upload(other, "76543210fedcba9876543210_image.png");
  // The line with angle brackets checks that text is HTML-escaped.
  auto bodyWith = [&](const std::string& to, nlohmann::json image) {
    auto body = minimal(s.taskId, to);
    body["body_delta"] = nlohmann::json::array(
        {{{"insert", "Look <here>\n"}}, {{"insert", {{"image", std::move(image)}}}}, {{"insert", "\n"}}});
    return body;
  };

  // The image embed as a plain address and as the editor's JSON text with a width.
  const nlohmann::json forms[] = {mine, nlohmann::json({{"src", mine}, {"w", 200}}).dump()};
  for (const auto& form : forms) {
    const std::string to = randomId("r") + "@example.test";
    const Reply r = send(s.user, bodyWith(to, form));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string mime = outboxOf(to);
    ASSERT_FALSE(mime.empty()) << form;
    EXPECT_NE(mime.find("Content-Type: multipart/related;"), std::string::npos) << form;
    // The image part's headers must come in exactly this order.
    EXPECT_NE(mime.find("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                        "Content-ID: <img1@tamlo.invalid>\r\nContent-Disposition: inline;"),
              std::string::npos)
        << mime;
    const std::string decoded = decodeParts(mime);
    // Text is escaped and each line end becomes <br>.
    EXPECT_NE(decoded.find("Look &lt;here&gt;<br>"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("<img src=\"cid:img1@tamlo.invalid\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("-uploaded-picture"), std::string::npos);
    EXPECT_NE(decoded.find("Mara from the desk"), std::string::npos);
    // No storage address may leak into the sent mail.
    EXPECT_EQ(decoded.find("/storage/v1/"), std::string::npos);
  }

  // Another user's upload, or one that is gone, is refused, not sent without its picture.
  const std::string gone = mine.substr(0, mine.rfind('/') + 1) + "ffffffffffffffffffffffff_image.png";
  for (const std::string& image : {theirs, gone}) {
    const std::string to = randomId("r") + "@example.test";
    EXPECT_EQ(send(s.user, bodyWith(to, image)).status, 422) << image;
    EXPECT_TRUE(outboxOf(to).empty()) << image;
  }
}

// Uploads the bytes into the sender's task folder and returns the storage path that attachments
// refer to.
std::string uploadFile(const Sender& s, const std::string& name, const std::string& bytes) {
  const std::string path = s.user.id + "/" + s.taskId + "/" + name;
  RequestOptions up;
  up.token = s.user.token;
  up.extra = {{"Content-Type", "application/octet-stream"}};
  EXPECT_EQ(request("POST", "/storage/v1/object/attachments/" + path, bytes, up).status, 200);
  return path;
}

// Counts non-overlapping matches by resuming after each one. Example: "aa" occurs twice in "aaaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One upload listed again and again is one file, in the mail and in its
// size; distinct files past the size are refused before anything is sent.
TEST(MailSend, MailSizeCountsEachFileOnce) {
  REQUIRE_BACKEND();
  // The cap is 65536 bytes.
  OwnServer server({.settings = "max_mail_bytes = 65536\n"});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const Sender s = senderWithTask();
  // Each file is 40000 bytes: one fits under the cap, two do not (80000).
  const std::string a = uploadFile(s, "0123456789abcdef01234567_a.bin", std::string(40000, 'a'));
  const std::string b = uploadFile(s, "0123456789abcdef01234568_b.bin", std::string(40000, 'b'));
  auto withFiles = [&](const std::string& to, const std::vector<std::string>& paths) {
    auto body = minimal(s.taskId, to);
    for (const auto& path : paths)
      body["attachments"].push_back({{"storage_path", path}, {"file_name", "f.bin"}});
    return body;
  };

  const std::string to = randomId("r") + "@example.test";
  // The same path 20 times counts once, 40000 bytes, so it is accepted. As 20 separate files it
  // would be 800000.
  const Reply once = send(s.user, withFiles(to, std::vector<std::string>(20, a)));
  ASSERT_EQ(once.status, 200) << once.body;
  const std::string mime = outboxOf(to);
  EXPECT_EQ(occurrences(mime, "Content-Disposition: attachment;"), 1u);
  // 40 runs of 1000 'a' give all 40000 bytes of the single file.
  EXPECT_EQ(occurrences(decodeParts(mime), std::string(1000, 'a')), 40u);
  EXPECT_EQ(adminSql("select count(*) from public.mail_attachments where mail_id = $1",
                     {nlohmann::json::parse(once.body).at("mail_id").get<std::string>()})[0][0],
            "1");

  const std::string tooMuch = randomId("r") + "@example.test";
  // a, b, a counts a and b once each: 80000 > 65536, so 413, and nothing is sent.
  const Reply refused = send(s.user, withFiles(tooMuch, {a, b, a}));
  EXPECT_EQ(refused.status, 413) << refused.body;
  EXPECT_TRUE(outboxOf(tooMuch).empty());
}

TEST(MailSend, RecipientsAndMailsPerSenderAreLimited) {
  REQUIRE_BACKEND();
  // Caps: 4 recipients per mail, 3 mails per sender, 5 recipients per sender.
  OwnServer server(
      {.settings = "mail_recipients_per_mail = 4\nmails_per_sender = 3\nmail_recipients_per_sender = 5\n"});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const Sender s = senderWithTask();
  auto mailTo = [&](std::size_t count) {
    nlohmann::json to = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) to.push_back(randomId("r") + "@example.test");
    // The empty To is replaced below by count random addresses.
    auto body = minimal(s.taskId, "");
    body["to"] = to;
    return body;
  };
  // Trace: 5 recipients exceed the per-mail cap of 4, giving 422. Then 4 pass (4 of 5 used), 2
  // more would make 6 (429), 1 makes 5 (200), and one more would make 6 (429).
  const struct {
    const char* what;
    std::size_t recipients;
    int status;
  } steps[] = {
      {"more recipients than one mail may have", 5, 422},
      {"four of the five recipients an hour", 4, 200},
      {"two more pass the recipients", 2, 429},
      {"the fifth recipient", 1, 200},
      {"a sixth", 1, 429},
  };
  for (const auto& step : steps) {
    const Reply r = send(s.user, mailTo(step.recipients));
    EXPECT_EQ(r.status, step.status) << step.what << ": " << r.body;
  }
  // A fresh sender has its own counts. Three one-recipient mails pass; the fourth passes the
  // recipient cap (4 ≤ 5) but exceeds 3 mails, giving 429.
  const Sender other = senderWithTask();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(send(other.user, minimal(other.taskId, randomId("r") + "@example.test")).status,
              i < 3 ? 200 : 429)
        << i;
}

// A team task's mails belong to whoever received them (here the owner); a
// writer of the team forwards one with its files, stored under the writer.
// Nobody else gets those files into a mail, from that task or their own.
TEST(MailSend, TeamWriterForwardsTheOwnersFiles) {
  REQUIRE_BACKEND();
  // The observer is in the team with the role "observer", and the outsider is not in the team at
  // all.
  const TestUser owner = createUser("Owner"), member = createUser("Member"),
                 observer = createUser("Observer"), outsider = createUser("Outsider");
  const std::string team = createTeam(owner, {{member.id, "member"}, {observer.id, "observer"}});
  const Sender ownerTask{owner, randomId("task")};
  // The task belongs to the owner and carries owner_team_id, which makes it a team task.
  adminSql(
      "insert into public.todos (id, user_id, parent_id, text, owner_team_id) values ($1, $2, 'root', 'T', "
      "$3)",
      {ownerTask.taskId, owner.id, team});
  const std::string path = uploadFile(ownerTask, "0123456789abcdef01234567_plan.pdf", "%PDF-owners-plan");
  // The received mail and its attachment row are inserted directly, as the owner's, pointing at
  // the owner's upload.
  const std::string mailId =
      adminSql(
          "insert into public.task_mails (user_id, task_id, from_address, subject, body_text, "
          "has_attachments) "
          "values ($1, $2, 'kunde@example.test', 'Plan', 'the plan text', true) returning id",
          {owner.id, ownerTask.taskId})[0][0]
          .value();
  adminSql(
      "insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size) "
      "values ($1, $2, $3, $4, 'plan.pdf', 16)",
      {mailId, owner.id, ownerTask.taskId, path});
  const Sender outsiderTask = senderWithTask();

  // Quotes the owner's mail and attaches the owner's file path, on whichever task is given.
  auto forward = [&](const std::string& taskId) {
    auto body = minimal(taskId, randomId("r") + "@example.test");
    body["subject"] = "Fwd: Plan";
    body["quote_mail_id"] = mailId;
    body["attachments"] = {{{"storage_path", path}, {"file_name", "plan.pdf"}, {"mime_type", nullptr}}};
    return body;
  };
  // Only the member and the owner may forward. The observer and the outsider are refused on the
  // team task, and the outsider is refused on their own task too.
  const struct {
    const char* who;
    const TestUser& user;
    std::string taskId;
    int status;
  } cases[] = {
      {"member on the team task", member, ownerTask.taskId, 200},
      {"owner on the team task", owner, ownerTask.taskId, 200},
      {"observer on the team task", observer, ownerTask.taskId, 422},
      {"outsider on the team task", outsider, ownerTask.taskId, 422},
      {"outsider on their own task", outsiderTask.user, outsiderTask.taskId, 422},
  };
  for (const auto& c : cases) {
    const auto body = forward(c.taskId);
    const Reply r = send(c.user, body);
    ASSERT_EQ(r.status, c.status) << c.who << ": " << r.body;
    const std::string mime = outboxOf(body["to"][0]);
    // A refused forward must send nothing.
    if (c.status != 200) {
      EXPECT_TRUE(mime.empty()) << c.who;
      continue;
    }
    const std::string decoded = decodeParts(mime);
    EXPECT_NE(decoded.find("%PDF-owners-plan"), std::string::npos) << c.who;
    EXPECT_NE(decoded.find("the plan text"), std::string::npos) << c.who << ": the quote";
    const auto answer = nlohmann::json::parse(r.body);
    ASSERT_EQ(answer.at("stored"), true) << c.who;
    // The stored mail belongs to the one who sent it and stays on the team task, and its
    // attachment row points at the owner's original path.
    const auto rows = adminSql(
        "select m.user_id::text, m.task_id, a.storage_path from public.task_mails m "
        "join public.mail_attachments a on a.mail_id = m.id where m.id = $1",
        {answer.at("mail_id").get<std::string>()});
    ASSERT_EQ(rows.size(), 1u) << c.who;
    EXPECT_EQ(rows[0][0], c.user.id);
    EXPECT_EQ(rows[0][1], ownerTask.taskId);
    EXPECT_EQ(rows[0][2], path);
  }
  // None of the refused users has a stored mail.
  EXPECT_TRUE(adminSql("select 1 from public.task_mails where user_id in ($1, $2, $3)",
                       {observer.id, outsider.id, outsiderTask.user.id})
                  .empty());
}

}  // namespace
}  // namespace tamlo::server::testing
