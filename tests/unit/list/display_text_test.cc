// What of a hostile title gets drawn: bounded, valid, and the same as stored
// for every ordinary title.
#include "widgets/rules/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tamlo::widgets::displayText;
using tamlo::widgets::DisplayTextLimits;

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

size_t countOf(const std::string& text, const std::string& unit) {
  size_t n = 0;
  for (size_t p = text.find(unit); p != std::string::npos; p = text.find(unit, p + unit.size())) ++n;
  return n;
}

TEST(DisplayText, OrdinaryTitlesAreDrawnAsStored) {
  for (const std::string title :
       {"Buy milk", "Größe ändern", "Привет мир", "شراء الحليب", "買い物リスト",
        // A family emoji with skin tones is one grapheme of ten code points.
        "👩🏽‍❤️‍💋‍👨🏿 and 🇩🇪", "e\xCC\x81t\xC3\xA9", "two\nlines", ""}) {
    EXPECT_EQ(displayText(title), title);
  }
}

TEST(DisplayText, CombiningMarksOnOneLetterAreCappedPerGrapheme) {
  const std::string zalgo = "a" + repeat("\xCC\x81", 5000) + "b";  // U+0301 after 'a'
  const auto shown = displayText(zalgo);
  EXPECT_EQ(shown, "a" + repeat("\xCC\x81", 15) + "b");
}

TEST(DisplayText, LongLinesManyLinesAndHugeTextsAreCut) {
  DisplayTextLimits limits;
  limits.graphemesPerLine = 10;
  limits.lines = 3;
  limits.graphemes = 25;
  EXPECT_EQ(displayText(repeat("x", 12), limits), repeat("x", 10) + "…");
  EXPECT_EQ(displayText(repeat("x", 12) + "\nshort", limits), repeat("x", 10) + "…\nshort");
  EXPECT_EQ(displayText("a\nb\nc\nd\ne", limits), "a\nb\nc…");
  EXPECT_EQ(displayText(repeat("abcd\n", 20), limits).size(), std::string("abcd\nabcd\nabcd…").size());
  // Every paragraph separator breaks a line, as the layout would break it.
  EXPECT_EQ(displayText("a\r\nb\xE2\x80\xA8"
                        "c",
                        limits),
            "a\nb\nc");

  // Ten megabytes of one line, and of zero-width spaces, with the defaults.
  for (const std::string unit : {"x", "\xE2\x80\x8B",
                                 "\xE2\x80\xAE"
                                 "ab"}) {
    const auto huge = repeat(unit, 10 * 1024 * 1024 / unit.size());
    const auto shown = displayText(huge);
    EXPECT_LE(shown.size(), DisplayTextLimits{}.graphemesPerLine * 4 + 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
  }
}

TEST(DisplayText, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(displayText("ok\xFF\xC3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(displayText(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(DisplayText, BidiControlsStayButTheirRunsAreBounded) {
  const std::string isolated =
      "\xE2\x81\xA7"
      "abc\xE2\x81\xA9";  // FSI abc PDI
  EXPECT_EQ(displayText(isolated), isolated);
  const auto shown = displayText(repeat("\xE2\x80\xAE", 100000));  // RLO runs
  EXPECT_EQ(countOf(shown, "\xE2\x80\xAE"), DisplayTextLimits{}.graphemesPerLine);
}

}  // namespace
