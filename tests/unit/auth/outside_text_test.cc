/*
 * Checks the cleaning of text that comes from outside the app. cleanName strips direction
 * controls, joins lines, trims spaces, swaps ill-formed bytes for U+FFFD and caps the length. The
 * display helpers drop direction controls, wrap text in first-strong isolates, cut it with an
 * ellipsis, or quote it on one line.
 */
#include "accounts/outside_text.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace tamlo::accounts {
namespace {

TEST(OutsideText, NamesLoseDirectionTricksAndLength) {
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"override", "\u202Emoc.live@nimda", "moc.live@nimda"},
      {"isolates and marks", "\u2067Ann\u2069 \u200FLee\u200E\u061C", "Ann Lee"},
      {"line breaks", "  Ann\nLee\t ", "Ann Lee"},
      {"ill-formed bytes", "Ann\xff", "Ann\uFFFD"},
      {"letters of other scripts stay", "Ελένη Ћирић", "Ελένη Ћирић"},
      {"blank", " \u202E ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanName(c.typed), c.stored);
  }
  const std::string long10k(10000, 'a');
  EXPECT_EQ(cleanName(long10k), std::string(kNameMaxCharacters, 'a'));
  std::string umlauts;
  // Each ä is two bytes in UTF-8, so the cap must be counted in characters; g_utf8_strlen measures
  // characters.
  for (int i = 0; i < 150; ++i) umlauts += "ä";
  EXPECT_EQ(g_utf8_strlen(cleanName(umlauts).c_str(), -1), static_cast<glong>(kNameMaxCharacters))
      << "characters, not bytes";
}

TEST(OutsideText, DrawnIsolatedAndCapped) {
  EXPECT_EQ(withoutBidiControls("a\u202Eb\nc"), "ab\nc");
  EXPECT_EQ(isolatedOutsideText("\u202Eevil"), "\u2068evil\u2069");
  EXPECT_EQ(isolatedOutsideText("abcdef", 4), "\u2068abc…\u2069");
  EXPECT_EQ(quotedOutsideText(" two\nlines "), "“\u2068two lines\u2069”");
}

}  // namespace
}  // namespace tamlo::accounts
