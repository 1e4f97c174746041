/*
 * Compares writeJsonText with nlohmann's dump on ASCII, Unicode, nesting, extreme integers and
 * escapes, and checks that invalid UTF-8 is written as U+FFFD rather than throwing. readJsonText's
 * second argument limits nesting depth. Input that is too deep or not valid JSON throws
 * MapReadError, and deep input within the limit reads and writes back unchanged.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include "platform/map_read.h"

namespace tamlo::models {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonText, WritesWhatNlohmannWrites) {
  std::string everyAscii;
  // Every ASCII byte except NUL, so each control character must be escaped exactly as nlohmann
  // escapes it.
  for (int c = 1; c < 128; ++c) everyAscii.push_back(static_cast<char>(c));
  ordered_json doc = ordered_json::object();
  doc["ascii"] = everyAscii;
  doc["unicode"] = "Übersicht – ελέγχος 🗂 \u2028";
  doc["nested"] = {{{"a", {1, -2, 3.25, true, nullptr}}}, ordered_json::array(), ordered_json::object()};
  doc["big"] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()};
  // Specials right at and around eight-byte boundaries.
  for (size_t at = 0; at < 18; ++at) {
    for (char special : {'"', '\\', '\n', '\x01', '\x7f'}) {
      std::string s(17, 'x');
      s.insert(at, 1, special);
      doc["b" + std::to_string(at) + "_" + std::to_string(special)] = s;
    }
  }
  EXPECT_EQ(writeJsonText(doc), doc.dump());
  // Repeats the check with plain json, whose keys come out sorted rather than in insertion order.
  EXPECT_EQ(writeJsonText(json::parse(doc.dump())), json::parse(doc.dump()).dump());
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each invalid byte is replaced by U+FFFD (EF BF BD). The overlong pair gives two replacements
  // and the encoded surrogate gives three. A valid "ä" passes through unchanged.
  const Case cases[] = {
      {"ok\xff", "\"ok\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xC3\xA4", "\"\xC3\xA4\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJsonText(ordered_json(c.in)), c.out);
    EXPECT_NO_THROW(json::parse(writeJsonText(ordered_json(c.in))));
  }
}

TEST(JsonText, ReadingBoundsNestingAndReportsBadText) {
  // At depth limit 2, two nested arrays are accepted and three are rejected.
  EXPECT_EQ(readJsonText("[[1]]", 2), json::parse("[[1]]"));
  EXPECT_THROW(readJsonText("[[[1]]]", 2), MapReadError);
  // Two million opening brackets are refused by the depth limit of 100.
  EXPECT_THROW(readJsonText(std::string(2'000'000, '['), 100), MapReadError);
  // Empty text, an unclosed object, a trailing comma, a number beyond double range, a cut literal
  // and invalid UTF-8 inside a string each throw MapReadError.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1e400}", "nul", "\"\xff\""}) {
    EXPECT_THROW(readJsonText(bad, 10), MapReadError) << bad;
  }
  // Deep but allowed: built without recursion, and written back the same way.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(writeJsonText(readJsonText(deep, 100'000)), deep);
}

}  // namespace
}  // namespace tamlo::models
