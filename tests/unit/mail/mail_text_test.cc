#include "mail/mail_text.h"

#include <gtest/gtest.h>

namespace tamlo::mail {
namespace {

using Addresses = std::vector<std::string>;

TEST(MailTextTest, RecipientFields) {
  EXPECT_EQ(parseAddresses(" a@b.de; c@d.org , "), (Addresses{"a@b.de", "c@d.org"}));
  EXPECT_EQ(parseAddresses(""), Addresses{});
  for (const char* bad : {"a@bde", "a b@c.de", "@c.de", "a@@c.de", "a@c.", "a@.c", "Name <a@b.de>",
                          "a@b.de\r\nBcc: x@y.z", "a\x01@b.de"})
    EXPECT_FALSE(parseAddresses(std::string("ok@x.de, ") + bad)) << bad;
  EXPECT_TRUE(isValidAddress("a@b.c.d"));
}

TEST(MailTextTest, SanitisedFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a:b?c", "a_b_c"},
      {"  x   y  z ", "x y z"},
      {"tab\there", "tab_here"},
      {"", "anhang"},
      {".", "anhang"},
      {"..", "anhang"},
      {"   ", "anhang"},
      {"\x01\x02\x03", "___"},
      // Paths a sender wrote are cut to their base name.
      {"../../etc/passwd", "passwd"},
      {"/home/ann/.bashrc", ".bashrc"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"dir/", "anhang"},
      {"dir/..", "anhang"},
      {"Bericht März (final).pdf", "Bericht März (final).pdf"},
      // DEL and a right-to-left override that would show "gpj.exe" as "exe.jpg".
      {"x\x7f"
       "y\u202egpj.exe",
       "x_y_gpj.exe"},
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"a\u2066b\u2069", "a_b_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeFileName(in), out) << in;
}

TEST(MailTextTest, LongNamesKeepTheirExtensionWithinLimits) {
  EXPECT_EQ(sanitizeFileName(std::string(126, 'a') + ".pdf"), std::string(116, 'a') + ".pdf");
  EXPECT_EQ(sanitizeFileName(std::string(117, 'a') + ".abcdefghijkl"), std::string(117, 'a') + ".ab");
  EXPECT_EQ(sanitizeFileName("." + std::string(129, 'a')), "." + std::string(119, 'a'));
  EXPECT_EQ(sanitizeFileName(std::string(120, 'a')), std::string(120, 'a'));
  // 120 three-byte characters pass the character cap but not NAME_MAX.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "€";
  const std::string out = sanitizeFileName(wide + ".pdf");
  EXPECT_LE(out.size(), 255u);
  EXPECT_EQ(out.substr(out.size() - 4), ".pdf");
  EXPECT_EQ((out.size() - 4) % 3, 0u);  // cut between characters
  const std::string noExt = sanitizeFileName(wide);
  EXPECT_EQ(noExt.size(), 255u);
  // Broken UTF-8 never survives into a name.
  EXPECT_EQ(sanitizeFileName("a\xff\xfe.txt"), "a\uFFFD\uFFFD.txt");
}

TEST(MailTextTest, StorageNames) {
  EXPECT_EQ(storageSafeName("Bericht März (final).pdf"), "Bericht_M_rz__final_.pdf");
  EXPECT_EQ(storageSafeName("../x/..\\y"), ".._x_.._y");
}

}  // namespace
}  // namespace tamlo::mail
