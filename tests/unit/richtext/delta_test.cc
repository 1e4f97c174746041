/*
 * Exercises the Delta codec in both directions. parseOps and documentFromOps turn a JSON op list
 * into lines of segments. writeDocument, writeOps and LineJoiner turn those lines back into JSON.
 * readContent reads anything that is not a Delta as plain text and never throws, and
 * readImageEmbed and makeImageEmbed handle both forms of an image embed. Most checks compare
 * parsed JSON or plain text, so key order and spacing in the written bytes only matter where two
 * writers are compared byte for byte.
 */
#include "richtext/delta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo::richtext {
namespace {

// Comparing parsed values rather than strings keeps these checks blind to key order and whitespace
// in the writer's output.
nlohmann::json asJson(const std::string& text) {
  return nlohmann::json::parse(text);
}

// Documents as other devices write them: every one must come back unchanged.
TEST(DeltaTest, RoundTripCorpusComesBackUnchanged) {
  // The corpus includes retain and delete ops, unknown keys, a document with no final line end,
  // and an empty list; each must come back equal as JSON.
  const char* corpus[] = {
      R"([{"insert":"Hello\n"}])",
      R"([{"insert":"Bold","attributes":{"bold":true}},{"insert":" plain "},)"
      R"({"insert":"both","attributes":{"bold":true,"italic":true}},{"insert":"\n"}])",
      R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"one"},)"
      R"({"insert":"\n","attributes":{"list":"ordered"}},{"insert":"two"},)"
      R"({"insert":"\n","attributes":{"list":"checked"}},{"insert":"three"},)"
      R"({"insert":"\n","attributes":{"list":"unchecked"}}])",
      R"([{"insert":"site","attributes":{"link":"https://example.org","underline":true,"strike":true}},)"
      R"({"insert":"\n","attributes":{"align":"center","blockquote":true}}])",
      R"([{"insert":"x"},{"insert":{"image":"data:image/png;base64,AAAA"}},{"insert":"\n"}])",
      R"([{"insert":{"image":"{\"src\":\"https://h/i.png\",\"w\":120}"}},{"insert":"\n"}])",
      // Unknown to this editor: attributes, an embed kind, op shapes.
      R"([{"insert":"c","attributes":{"color":"#ff0000","font":"serif","size":"huge"}},)"
      R"({"insert":{"video":"https://v"},"attributes":{"width":"3"}},)"
      R"({"insert":"\n","attributes":{"code-block":"plain","indent":2,"mystery":{"a":[1,2]}}}])",
      R"([{"retain":3},{"delete":1},{"insert":"ok","x-future":1},{"insert":"\n"}])",
      R"([{"insert":"no newline at the end"}])",
      R"([{"insert":"émoji 😀 and ümlauts\n\n\n"}])",
      // Runs that carry on over line ends, with characters that need escapes.
      R"([{"insert":"q\"u\\o\tte\nbold\non","attributes":{"bold":true}},{"insert":"\n\n"},)"
      R"({"insert":{"image":"a.png"}},{"insert":"after\n","attributes":{"bold":true}}])",
      R"([])",
  };
  for (const char* text : corpus) {
    SCOPED_TRACE(text);
    auto ops = parseOps(text);
    // ASSERT in a loop returns from the whole test, so one entry that fails to parse skips every
    // entry after it.
    ASSERT_TRUE(ops.has_value());
    const auto doc = documentFromOps(*ops);
    EXPECT_EQ(asJson(writeDocument(doc)), asJson(text));
    // Reading the written bytes must give an equal Document, so nothing writeDocument emits is
    // lost on the next read.
    EXPECT_EQ(readContent(writeDocument(doc)), doc);
    // This check compares strings, not parsed JSON, so the two writers must agree even on key
    // order and spacing.
    EXPECT_EQ(writeDocument(doc), writeOps(opsFromDocument(doc))) << "both writers give the same bytes";
    LineJoiner joiner;
    std::vector<WrittenLine> written;
    // All lines are written before any is joined. The entry whose bold run crosses two line ends
    // checks that the joiner merges the per-line pieces back into the single run writeDocument
    // produces.
    for (const Line& line : doc.lines) written.push_back(writeLine(line));
    for (size_t i = 0; i < doc.lines.size(); ++i) joiner.add(doc.lines[i], written[i]);
    EXPECT_EQ(joiner.finish(), writeDocument(doc)) << "lines written one by one join to the same bytes";
  }
}

TEST(DeltaTest, LinesCarryBlockAttributesAndSplitRuns) {
  const auto doc = readContent(R"([{"insert":"a","attributes":{"bold":true}},{"insert":"b\nc"},)"
                               R"({"insert":"\n","attributes":{"header":2}}])");
  ASSERT_EQ(doc.lines.size(), 2u);
  ASSERT_EQ(doc.lines[0].segments.size(), 2u);
  EXPECT_EQ(doc.lines[0].segments[0].text, "a");
  EXPECT_EQ(doc.lines[0].segments[1].text, "b");
  EXPECT_TRUE(doc.lines[0].blockAttributes.is_null());
  EXPECT_EQ(doc.lines[1].blockAttributes, asJson(R"({"header":2})"));
  // Every line contributes its text plus "\n": "ab\n" followed by "c\n".
  EXPECT_EQ(plainText(doc), "ab\nc\n");
}

TEST(DeltaTest, AdjacentEqualRunsMergeOnWrite) {
  const auto doc =
      readContent(R"([{"insert":"a","attributes":{"bold":true}},{"insert":"b","attributes":{"bold":true}},)"
                  R"({"insert":"c"},{"insert":"\n"}])");
  // "a" and "b" share {"bold":true} and merge into "ab". "c" and "\n" both lack attributes, so
  // they merge into "c\n".
  EXPECT_EQ(asJson(writeDocument(doc)),
            asJson(R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"c\n"}])"));
}

TEST(DeltaTest, NonDeltaTextReadsAsPlainTextAndNeverThrows) {
  struct Case {
    std::string content;
    std::string plain;
  };
  // Each content is either not JSON or not a list of ops, so it reads as one plain-text document
  // that gains a final "\n" unless it already ends in one. The 200-deep brackets and the number
  // beyond double range must fall back rather than throw. The two bad bytes each come back as the
  // same three-byte sequence.
  const Case cases[] = {
      {"just words", "just words\n"},
      {"two\nlines\n", "two\nlines\n"},
      {"{\"insert\":\"x\"}", "{\"insert\":\"x\"}\n"},    // an object, not a list
      {"[1,2]", "[1,2]\n"},                              // a list of no ops
      {"[{\"insert\":\"x\"}", "[{\"insert\":\"x\"}\n"},  // cut off
      {std::string(200, '[') + std::string(200, ']'), std::string(200, '[') + std::string(200, ']') + "\n"},
      {"bad \xff\xfe bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n"},
      {"[1e400]", "[1e400]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto doc = readContent(c.content);
    EXPECT_EQ(plainText(doc), c.plain);
    // Saving it gives a Delta that reads back as the same text.
    EXPECT_EQ(plainText(readContent(writeDocument(doc))), c.plain);
  }
  // Empty content gives no lines at all, whereas any non-empty plain text gains at least one line.
  EXPECT_TRUE(readContent("").lines.empty());
}

TEST(DeltaTest, ContentTestCountsEmbedsAndIgnoresWhiteSpace) {
  struct Case {
    std::string content;
    bool has;
  };
  // Whitespace, including the non-breaking space, does not count as text. An embed does count. A
  // document of only a retain and a line end has nothing, and non-Delta text counts as text.
  const Case cases[] = {
      {"", false},
      {"   \n\t", false},
      {R"([{"insert":"\n"}])", false},
      {R"([{"insert":" \u00a0 \n"}])", false},
      {R"([{"insert":"x\n"}])", true},
      {R"([{"insert":{"image":"data:image/png;base64,AA"}},{"insert":"\n"}])", true},
      {R"([{"retain":4},{"insert":"\n"}])", false},
      {"plain", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(contentHasText(c.content), c.has);
  }
  // An embed shows in plain text as one kObjectChar, followed here by its line's "\n".
  EXPECT_EQ(plainText(readContent(cases[5].content)), std::string(kObjectChar) + "\n");
}

TEST(DeltaTest, ImageEmbedsReadBothForms) {
  // First form: the embed value is the source itself, with no width.
  auto plain = readImageEmbed(asJson(R"({"image":"https://h/a.png"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->src, "https://h/a.png");
  EXPECT_FALSE(plain->width);

  // Second form: the value is a string holding a JSON object with src and an optional numeric w.
  auto sized = readImageEmbed(asJson(R"({"image":"{\"src\":\"data:image/png;base64,AA\",\"w\":80.5}"})"));
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->src, "data:image/png;base64,AA");
  EXPECT_EQ(sized->width, 80.5);
  EXPECT_EQ(readImageEmbed(makeImageEmbed(*sized))->width, 80.5);
  // makeImageEmbed always writes the JSON-string form and leaves out w when there is no width.
  EXPECT_EQ(makeImageEmbed({"a.png", std::nullopt}), asJson(R"({"image":"{\"src\":\"a.png\"}"})"));

  // A brace that is no JSON stays the source itself.
  EXPECT_EQ(readImageEmbed(asJson(R"({"image":"{broken"})"))->src, "{broken");
  // An embed without an image key, or with a non-string image value, is not an image.
  EXPECT_FALSE(readImageEmbed(asJson(R"({"video":"x"})")));
  EXPECT_FALSE(readImageEmbed(asJson(R"({"image":3})")));
}

TEST(DeltaTest, ImageEmbedDataOfOtherShapesKeepsTheWholeTextAsSource) {
  struct Case {
    std::string data;
    std::string src;  // "" = the whole data
    std::optional<double> width;
  };
  // If the data is not an object with a string src and, when present, a numeric w, the whole text
  // becomes the source. Tracing the cases: {"w":100} keeps width 100 with the whole text as src. A
  // non-number w drops both src and width, and an array is treated as plain text.
  const Case cases[] = {
      {R"({"src":"a.png","w":250})", "a.png", 250},
      {R"({"w":100})", "", 100},
      {R"({"src":null,"w":7.5})", "", 7.5},
      {R"({"src":5})", "", std::nullopt},
      {R"({"src":"a.png","w":"wide"})", "", std::nullopt},
      {R"(["a.png"])", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto image = readImageEmbed(nlohmann::json{{"image", c.data}});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->src, c.src.empty() ? c.data : c.src);
    EXPECT_EQ(image->width, c.width);
  }
}

}  // namespace
}  // namespace tamlo::richtext
