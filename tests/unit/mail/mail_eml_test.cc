/*
 * Tests the .eml writer against golden files and checks its parts on their own: header value
 * encoding, dates written in a given UTC offset, Base64 body lines and file names. Every stored
 * mail field is treated as outside input, so one test checks that no value can start a header line
 * of its own.
 */
#include "mail/mail_eml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamlo::mail {
namespace {

// 2026-03-01 12:35:03 UTC, a Sunday.
constexpr int64_t kSent = 1772368503000;

// The root is read from TAMLO_SOURCE_DIR, or is the working directory when the variable is unset;
// a missing file reads as an empty string, so the comparison fails instead of crashing.
std::string golden(const std::string& name) {
  const char* root = std::getenv("TAMLO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/unit/mail/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

models::TaskMail sample() {
  models::TaskMail m;
  m.id = "m1";
  m.fromAddress = "jana@example.org";
  m.fromName = "Jana Dvořák";
  m.toAddresses = {"box+t1@in.tamlo.test", "b@example.org"};
  m.ccAddresses = {"c@example.org"};
  m.subject = "Angebot für März";
  m.messageId = "<abc@example.org>";
  m.sentAt = kSent;
  return m;
}

TEST(MailEmlTest, HtmlMessageMatchesGolden) {
  const std::string html = "<p>Hallo,</p><p>" + std::string(120, 'x') + "</p>";
  EXPECT_EQ(buildEml(sample(), html, "-03:30"), golden("html.eml"));
}

TEST(MailEmlTest, PlainMessageMatchesGolden) {
  auto m = sample();
  // The sender name is itself an address with a trailing space, the subject is blank, there is no
  // cc and no Message-ID, and the HTML argument holds only whitespace while bodyText is set; the
  // golden file fixes how each case is written.
  m.fromName = "JANA@example.org ";
  m.subject = "  ";
  m.ccAddresses = {};
  m.messageId = std::nullopt;
  m.bodyText = "Nur Text";
  EXPECT_EQ(buildEml(m, std::string("  \n "), "+00:00"), golden("plain.eml"));
}

// Stored values come from outside: none of them may start a header line.
TEST(MailEmlTest, HeaderValuesStayOnOneLine) {
  auto m = sample();
  m.fromName = "Eve\"\r\nBcc: x@y.z";
  m.fromAddress = "eve@example.org\r\nX-A: 1";
  // The length 9 keeps the embedded NUL, which a plain string literal would stop at.
  m.toAddresses = {"a@b.de\r\nBcc: spy@evil.test", std::string("n\0ul@b.de", 9)};
  m.ccAddresses = {"c@d.de\nX-B: 2"};
  m.subject = "Hi\r\nX-C: 3";
  m.messageId = "<id>\r\nX-D: 4";
  const std::string eml = buildEml(m, std::nullopt, "+01:00");
  // The head ends at the first blank line; adding 2 keeps the last header's CRLF, so every line
  // read below ends in a CR.
  const std::string head = eml.substr(0, eml.find("\r\n\r\n") + 2);
  std::istringstream lines(head);
  std::string line;
  // Each line must end in CRLF, hold no other CR and no NUL, and begin with a known header name,
  // so any injected Bcc or X- line fails.
  while (std::getline(lines, line, '\n')) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_TRUE(line.starts_with("From: ") || line.starts_with("To: ") || line.starts_with("Cc: ") ||
                line.starts_with("Subject: ") || line.starts_with("Date: ") ||
                line.starts_with("Message-ID: ") || line.starts_with("MIME-Version: ") ||
                line.starts_with("Content-"))
        << line;
  }
  // The CRLF inside the subject collapses to a single space, so the injected text stays part of
  // the Subject value.
  EXPECT_NE(head.find("Subject: Hi X-C: 3\r\n"), std::string::npos);
}

TEST(MailEmlTest, HeaderValueEncoding) {
  // Runs of spaces, tabs and newlines turn into one space and the ends are trimmed; plain ASCII is
  // quoted only when asked, while non-ASCII becomes a UTF-8 Base64 encoded word either way.
  EXPECT_EQ(encodeHeaderValue("  a \t b\n c "), "a b c");
  EXPECT_EQ(encodeHeaderValue("Jana", true), "\"Jana\"");
  EXPECT_EQ(encodeHeaderValue("März"), "=?UTF-8?B?TcOkcno=?=");
  EXPECT_EQ(encodeHeaderValue("März", true), "=?UTF-8?B?TcOkcno=?=");
  EXPECT_EQ(encodeHeaderValue(" \n "), "");
}

TEST(MailEmlTest, DatesInTheirZone) {
  // 12:35:03 UTC minus three and a half hours gives 09:05:03.
  EXPECT_EQ(formatRfc5322Date(kSent, "-03:30"), "Sun, 1 Mar 2026 09:05:03 -0330");
  EXPECT_EQ(formatRfc5322Date(kSent, "+00:00"), "Sun, 1 Mar 2026 12:35:03 +0000");
  EXPECT_EQ(formatRfc5322Date(kSent, "+01:00"), "Sun, 1 Mar 2026 13:35:03 +0100");
}

TEST(MailEmlTest, BodyLinesOf76) {
  auto m = sample();
  // 114 bytes make 152 Base64 characters, which is two lines of 76, each followed by CRLF, so the
  // body is 2 × 78 bytes.
  m.bodyText = std::string(114, 'a');  // 152 Base64 characters
  const std::string eml = buildEml(m, std::nullopt, "+00:00");
  const std::string body = eml.substr(eml.find("\r\n\r\n") + 4);
  ASSERT_EQ(body.size(), 2u * 78);
  EXPECT_EQ(body.substr(76, 2), "\r\n");
  EXPECT_EQ(body.substr(154, 2), "\r\n");
  m.bodyText = std::nullopt;
  // With no body text at all, the message ends right after the blank line that closes the headers.
  const std::string empty = buildEml(m, std::nullopt, "+00:00");
  EXPECT_TRUE(empty.ends_with("Content-Transfer-Encoding: base64\r\n\r\n"));
}

TEST(MailEmlTest, FileNames) {
  auto m = sample();
  // A blank subject falls back to the mail id; slashes and colons become underscores and the
  // surrounding spaces are trimmed.
  m.subject = "  ";
  EXPECT_EQ(emlFileName(m), "m1.eml");
  m.subject = " a/b: c ";
  EXPECT_EQ(emlFileName(m), "a_b_ c.eml");
}

}  // namespace
}  // namespace tamlo::mail
