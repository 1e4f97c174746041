/*
 * Checks how text from outside the app is made fit to store and to draw. cleanName gives the
 * stored form of a typed name. isolatedOutsideText gives the drawn form: direction controls
 * removed, then the result wrapped in a first-strong isolate (U+2068) and a pop directional
 * isolate (U+2069). withoutBidiControls and quotedOutsideText are smaller variants of the same
 * idea.
 */
#include "platform/display_text.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace tamlo {
namespace {

// Each case shows part of what cleanName does. It removes direction controls and marks, turns line
// breaks and tabs into single spaces and trims the ends. Ill-formed bytes become U+FFFD, and
// letters of any script are kept. A name made only of blanks and controls ends up empty.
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
  // Ten thousand ASCII letters are cut to exactly kNameMaxCharacters.
  EXPECT_EQ(cleanName(long10k), std::string(kNameMaxCharacters, 'a'));
  std::string umlauts;
  // Each "ä" is two bytes in UTF-8, so this string has more bytes than characters. Comparing its
  // g_utf8_strlen with the cap shows the cut counts code points, not bytes.
  for (int i = 0; i < 150; ++i) umlauts += "ä";
  EXPECT_EQ(g_utf8_strlen(cleanName(umlauts).c_str(), -1), static_cast<glong>(kNameMaxCharacters))
      << "characters, not bytes";
}

// Each direction control, alone, nested or unbalanced, is gone from what is
// drawn, and the result is one isolated run whatever surrounds it.
TEST(OutsideText, EveryDirectionControlGoesAndTheNameIsIsolated) {
  struct Case {
    const char* name;
    std::string from;
    std::string shown;
  };
  const Case cases[] = {
      {"right-to-left override", "\u202Ettam@knab-yruoy.moc", "ttam@knab-yruoy.moc"},
      {"left-to-right override", "a\u202Db", "ab"},
      {"embeddings and pop", "\u202Aa\u202Bb\u202Cc", "abc"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "abc"},
      {"marks", "\u200Ea\u200Fb\u061Cc", "abc"},
      {"unbalanced pops", "\u2069\u202C\u2069x", "x"},
      {"nested", "\u202E\u2067\u202Bmaet\u202C\u2069\u202C", "maet"},
      {"only controls", "\u202E\u2066\u200F", ""},
      {"right-to-left letters stay", "שלום \u202Eabc", "שלום abc"},
      {"line breaks become blanks", "Team\nA", "Team A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Any non-empty result comes back wrapped in U+2068…U+2069. A name made only of controls gives
    // an empty string, with no isolate pair around it.
    EXPECT_EQ(isolatedOutsideText(c.from), c.shown.empty() ? "" : "\u2068" + c.shown + "\u2069");
  }
  // A pile of marks on one letter keeps a few.
  std::string piled = "e";
  // Forty combining acute accents (U+0301) are stacked on one "e", and only fifteen of them
  // survive.
  for (int i = 0; i < 40; ++i) piled += "\u0301";
  std::string kept = "e";
  for (int i = 0; i < 15; ++i) kept += "\u0301";
  EXPECT_EQ(isolatedOutsideText(piled), "\u2068" + kept + "\u2069");
  // Isolating twice is isolating once: a helper that gets a shown name again.
  EXPECT_EQ(isolatedOutsideText(isolatedOutsideText("\u202Ex")), "\u2068x\u2069");
}

TEST(OutsideText, DrawnIsolatedAndCapped) {
  // Unlike the isolated form, withoutBidiControls keeps the line break; it only drops the
  // override.
  EXPECT_EQ(withoutBidiControls("a\u202Eb\nc"), "ab\nc");
  EXPECT_EQ(isolatedOutsideText("\u202Eevil"), "\u2068evil\u2069");
  // The length limit of 4 includes the ellipsis: three letters plus "…" make four characters
  // inside the isolates.
  EXPECT_EQ(isolatedOutsideText("abcdef", 4), "\u2068abc…\u2069");
  // The text is trimmed and its line break becomes a space before isolating. The curly quotes sit
  // outside the isolate pair.
  EXPECT_EQ(quotedOutsideText(" two\nlines "), "“\u2068two lines\u2069”");
}

}  // namespace
}  // namespace tamlo
