/*
 * Exercises EditHistory's undo and redo. Typed edits at adjacent offsets merge into one step until
 * a line break or breakTyping ends it. Format edits never merge with typing. A new record clears
 * redo, and the constructor argument caps how many steps are kept. editorLength and
 * concatDocuments are also checked.
 */
#include "richtext/edit_history.h"

#include <gtest/gtest.h>

namespace tamlo::richtext {
namespace {

// Builds a one-op document; null attributes mean unformatted text.
Document textDoc(const std::string& text, nlohmann::json attributes = nullptr) {
  Op op;
  op.text = text;
  op.attributes = std::move(attributes);
  return documentFromOps({op});
}

Edit typed(int64_t offset, const std::string& text) {
  // The empty before and the final true mark this as typing, the only kind of edit that merges.
  return {offset, {}, textDoc(text), true};
}

TEST(EditHistoryTest, TypingJoinsUntilALineBreakOrABreak) {
  EditHistory history;
  // Trace: "a"@0 and "b"@1 merge, and "\n"@2 joins them and then closes the step as "ab\n". "c"@3
  // starts a new step, breakTyping isolates "d"@4, and "e"@9 is not at the next offset 5. Undo
  // therefore returns e, d, c, then "ab\n" at offset 0.
  history.record(typed(0, "a"));
  history.record(typed(1, "b"));
  history.record(typed(2, "\n"));  // ends the step
  history.record(typed(3, "c"));
  history.breakTyping();  // the cursor moved
  history.record(typed(4, "d"));
  history.record(typed(9, "e"));  // not adjacent

  auto e = history.undo();
  ASSERT_TRUE(e);
  EXPECT_EQ(plainText(e->after), "e");
  EXPECT_EQ(plainText(history.undo()->after), "d");
  EXPECT_EQ(plainText(history.undo()->after), "c");
  e = history.undo();
  EXPECT_EQ(e->offset, 0);
  EXPECT_EQ(plainText(e->after), "ab\n");
  EXPECT_FALSE(history.undo());
}

TEST(EditHistoryTest, RedoReplaysAndANewEditForgetsIt) {
  EditHistory history;
  Edit format{0, textDoc("xy"), textDoc("xy", {{"bold", true}}), false};
  history.record(format);
  ASSERT_TRUE(history.undo());
  EXPECT_TRUE(history.canRedo());
  auto again = history.redo();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->after, format.after);
  EXPECT_FALSE(history.canRedo());
  history.undo();
  history.record(typed(0, "z"));
  EXPECT_FALSE(history.canRedo());
  // A format step never swallows the typing after it, nor typing a format.
  history.record(format);
  // Offset 2 directly follows the two-character format, yet "q" still undoes alone.
  history.record(typed(2, "q"));
  EXPECT_EQ(plainText(history.undo()->after), "q");
}

TEST(EditHistoryTest, KeepsAtMostTheLimit) {
  // A limit of 3 keeps only the newest three of five steps. breakTyping stops the adjacent typed
  // "x" edits from merging into one step.
  EditHistory history(3);
  for (int i = 0; i < 5; ++i) {
    history.breakTyping();
    history.record(typed(i, "x"));
  }
  int steps = 0;
  while (history.undo()) ++steps;
  EXPECT_EQ(steps, 3);
}

TEST(EditHistoryTest, LengthCountsCharactersEmbedsAndLineEnds) {
  // "ä" counts as one character rather than its two UTF-8 bytes, and the image counts as one.
  auto doc = readContent(R"([{"insert":"äb"},{"insert":{"image":"x"}},{"retain":1},{"insert":"\nc"}])");
  EXPECT_EQ(editorLength(doc), 6);
  // The two bold runs from separate documents merge into one segment "abc" on the first line.
  auto joined = concatDocuments(textDoc("ab", {{"bold", true}}), textDoc("c\nd", {{"bold", true}}));
  EXPECT_EQ(plainText(joined), "abc\nd");
  EXPECT_EQ(joined.lines[0].segments.size(), 1u);
}

}  // namespace
}  // namespace tamlo::richtext
