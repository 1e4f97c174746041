/*
 * Checks the editor's formatting helpers. toggleLineFormat sets, replaces or clears one block
 * attribute. lineLookOf maps attributes to what the editor can draw, editorKeyFor maps key presses
 * to commands, and normalizeLink accepts only web and mail links.
 */
#include "richtext/formats.h"

#include <gtest/gtest.h>

namespace tamlo::richtext {
namespace {

using nlohmann::json;

TEST(FormatsTest, LineFormatToggles) {
  struct Case {
    json before;
    std::string key;
    json value;
    json after;
  };
  // The same key and value clears the attribute, while a new value replaces it. list, header,
  // code-block and blockquote displace one another, but align and unknown keys survive. checked
  // and unchecked count as one list kind for toggling off, and align "left" clears align.
  const Case cases[] = {
      {nullptr, "header", 1, {{"header", 1}}},
      {{{"header", 1}}, "header", 1, nullptr},
      {{{"header", 1}}, "header", 2, {{"header", 2}}},
      {{{"header", 1}, {"align", "center"}}, "list", "bullet", {{"list", "bullet"}, {"align", "center"}}},
      {{{"list", "checked"}}, "list", "unchecked", nullptr},
      {{{"list", "bullet"}}, "list", "unchecked", {{"list", "unchecked"}}},
      {{{"code-block", true}, {"mystery", 1}}, "blockquote", true, {{"blockquote", true}, {"mystery", 1}}},
      {{{"align", "right"}}, "align", "left", nullptr},
      {{{"align", "right"}}, "align", "center", {{"align", "center"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.dump() + " " + c.key);
    EXPECT_EQ(toggleLineFormat(c.before, c.key, c.value), c.after);
  }
  // toggleChecked flips checked and unchecked and keeps other keys; a line that is not a check
  // list gives null.
  EXPECT_EQ(toggleChecked({{"list", "unchecked"}, {"x", 1}}), json({{"list", "checked"}, {"x", 1}}));
  EXPECT_TRUE(toggleChecked({{"list", "bullet"}}).is_null());
}

TEST(FormatsTest, LineLook) {
  auto look = lineLookOf({{"header", 2}, {"align", "center"}});
  EXPECT_EQ(look.header, 2);
  EXPECT_EQ(look.align, "center");
  EXPECT_EQ(lineLookOf({{"list", "checked"}}).list, LineLook::List::checked);
  EXPECT_TRUE(lineLookOf({{"code-block", "plain"}}).code);
  // Values from other writers that this editor cannot draw look like body text.
  look = lineLookOf({{"header", 7}, {"list", "roman"}, {"align", 3}});
  EXPECT_EQ(look.header, 0);
  EXPECT_EQ(look.list, LineLook::List::none);
  EXPECT_EQ(look.align, "");
}

TEST(FormatsTest, EditorKeys) {
  // Bit masks for the modifiers: NumLock is ignored, so ctrl plus NumLock plus 'b' is still bold.
  // Shift only counts with 'Z', so ctrl plus shift plus 'b' gives none.
  constexpr uint32_t ctrl = 1u << 2, shift = 1u << 0, numLock = 1u << 4;
  struct Case {
    uint32_t keyval, mods;
    EditorKey key;
  };
  const Case cases[] = {
      {'z', ctrl, EditorKey::undo},   {'Z', ctrl | shift, EditorKey::redo},
      {'y', ctrl, EditorKey::redo},   {'b', ctrl | numLock, EditorKey::bold},
      {'i', ctrl, EditorKey::italic}, {'u', ctrl, EditorKey::underline},
      {'z', 0, EditorKey::none},      {'b', ctrl | shift, EditorKey::none},
  };
  for (const auto& c : cases) EXPECT_EQ(editorKeyFor(c.keyval, c.mods), c.key) << c.keyval;
}

TEST(FormatsTest, LinksOnlyForWebAndMail) {
  // Surrounding spaces are trimmed, and the case of a scheme is kept as written.
  EXPECT_EQ(normalizeLink("  https://example.org/a "), "https://example.org/a");
  EXPECT_EQ(normalizeLink("MAILTO:a@b"), "MAILTO:a@b");
  EXPECT_FALSE(normalizeLink("file:///etc/passwd"));
  EXPECT_FALSE(normalizeLink("javascript:alert(1)"));
  EXPECT_FALSE(normalizeLink("https://"));
  EXPECT_FALSE(normalizeLink(""));
  EXPECT_EQ(normalizeLink(" example.org/x?a=b:c "), "https://example.org/x?a=b:c");
  EXPECT_EQ(normalizeLink("www.example.org"), "https://www.example.org");
  // Refused: hosts without a dot, text with spaces, a host:port prefix, a bare mail address, and
  // the data scheme.
  for (const char* refused : {"localhost:8080/x", "no dots", "two words.org", "notes", ".org",
                              "data:text/html,x", "me@example.org"})
    EXPECT_FALSE(normalizeLink(refused)) << refused;
}

}  // namespace
}  // namespace tamlo::richtext
