// Reading received messages: every part kept up to the stated size, what
// did not fit named, and the usual ways real mails bend the format.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "mail_mime.h"

namespace tamlo::server {
namespace {

// Shared header block. From is an ISO-8859-1 Q encoded word with a mixed-case address. To holds a
// plain address plus a group "Team: ...;" whose members must be listed. The boundary is b1. Tests
// append the parts and decide whether to close it.
const std::string kHead =
    "From: =?ISO-8859-1?Q?J=FCrgen?= <Juergen@Example.org>\r\nTo: a@in.example, "
    "Team: b@in.example, c@in.example;\r\nSubject: Angebot\r\nMessage-ID: <m1@example.org>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";

// One attachment part named f<i>.bin holding size bytes of 'x', without any closing boundary.
std::string filePart(int i, std::size_t size) {
  return "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f" +
         std::to_string(i) + ".bin\"\r\n\r\n" + std::string(size, 'x') + "\r\n";
}

// The Q encoded name is decoded, the address is lower-cased, and the group is flattened into plain
// addresses. Message-ID keeps its brackets. The quoted-printable ISO-8859-1 body becomes UTF-8, so
// the 5-letter word takes 7 bytes: G, r, two bytes each for the two umlaut letters, then e.
TEST(MailParse, HeadersAndBodiesOfAnOrdinaryMail) {
  const ParsedMail m = parseMail(kHead +
                                 "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                 "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe\r\n"
                                 "--b1--\r\n");
  EXPECT_EQ(m.fromName, "Jürgen");
  EXPECT_EQ(m.fromAddress, "juergen@example.org");
  EXPECT_EQ(m.to, (std::vector<std::string>{"a@in.example", "b@in.example", "c@in.example"}));
  EXPECT_EQ(m.subject, "Angebot");
  EXPECT_EQ(m.messageId, "<m1@example.org>");
  EXPECT_EQ(m.text.substr(0, 7), "Grüße");
}

// Under the default limits, 1000 small parts are all kept in order and none are left out.
TEST(MailParse, EveryPartIsKeptUpToTheLimitAndTheRestNamed) {
  std::string many = kHead;
  for (int i = 0; i < 1000; ++i) many += filePart(i, 10);
  const ParsedMail all = parseMail(many + "--b1--\r\n");
  ASSERT_EQ(all.files.size(), 1000u);
  EXPECT_EQ(all.files[999].fileName, "f999.bin");
  EXPECT_TRUE(all.leftOut.empty());

  // Each part counts at least partFloorBytes toward maxKeptBytes. Running totals: 4000 kept,
  // giving 4000; 7000 would make 11000, so it is left out; 10 counts as 1000, giving 5000; 5000
  // reaches exactly 10000 and is kept. The part left out is reported with its real size.
  IntakeLimits small;
  small.maxKeptBytes = 10000;
  small.partFloorBytes = 1000;
  std::string mixed = kHead;
  for (const auto& [i, size] : {std::pair{0, 4000}, {1, 7000}, {2, 10}, {3, 5000}})
    mixed += filePart(i, size);
  const ParsedMail some = parseMail(mixed + "--b1--\r\n", small);
  // 4000 fits, 7000 does not, 10 counts as 1000, 5000 fits the rest exactly.
  ASSERT_EQ(some.files.size(), 3u);
  EXPECT_EQ(some.files[1].fileName, "f2.bin");
  ASSERT_EQ(some.leftOut.size(), 1u);
  EXPECT_EQ(some.leftOut[0].fileName, "f1.bin");
  EXPECT_EQ(some.leftOut[0].size, 7000u);
}

// Cases where the boundary is missing or imitated. The text part must still start with the given
// text, and files are counted as given.
TEST(MailParse, BentBoundariesKeepTheText) {
  const struct {
    const char* name;
    std::string mail;
    const char* text;
    std::size_t files;
  } cases[] = {
      {"last part without its closing boundary",
       kHead + "--b1\r\nContent-Type: text/plain\r\n\r\nHallo\r\n" + filePart(0, 3).substr(0, 110), "Hallo",
       1},
      {"boundary look-alikes inside the text",
       kHead + "--b1\r\nContent-Type: text/plain\r\n\r\nsee --b1 here\r\n--b1x is no boundary\r\n--b1--\r\n",
       "see --b1 here\r\n--b1x is no boundary", 0},
      {"no closing boundary at all, text only", kHead + "--b1\r\nContent-Type: text/plain\r\n\r\nHallo",
       "Hallo", 0},
  };
  // Only a prefix is compared, because the parsed text may carry a trailing line break.
  for (const auto& c : cases) {
    const ParsedMail m = parseMail(c.mail);
    EXPECT_EQ(m.text.substr(0, std::string(c.text).size()), c.text) << c.name;
    EXPECT_EQ(m.files.size(), c.files) << c.name;
  }
}

// 20000 multiparts nested one inside the next, each with its own boundary, with an unclosed text
// part at the bottom. Then 7 bytes of garbage including a NUL, hence the explicit length, and then
// empty input.
TEST(MailParse, DeepNestingAndGarbageDoNotCrash) {
  std::string deep = "From: a@b.example\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 1; i <= 20000; ++i)
    deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            std::to_string(i) + "\"\r\n\r\n";
  EXPECT_NO_THROW(parseMail(deep + "--b20000\r\nContent-Type: text/plain\r\n\r\nbottom\r\n"));
  EXPECT_NO_THROW(parseMail(std::string("\0\xff\r\n\r\n--", 7)));
  EXPECT_NO_THROW(parseMail(""));
  // A body that lies about its charset still becomes text a row can hold.
  const ParsedMail lying =
      parseMail(kHead + "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbad \xff\xfe\r\n");
  EXPECT_TRUE(g_utf8_validate(lying.text.data(), static_cast<gssize>(lying.text.size()), nullptr));
}

}  // namespace
}  // namespace tamlo::server
