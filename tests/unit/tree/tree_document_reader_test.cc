#include "tree/tree_document_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "support/tree_fixture.h"

namespace tamlo {
namespace {

// One node with every key the stored form knows, a note with every key, a
// trash entry, and keys from a newer version holding nested values.
const std::string kFullDocument =
    R"({"id":"root","text":"tamlo","isList":true,"isDone":false,)"
    R"("isFavorite":true,"themeIndex":3,"customColorTop":4294901760,)"
    R"("customColorBottom":-1,"details":"d\u00e9tails \"q\"","detailsIsPrivate":true,)"
    R"("dueAt":1760000000000,"updatedAt":1750000000000,"ownerUserId":"u1",)"
    R"("ownerTeamId":"t1","ownerIsExplicit":true,"createdBy":"u2","assigneeId":"u3",)"
    R"("billable":false,"recurrence":"FREQ=DAILY","future":{"children":[{"id":1}]},)"
    R"("children":[{"id":"a","text":"A \ud83d\ude00","later":[[{"x":null}],1.5]},)"
    R"({"text":"B","id":"b","children":[{"id":"c","text":"C","dueAt":null}]}],)"
    R"("globalOrder":["a","b","c"],)"
    R"("trashBin":[{"node":{"id":"t","text":"T","notes":[]},"parentId":"root",)"
    R"("position":2,"deletedAt":1740000000000,"why":"x"}],)"
    R"("notes":[{"id":"n1","content":"[{\"insert\":\"hi\\n\"}]","sealedAt":5,)"
    R"("authorName":"Ann","authorId":"u1","isPrivate":true},{"id":"n2","content":null}]})";

struct Outcome {
  TodoNodePtr tree;
  std::string error;
};

template <class Read>
Outcome outcomeOf(Read read, std::string_view text) {
  try {
    return {read(text), {}};
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
}

// The text handed to the streaming reader in pieces of at most `piece` bytes.
TodoNodePtr readInPieces(std::string_view text, size_t piece) {
  size_t pos = 0;
  return readTreeDocumentStreaming([&](char* out, size_t n) {
    const size_t count = std::min({n, piece, text.size() - pos});
    std::memcpy(out, text.data() + pos, count);
    pos += count;
    return count;
  });
}

// The streaming reader never accepts what the map reader refuses and gives
// the same tree where both read; decodeTreeDocument gives exactly the map
// reader's tree or error. Returns whether the streaming reader took it.
bool expectSameAsMapReader(std::string_view text) {
  Outcome ref = outcomeOf(readTreeDocumentAsMap, text);
  TodoNodePtr streamed = readTreeDocumentStreaming(text);
  if (streamed) {
    EXPECT_TRUE(ref.tree) << "streaming took what the map reader refuses (" << ref.error << "): " << text;
    if (ref.tree) {
      EXPECT_EQ(*streamed, *ref.tree) << text;
    }
  }
  // Pieces of any size read as the whole text does (pieces end mid-token).
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    TodoNodePtr pieces = readInPieces(text, piece);
    EXPECT_EQ(pieces == nullptr, streamed == nullptr) << "pieces of " << piece << ": " << text;
    if (pieces && streamed) {
      EXPECT_EQ(*pieces, *streamed) << "pieces of " << piece;
    }
  }
  Outcome got = outcomeOf(decodeTreeDocument, text);
  EXPECT_EQ(got.error, ref.error) << text;
  EXPECT_EQ(got.tree == nullptr, ref.tree == nullptr) << text;
  if (got.tree && ref.tree) {
    EXPECT_EQ(*got.tree, *ref.tree) << text;
  }
  return streamed != nullptr;
}

TEST(TreeDocumentReader, WellFormedDocumentsAreStreamedToTheSameTree) {
  std::vector<std::string> docs = {
      kFullDocument, encodeTreeDocument(*makeEmptyRoot()),
      encodeTreeDocument(*testing::makeChain(kMaxTreeDepth)),
      R"({"id":"r","text":"","children":null,"notes":null,"trashBin":null,"globalOrder":null})",
      " \n{\"text\":\"t\",\"id\":\"r\"}\t"};
  for (uint32_t seed = 1; seed <= 4; ++seed)
    docs.push_back(encodeTreeDocument(*testing::makeRealisticTree(400, seed)));
  for (const auto& doc : docs) EXPECT_TRUE(expectSameAsMapReader(doc)) << doc.substr(0, 200);
}

TEST(TreeDocumentReader, EveryFaultGivesTheMapReadersError) {
  std::string tooDeep = encodeTreeDocument(*testing::makeChain(kMaxTreeDepth));
  tooDeep.replace(tooDeep.find(R"("children":[])"), 13, R"("children":[{"id":"x","text":"x"}])");
  const std::string cases[] = {
      "",
      "null",
      R"(["not a map"])",
      R"({"id":"a","text":"t"} trailing)",
      R"({"id":"a","text":"t",})",
      R"({"id":"a","text":"t"/* no */})",
      "{\"id\":\"a\",\"text\":\"\xff\"}",
      R"({"id":"a","text":"\ud800"})",
      R"({"text":"no id"})",
      R"({"id":null,"text":"t"})",
      R"({"id":"a","text":null})",
      R"({"id":1,"text":"t"})",
      R"({"id":"a","text":"t","isDone":"yes"})",
      R"({"id":"a","text":"t","isList":null,"isDone":0})",
      R"({"id":"a","text":"t","themeIndex":1.5})",
      R"({"id":"a","text":"t","themeIndex":1e2})",
      R"({"id":"a","text":"t","updatedAt":"5"})",
      R"({"id":"a","text":"t","dueAt":9223372036854775808})",
      R"({"id":"a","text":"t","dueAt":-9223372036854775809})",
      R"({"id":"a","text":"t","billable":0})",
      R"({"id":"a","text":"t","details":{}})",
      R"({"id":"a","text":"t","recurrence":[]})",
      R"({"id":"a","text":"t","children":{}})",
      R"({"id":"a","text":"t","children":"x"})",
      R"({"id":"a","text":"t","children":[[]]})",
      R"({"id":"a","text":"t","children":[null]})",
      R"({"id":"a","text":"t","children":[{"id":"b","text":"ok"},"not a map"]})",
      R"({"id":"a","text":"t","children":[{"id":"b","text":"ok","children":[{"id":"c"}]}]})",
      R"({"id":"a","text":"t","globalOrder":["x",2]})",
      R"({"id":"a","text":"t","globalOrder":["x",null]})",
      R"({"id":"a","text":"t","globalOrder":{}})",
      R"({"id":"a","text":"t","notes":[{"content":"no id"}]})",
      R"({"id":"a","text":"t","notes":[{"id":"n","content":5}]})",
      R"({"id":"a","text":"t","notes":["n"]})",
      R"({"id":"a","text":"t","trashBin":[{"node":{"id":"x","text":"t"}}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":"x","parentId":"root"}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":null,"parentId":"root"}]})",
      R"({"id":"a","text":"t","trashBin":[{"parentId":"root"}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":{"id":"x"},"parentId":"root"}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":{"id":"x","text":"t"},"parentId":"r","position":1.0}]})",
      tooDeep,
      std::string(100'000, '[') + std::string(100'000, ']'),
      R"({"id":"a","text":"t","x":)" + std::string(40'000, '[') + std::string(40'000, ']') + "}",
  };
  for (const auto& text : cases) expectSameAsMapReader(text);
}

// Strings and numbers at the edges of what JSON allows: the streaming
// reader takes the valid ones itself and agrees with the map reader on all.
TEST(TreeDocumentReader, StringsAndNumbersAtTheEdgesGiveTheMapReadersOutcome) {
  struct Case {
    std::string value;  // as written after "text": (or after "x": for numbers)
    bool streamed;
  };
  const Case strings[] = {
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \x7f\"", true},
      {R"("\u0000\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", true},
      {"\"\xc0\x80\"", false},          // overlong
      {"\"\xc1\xbf\"", false},          // overlong
      {"\"\xe0\x80\x80\"", false},      // overlong
      {"\"\xed\xa0\x80\"", false},      // a surrogate in UTF-8
      {"\"\xf4\x90\x80\x80\"", false},  // past U+10FFFF
      {"\"\xf5\x80\x80\x80\"", false},
      {"\"\x80\"", false},  // a lone continuation byte
      {"\"\xc3\"", false},  // cut short by the quote
      {"\"a\x01"
       "b\"",
       false},  // a raw control byte
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {R"("\ud800x")", false},
      {R"("\x")", false},
      {R"("\u12G4")", false},
  };
  for (const auto& c : strings) {
    std::string doc = R"({"id":"a","text":)" + c.value + "}";
    EXPECT_EQ(expectSameAsMapReader(doc), c.streamed) << doc;
  }
  const Case numbers[] = {
      {"-0", true},     {"18446744073709551616", true},
      {"1.5e-3", true}, {"1E+2", true},
      {"1e400", false}, {"-1e400", false},
      {"01", false},    {"1.", false},
      {".5", false},    {"-", false},
      {"1e", false},    {"1e+", false},
      {"+1", false},    {"0x1", false},
  };
  for (const auto& c : numbers) {
    std::string doc = R"({"id":"a","text":"t","x":)" + c.value + "}";
    EXPECT_EQ(expectSameAsMapReader(doc), c.streamed) << doc;
  }
  // Integers at the edges of 64 bits, read as they are scanned: in a key
  // that takes them and in one that is skipped.
  const Case integers[] = {
      {"9223372036854775807", true},   {"-9223372036854775808", true},
      {"9223372036854775808", false},  {"-9223372036854775809", false},
      {"18446744073709551615", false}, {"18446744073709551616", false},
      {"99999999999999999999", false}, {"-0", true},
  };
  for (const auto& c : integers) {
    std::string doc = R"({"id":"a","text":"t","dueAt":)" + c.value + "}";
    EXPECT_EQ(expectSameAsMapReader(doc), c.streamed) << doc;
    expectSameAsMapReader(R"({"id":"a","text":"t","x":)" + c.value + "}");
  }
  EXPECT_EQ(decodeTreeDocument(R"({"id":"a","text":"t","dueAt":-9223372036854775808})")->dueAt,
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(decodeTreeDocument(R"({"id":"a","text":"t","themeIndex":-0})")->themeIndex, 0);
  // A byte-order mark is left to the map reader.
  expectSameAsMapReader("\xef\xbb\xbf{\"id\":\"a\",\"text\":\"t\"}");
}

// Long plain runs are scanned many bytes at a time: a byte that ends the run
// (an escape, a multi-byte character, a quote, a control byte) at every
// place of a block reads as the map reader has it.
TEST(TreeDocumentReader, RunsEndedAtEveryPlaceOfABlockGiveTheMapReadersOutcome) {
  const std::pair<std::string, bool> stops[] = {{R"(\n)", true}, {R"(\u00e9)", true}, {"\xc3\xa9", true},
                                                {"\x7f", true},  {"\x1f", false},     {"\xff", false}};
  for (const auto& [stop, streamed] : stops) {
    for (size_t at = 0; at <= 34; ++at) {
      const std::string text = std::string(at, 'a') + stop + std::string(40 - at % 7, 'b');
      const std::string doc = R"({"id":"a","text":")" + text + R"(","details":")" + text + R"("})";
      EXPECT_EQ(expectSameAsMapReader(doc), streamed) << doc;
    }
  }
}

// A key written twice: the map reader keeps the last value, and so does the
// decoded tree.
// A user's id on every node of a tree is held once; a different one is its own.
TEST(TreeDocumentReader, RepeatedOwnersAreReadIntoOneText) {
  auto root = readTreeDocumentStreaming(
      R"({"id":"r","text":"","ownerUserId":"u1","children":[)"
      R"({"id":"a","text":"","ownerUserId":"u1","createdBy":"u1","assigneeId":"u2"},)"
      R"({"id":"b","text":"","ownerUserId":"u2","createdBy":"u1","ownerTeamId":"t"},)"
      R"({"id":"c","text":"","ownerUserId":"u2","createdBy":"u1","ownerTeamId":"t","assigneeId":"u2"}]})");
  ASSERT_TRUE(root);
  const TodoNode &a = *root->children[0], &b = *root->children[1], &c = *root->children[2];
  EXPECT_EQ(&*root->ownerUserId, &*a.ownerUserId);
  EXPECT_EQ(*b.ownerUserId, "u2");
  EXPECT_EQ(&*b.ownerUserId, &*c.ownerUserId);
  EXPECT_EQ(&*a.createdBy, &*c.createdBy);
  EXPECT_EQ(&*b.ownerTeamId, &*c.ownerTeamId);
  EXPECT_EQ(&*a.assigneeId, &*c.assigneeId);
  EXPECT_FALSE(b.assigneeId.has_value());
  EXPECT_EQ(*root->ownerUserId, "u1");
}

TEST(TreeDocumentReader, RepeatedKeysKeepTheLastValue) {
  auto n = decodeTreeDocument(R"({"id":"a","text":"first","text":"last","isDone":true,"isDone":false})");
  EXPECT_EQ(n->text, "last");
  EXPECT_FALSE(n->isDone);
  expectSameAsMapReader(R"({"id":"a","text":"t","children":[{"id":"b","text":"x"}],"children":[]})");
  expectSameAsMapReader(R"({"id":"a","text":"t","notes":[{"id":"n","id":"m"}]})");
}

// Damaged copies of real documents: dropped, changed, added bytes and cut
// ends, as a torn or hand-edited file would have.
TEST(TreeDocumentReader, DamagedDocumentsGiveTheMapReadersOutcome) {
  const std::string seeds[] = {kFullDocument,
                               R"({"id":"r","text":"Tâche 😀","children":[{"id":"a","text":"naïve"}]})",
                               encodeTreeDocument(*testing::makeRealisticTree(30, 9))};
  // Bytes of multi-byte characters too, so cut and stray sequences occur.
  const std::string alphabet = "{}[]\",:0123456789-.eE \\untrfalsid\xc3\xa9\xf0\x9f";
  std::mt19937 rng(20261215);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        size_t at = rng() % text.size();
        char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 4) {
          case 0:
            text.erase(at, 1);
            break;
          case 1:
            text[at] = c;
            break;
          case 2:
            text.insert(at, 1, c);
            break;
          default:
            text.resize(at);
        }
      }
      expectSameAsMapReader(text);
    }
  }
}

}  // namespace
}  // namespace tamlo
