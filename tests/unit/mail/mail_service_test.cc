/*
 * Runs MailService against the fake backend through Fixture, which holds the service, the backend
 * and the signed-in user. runSync drives each coroutine to completion, and the tests then inspect
 * the backend's recorded call names, its last request body and captured log text. Failures are
 * switched on per operation name through backend.failing, and answers are set through fields such
 * as address, answer, attachmentRows and bodyTexts. The paths covered are the per-user address
 * cache, the send request and its error texts, read marks, deleting with shared-file cleanup,
 * uploads, the blocklist, and lazy loading of texts and inline parts.
 */
#include "mail/mail_service.h"

#include <gtest/gtest.h>

#include "l10n/app_texts.h"
#include "platform/log.h"
#include "support/fake_mail_backend.h"
#include "support/run_loop.h"

namespace tamlo::mail {
namespace {

using mail::testing::Fixture;
using tamlo::testing::runSync;

TEST(MailServiceTest, AddressesAreCachedPerUserAndClearedOnSignOut) {
  Fixture f;
  // This first call asks the backend and fills the cache for the first user.
  EXPECT_EQ(runSync(f.service.addressFor("t1")), "box+t1@in.example");
  // Cached: answered even when the backend is down, refreshed behind.
  f.backend.failing["mailAddress"] = true;
  log::Capture log;
  // With the backend failing, the cached address still comes back at once. The refresh runs behind
  // and its failure only reaches the log, which spinUntil waits for within a bound.
  EXPECT_EQ(runSync(f.service.addressFor("t1")), "box+t1@in.example");
  tamlo::testing::spinUntil([&] { return log.contains("background refresh addressFor(t1) failed"); }, 5000);
  EXPECT_TRUE(log.contains("[mail] background refresh addressFor(t1) failed"));

  // Another user never sees the first user's address.
  f.user = "u2";
  // A different user turns the same task id into a cache miss. With the backend still failing the
  // call yields nullopt and logs a foreground failure instead of serving the other user's entry.
  EXPECT_EQ(runSync(f.service.addressFor("t1")), std::nullopt);
  EXPECT_TRUE(log.contains("[mail] addressFor(t1) failed"));

  f.user = "u1";
  // Clearing drops the first user's entry too, so that user now misses as well and, with the
  // backend down, gets nullopt.
  f.service.clearAddressCache();
  EXPECT_EQ(runSync(f.service.addressFor("t1")), std::nullopt);

  // An empty answer is not cached: the next call asks again.
  f.backend.failing["mailAddress"] = false;
  f.backend.address = "";
  EXPECT_EQ(runSync(f.service.addressFor("t1")), std::nullopt);
  f.backend.address = "box+t1@in.example";
  EXPECT_EQ(runSync(f.service.addressFor("t1")), "box+t1@in.example");
}

// ordered_json keeps insertion order, so the key list pins the field order of the request. cc,
// bcc, in_reply_to, quote_mail_id and attachments appear only when set, each in a fixed place.
TEST(MailServiceTest, SendRequestKeysAndStatusTexts) {
  ui::setTextsLocale("de");  // the failures speak the language of the screens
  MailDraft d;
  d.taskId = "t1";
  d.to = {"a@b.de"};
  d.subject = "Hi";
  // Collects the top-level keys in iteration order, which for ordered_json is the order
  // sendRequest wrote them.
  auto keysOf = [](const nlohmann::ordered_json& body) {
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    return keys;
  };
  const auto plain = MailService::sendRequest(d);
  std::vector<std::string> keys = keysOf(plain);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "task_id", "to", "subject", "body_delta"}));
  d.cc = {"c@d.de"};
  d.bcc = {"e@f.de"};
  d.inReplyTo = "<r>";
  d.quoteMailId = "m1";
  d.attachments = {nlohmann::json{{"storage_path", "u1/t1/x_a"}, {"file_name", "a"}, {"mime_type", nullptr}}};
  const auto full = MailService::sendRequest(d);
  keys = keysOf(full);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "task_id", "to", "cc", "bcc", "subject", "body_delta",
                                            "in_reply_to", "quote_mail_id", "attachments"}));

  Fixture f;
  EXPECT_EQ(runSync(f.service.sendMail(d)), "m9");
  // The fake answered with id m9, and the body it received carried version 2 under "v".
  EXPECT_EQ(f.backend.lastBody.at("v"), 2);
  // 401, 422 and 502 each have their own sentence. Other statuses, even 201, fall back to the
  // generic text with the number. 429 and 413 are compared with the catalogue's texts, so only
  // their mapping is pinned here, not their wording.
  const std::pair<int, std::string> statuses[] = {
      {401, "Nicht angemeldet (401)."},
      {422, "Ungültige E-Mail-Daten (422)."},
      {502, "Mail-Versand technisch fehlgeschlagen (502)."},
      {500, "Mail-Versand fehlgeschlagen (Status 500)."},
      {201, "Mail-Versand fehlgeschlagen (Status 201)."},
      {429, ui::texts().mailSendTooMany()},
      {413, ui::texts().mailSendTooLarge()},
  };
  for (const auto& [status, text] : statuses) {
    // A status with a null body; each status must make sendMail throw MailSendException.
    f.backend.answer = {status, nullptr};
    try {
      runSync(f.service.sendMail(d));
      ADD_FAILURE() << status << " did not throw";
    } catch (const MailSendException& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  // A transport failure inside the backend is also turned into MailSendException rather than
  // escaping as another type.
  f.backend.failing["invoke mail-send"] = true;
  try {
    runSync(f.service.sendMail(d));
    ADD_FAILURE() << "no throw";
  } catch (const MailSendException& e) {
    // The failure's own words only isolated inside the catalogue's sentence.
    EXPECT_EQ(std::string(e.what()), "Mail-Versand fehlgeschlagen: \u2068invoke mail-send refused\u2069");
  }
  // Puts the text locale back so that later tests read English.
  ui::setTextsLocale("en");
}

TEST(MailServiceTest, ReadMarksAndDeleting) {
  Fixture f;
  f.backend.failing["setLegacyReadAt"] = true;
  // The failing legacy mark does not surface from markRead: deleteRead is sent first and the
  // failed call is only recorded.
  runSync(f.service.markRead("m1", false));
  EXPECT_EQ(f.backend.calls, (std::vector<std::string>{"deleteRead", "setLegacyReadAt"}));

  f.backend.calls.clear();
  models::TaskMail mail;
  mail.id = "m1";
  mail.rawPath = "u1/t1/m1/message.eml";
  // Cleanup order: soft delete, the mail's attachments including inline ones, the paths other
  // mails still use, each attachment not in use elsewhere, then the raw message from mail-files
  // and from attachments.
  f.backend.attachmentRows = {{{"storage_path", "u1/t1/m1/0_a.pdf"}}, {{"storage_path", "u1/t1/m0/0_b.pdf"}}};
  // The second file is a forwarded one that its original still uses: it stays.
  f.backend.pathsUsedElsewhere = {"u1/t1/m0/0_b.pdf"};
  runSync(f.service.deleteMail(mail));
  EXPECT_EQ(f.backend.calls,
            (std::vector<std::string>{"softDelete", "attachmentsOfMail+inline", "pathsOfOtherMails",
                                      "remove attachments u1/t1/m1/0_a.pdf",
                                      "remove mail-files u1/t1/m1/message.eml",
                                      "remove attachments u1/t1/m1/message.eml"}));
  // When the attachment query fails nothing is removed, and the mail stays deleted.
  f.backend.calls.clear();
  f.backend.failing["attachmentsOfMail+inline"] = true;
  // The soft delete has already happened when the query fails, so the mail stays deleted and
  // nothing is removed.
  runSync(f.service.deleteMail(mail));
  EXPECT_EQ(f.backend.calls, (std::vector<std::string>{"softDelete", "attachmentsOfMail+inline"}));

  // Signed out: no request at all.
  f.user.reset();
  f.backend.calls.clear();
  runSync(f.service.markRead("m1", true));
  runSync(f.service.deleteMail(mail));
  runSync(f.service.blockSender("X@Y.de"));
  // With no user, each operation returns without calling the backend, and fetchForTask answers an
  // empty list.
  EXPECT_TRUE(f.backend.calls.empty());
  EXPECT_TRUE(runSync(f.service.fetchForTask("t1")).empty());
}

TEST(MailServiceTest, UploadsFilesAndBlocklist) {
  Fixture f;
  const auto d = runSync(f.service.uploadComposeAttachment("bytes", "Bericht März (final).pdf", "t1"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->at("file_name"), "Bericht März (final).pdf");
  const std::string path = d->at("storage_path");
  // Expected length is "u1/t1/" (6), a 24-character unique part, then "_" plus the storage-safe
  // name (25), so 55 in all. Each non-ASCII character, such as "ä", becomes one underscore.
  ASSERT_EQ(path.size(), std::string("u1/t1/").size() + 24 + std::string("_Bericht_M_rz__final_.pdf").size());
  EXPECT_TRUE(path.starts_with("u1/t1/"));
  EXPECT_TRUE(path.ends_with("_Bericht_M_rz__final_.pdf"));
  EXPECT_TRUE(d->at("mime_type").is_null());
  // A task id that leaves the task folder is refused with nullopt before any upload.
  EXPECT_EQ(runSync(f.service.uploadComposeAttachment("b", "x", "../other")), std::nullopt);

  runSync(f.service.blockSender("Spam@Example.ORG"));
  // The blocked address is lower-cased before it is stored.
  EXPECT_EQ(f.backend.calls.back(), "addBlocked spam@example.org");

  // The stored object holds a byte that is not valid UTF-8. loadHtml reads htmlPath under
  // attachments/ and answers U+FFFD in its place.
  f.backend.objects["attachments/old/body.html"] = "<p>\xff</p>";
  models::TaskMail mail;
  mail.id = "m1";
  mail.htmlPath = "old/body.html";
  EXPECT_EQ(runSync(f.service.loadHtml(mail)), "<p>\uFFFD</p>");
  mail.htmlPath = "gone.html";
  // A missing object yields nullopt rather than an exception.
  EXPECT_EQ(runSync(f.service.loadHtml(mail)), std::nullopt);
  f.backend.failing["blockedAddresses"] = true;
  // Unlike the loaders above, loadBlocklist lets the backend failure through as
  // std::runtime_error.
  EXPECT_THROW(runSync(f.service.loadBlocklist()), std::runtime_error);
}

// The thread comes without texts; the one mail shown reads its own, and its
// inline pictures by Content-ID (angle brackets dropped, files left out).
TEST(MailServiceTest, TextAndInlinePartsAreReadForTheMailShown) {
  Fixture f;
  models::TaskMail mail;
  mail.id = "m1";
  f.backend.bodyTexts["m1"] = "Ten more, please.";
  EXPECT_EQ(runSync(f.service.loadText(mail)), "Ten more, please.");
  mail.bodyText = "kept";
  EXPECT_EQ(runSync(f.service.loadText(mail)), "kept") << "a text at hand is not read again";
  // Only the first load reached the backend.
  EXPECT_EQ(std::count(f.backend.calls.begin(), f.backend.calls.end(), "mailBodyText"), 1);
  mail.id = "m2";
  mail.bodyText.reset();
  // m2 has no stored text, so the result is nullopt.
  EXPECT_EQ(runSync(f.service.loadText(mail)), std::nullopt);
  f.backend.failing["mailBodyText"] = true;
  log::Capture log;
  // A backend failure also gives nullopt, but leaves a log line.
  EXPECT_EQ(runSync(f.service.loadText(mail)), std::nullopt);
  EXPECT_TRUE(log.contains("[mail] loadText(m2) failed"));

  auto row = [](std::string path, nlohmann::json cid, bool isInline) {
    return nlohmann::json{{"id", path},      {"mail_id", "m1"},      {"user_id", "u1"},
                          {"task_id", "t1"}, {"storage_path", path}, {"file_name", "x.png"},
                          {"file_size", 3},  {"content_id", cid},    {"is_inline", isInline}};
  };
  // Only rows that are inline and have a content id count, so p3 (null id) and p4 (not inline) are
  // left out. The angle brackets around p1's id are stripped.
  f.backend.attachmentRows = {row("p1", "<logo@x>", true), row("p2", "sig@x", true), row("p3", nullptr, true),
                              row("p4", "doc@x", false)};
  const auto parts = runSync(f.service.fetchInlineParts("m1"));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].contentId, "logo@x");
  EXPECT_EQ(parts[1].contentId, "sig@x");
  // Inline parts come from the same attachmentsOfMail+inline query that deleteMail uses.
  EXPECT_EQ(f.backend.calls.back(), "attachmentsOfMail+inline");
}

}  // namespace
}  // namespace tamlo::mail
