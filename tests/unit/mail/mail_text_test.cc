/*
 * Checks the text helpers for mail: splitting recipient fields, cleaning attachment names for disk
 * and for storage paths, and showing file sizes in the shown language. Most cases are literal
 * input/output tables. The size test also changes the process and ICU default locales and restores
 * both afterwards.
 */
#include "mail/mail_text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <clocale>
#include <locale>

#include "l10n/app_localizations.h"

namespace tamlo::mail {
namespace {

using Addresses = std::vector<std::string>;

TEST(MailTextTest, RecipientFields) {
  // Commas and semicolons both separate, spaces are trimmed and empty entries are skipped.
  EXPECT_EQ(parseAddresses(" a@b.de; c@d.org , "), (Addresses{"a@b.de", "c@d.org"}));
  EXPECT_EQ(parseAddresses(""), Addresses{});
  // One bad entry makes the whole field fail, including a display-name form, a CR LF header
  // injection and control characters.
  for (const char* bad : {"a@bde", "a b@c.de", "@c.de", "a@@c.de", "a@c.", "a@.c", "Name <a@b.de>",
                          "a@b.de\r\nBcc: x@y.z", "a\x01@b.de"})
    EXPECT_FALSE(parseAddresses(std::string("ok@x.de, ") + bad)) << bad;
  // A domain with several dots is valid.
  EXPECT_TRUE(isValidAddress("a@b.c.d"));
}

TEST(MailTextTest, SanitisedFileNames) {
  // Forbidden and control characters become "_". Runs of spaces shrink to one and the ends are
  // trimmed, and a name left empty or made only of dots falls back to "anhang". Paths with either
  // slash are cut to their base name, and bidi controls each become one "_".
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
  // The cap is 120 characters, and the stem is shortened first: 126 + 4 becomes 116 + ".pdf". An
  // over-long extension is cut too (117 + ".ab"). A leading-dot name counts as all stem and is cut
  // at its end.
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
  // 130 euro signs of 3 bytes each far exceed 255 bytes. The cut keeps ".pdf" and lands on a
  // character boundary, so at most 83 characters (249 bytes) fit before it.
  EXPECT_EQ((out.size() - 4) % 3, 0u);  // cut between characters
  const std::string noExt = sanitizeFileName(wide);
  // Without an extension the cut fills exactly 85 characters, 255 bytes.
  EXPECT_EQ(noExt.size(), 255u);
  // Broken UTF-8 never survives into a name.
  EXPECT_EQ(sanitizeFileName("a\xff\xfe.txt"), "a\uFFFD\uFFFD.txt");
}

TEST(MailTextTest, StorageNames) {
  // Each character outside the kept set becomes a single "_", even the two-byte "ä".
  EXPECT_EQ(storageSafeName("Bericht März (final).pdf"), "Bericht_M_rz__final_.pdf");
  // Dots are kept, so ".." stays as text, while both kinds of slash become "_".
  EXPECT_EQ(storageSafeName("../x/..\\y"), ".._x_.._y");
}

// The size beside a file reads as the app's language has it, whichever
// locale the process and the text library were left in.
TEST(MailTextTest, SizesFollowTheShownLanguage) {
  const auto de = l10n::AppLocalizationsDelegate().load("de");
  const auto en = l10n::AppLocalizationsDelegate().load("en");
  // Saves both defaults so they can be put back after the loop.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const icu::Locale icuBefore = icu::Locale::getDefault();
  for (const char* process : {"C", "de_DE.utf8"}) {
    // A locale missing from the system is skipped instead of failing the test.
    if (!std::setlocale(LC_ALL, process)) continue;  // not installed here
    UErrorCode status = U_ZERO_ERROR;
    // The ICU default follows the language part of the process locale, so "C" and "de".
    icu::Locale::setDefault(icu::Locale(std::string(process).substr(0, 2).c_str()), status);
    const struct {
      int64_t bytes;
      const char* german;
      const char* english;
    } cases[] = {{900, "900 B", "900 B"}, {120000, "117,2 KB", "117.2 KB"}, {1572864, "1,5 MB", "1.5 MB"}};
    for (const auto& c : cases) {
      EXPECT_EQ(sizeText(c.bytes, *de), c.german) << process;
      EXPECT_EQ(sizeText(c.bytes, *en), c.english) << process;
    }
  }
  // Restores both defaults so that later tests run unaffected.
  std::setlocale(LC_ALL, before.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icuBefore, status);
}

}  // namespace
}  // namespace tamlo::mail
