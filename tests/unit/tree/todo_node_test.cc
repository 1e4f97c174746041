#include "tree/todo_node.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/json_text.h"
#include "platform/log.h"
#include "support/tree_fixture.h"

namespace tamlo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps keys in insertion order, so the list returned here is the exact order in
// which toMap wrote them.
std::vector<std::string> keysOf(const ordered_json& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  return keys;
}

// Only id and text are required: flags read false, numbers read 0, billable stays absent and every
// collection stays empty.
TEST(TodoNodeStoredForm, MinimalMapReadsAllDefaults) {
  auto n = TodoNode::fromMap(json{{"id", "a"}, {"text", "Buy milk"}});
  EXPECT_EQ(n->id, "a");
  EXPECT_EQ(n->text, "Buy milk");
  EXPECT_FALSE(n->isList);
  EXPECT_FALSE(n->isDone);
  EXPECT_FALSE(n->isFavorite);
  EXPECT_EQ(n->themeIndex, 0);
  EXPECT_EQ(n->updatedAt, 0);
  EXPECT_FALSE(n->billable.has_value());
  EXPECT_TRUE(n->children.empty());
  EXPECT_TRUE(n->notes.empty());
  EXPECT_TRUE(n->globalOrder.empty());
  EXPECT_TRUE(n->trashBin.empty());
}

// A plain task writes nine keys. The children, globalOrder and trashBin collections are written
// even when empty, while empty notes are left out.
TEST(TodoNodeStoredForm, DefaultTaskWritesOnlyTheAlwaysKeys) {
  TodoNode n("a", "t", false);
  EXPECT_EQ(keysOf(n.toMap()),
            (std::vector<std::string>{"id", "text", "isList", "isDone", "isFavorite", "themeIndex",
                                      "children", "globalOrder", "trashBin"}));
}

// Every field is set, so every key the writer knows appears, in its fixed order, with notes last
// after the collections.
TEST(TodoNodeStoredForm, FullNodeWritesEveryKeyInOrder) {
  TodoNode n("a", "t", true,
             {.isDone = true,
              .isFavorite = true,
              .themeIndex = 4,
              .updatedAt = 7,
              .customColorTop = 0xFF112233u,
              .customColorBottom = 0xFFFFFFFFu,
              .details = "",
              .detailsIsPrivate = true,
              .dueAt = 9,
              .ownerUserId = "u",
              .ownerTeamId = "team",
              .ownerIsExplicit = true,
              .createdBy = "c",
              .assigneeId = "as",
              .billable = false,
              .recurrence = "FREQ=DAILY",
              .globalOrder = {"x"},
              .notes = {{.id = "n1",
                         .content = "c",
                         .sealedAt = 3,
                         .authorName = "a@b",
                         .authorId = "u",
                         .isPrivate = true}}});
  n.children.push_back(TodoNode::make("k", "kid", false));
  ordered_json m = n.toMap();
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"id",
                                                 "text",
                                                 "isList",
                                                 "isDone",
                                                 "isFavorite",
                                                 "themeIndex",
                                                 "customColorTop",
                                                 "customColorBottom",
                                                 "details",
                                                 "detailsIsPrivate",
                                                 "dueAt",
                                                 "updatedAt",
                                                 "ownerUserId",
                                                 "ownerTeamId",
                                                 "ownerIsExplicit",
                                                 "createdBy",
                                                 "assigneeId",
                                                 "billable",
                                                 "recurrence",
                                                 "children",
                                                 "globalOrder",
                                                 "trashBin",
                                                 "notes"}));
  // A colour with all 32 bits set is written as the unsigned value 4294967295, not as -1.
  EXPECT_EQ(m["customColorBottom"].get<uint64_t>(), 0xFFFFFFFFu);
  // details holds a value, even an empty one, so the key is written.
  EXPECT_EQ(m["details"], "");
  EXPECT_EQ(keysOf(m["notes"][0]),
            (std::vector<std::string>{"id", "content", "sealedAt", "authorName", "authorId", "isPrivate"}));
  // Reading the written map back gives an equal node, its child included, so nothing is lost in
  // the round trip.
  EXPECT_EQ(*TodoNode::fromMap(m), n);
}

TEST(TodoNodeStoredForm, OptionalFlagsAndStampAreWrittenOnlyWhenTheyCarrySomething) {
  struct Case {
    const char* name;
    TodoNodeFields fields;
    const char* key;
    bool written;
  };
  // billable and details are optionals, so any held value is written, even false or empty.
  // detailsIsPrivate and ownerIsExplicit are written only when true, and updatedAt only when
  // nonzero. Each case must still read back equal.
  const Case cases[] = {
      {"billable false is written", {.billable = false}, "billable", true},
      {"billable none is left out", {}, "billable", false},
      {"detailsIsPrivate false is left out", {.detailsIsPrivate = false}, "detailsIsPrivate", false},
      {"ownerIsExplicit false is left out", {.ownerIsExplicit = false}, "ownerIsExplicit", false},
      {"updatedAt 0 is left out", {.updatedAt = 0}, "updatedAt", false},
      {"empty details are written", {.details = ""}, "details", true},
      {"notes left out when empty", {}, "notes", false},
  };
  for (const auto& c : cases) {
    TodoNode n("a", "t", false, c.fields);
    ordered_json m = n.toMap();
    EXPECT_EQ(m.contains(c.key), c.written) << c.name;
    EXPECT_EQ(*TodoNode::fromMap(m), n) << c.name;
  }
}

// billable has three states on read: false, absent and null. A JSON null reads the same as a
// missing key.
TEST(TodoNodeStoredForm, BillableFalseDiffersFromAbsent) {
  auto f = TodoNode::fromMap(json{{"id", "a"}, {"text", "t"}, {"billable", false}});
  auto absent = TodoNode::fromMap(json{{"id", "a"}, {"text", "t"}});
  auto null = TodoNode::fromMap(json{{"id", "a"}, {"text", "t"}, {"billable", nullptr}});
  EXPECT_EQ(f->billable, std::optional<bool>(false));
  EXPECT_EQ(absent->billable, std::nullopt);
  EXPECT_EQ(null->billable, std::nullopt);
}

// Missing note keys read as defaults. content becomes "" whether it is absent or null, and a note
// without sealedAt counts as a draft. A trash entry without position or deletedAt reads them as 0,
// while node and parentId are required.
TEST(TodoNodeStoredForm, NotesAndTrashEntriesReadTheirDefaults) {
  auto n = TodoNode::fromMap(json::parse(R"({"id":"r","text":"t",
      "notes":[{"id":"n1"},{"id":"n2","content":null,"sealedAt":5}],
      "trashBin":[{"node":{"id":"x","text":"gone"},"parentId":"root"}]})"));
  ASSERT_EQ(n->notes.size(), 2u);
  EXPECT_EQ(n->notes[0].content, "");
  EXPECT_TRUE(n->notes[0].isDraft());
  EXPECT_FALSE(n->notes[0].isPrivate);
  EXPECT_EQ(n->notes[1].content, "");
  EXPECT_EQ(n->notes[1].sealedAt, 5);
  ASSERT_EQ(n->trashBin.size(), 1u);
  EXPECT_EQ(n->trashBin[0].position, 0);
  EXPECT_EQ(n->trashBin[0].deletedAt, 0);
  EXPECT_EQ(n->trashBin[0].node->text, "gone");
}

// A wrong type, a missing id or text, an integer that does not fit (dueAt 18446744073709551615
// exceeds int64) or a bad entry at any depth makes the whole read throw. Parsed json given to
// fromMap and raw text given to decodeTreeDocument must both refuse every case.
TEST(TodoNodeStoredForm, BadMapsFailAsAWhole) {
  const char* cases[] = {
      R"({"text":"no id"})",
      R"({"id":"a"})",
      R"({"id":1,"text":"t"})",
      R"({"id":"a","text":"t","isDone":"yes"})",
      R"({"id":"a","text":"t","themeIndex":1.5})",
      R"({"id":"a","text":"t","updatedAt":"5"})",
      R"({"id":"a","text":"t","dueAt":18446744073709551615})",
      R"({"id":"a","text":"t","billable":0})",
      R"({"id":"a","text":"t","children":{}})",
      R"({"id":"a","text":"t","children":[{"id":"b","text":"ok"},"not a map"]})",
      R"({"id":"a","text":"t","children":[{"id":"b","text":"ok","children":[{"id":"c"}]}]})",
      R"({"id":"a","text":"t","globalOrder":["x",2]})",
      R"({"id":"a","text":"t","notes":[{"content":"no id"}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":{"id":"x","text":"t"}}]})",
      R"({"id":"a","text":"t","trashBin":[{"node":"x","parentId":"root"}]})",
      R"({"id":"a","text":"t","trashBin":[{"parentId":"root"}]})",
      R"(["not a map"])",
  };
  for (const char* text : cases) {
    EXPECT_THROW(TodoNode::fromMap(json::parse(text)), MapReadError) << text;
    EXPECT_THROW(decodeTreeDocument(text), MapReadError) << text;
  }
}

// Keys the reader does not know are skipped. A signed -1 for a colour is kept as its 32-bit
// pattern 0xFFFFFFFF.
TEST(TodoNodeStoredForm, OtherKeysAreIgnoredAndSignedColoursKeepTheirBits) {
  auto n = TodoNode::fromMap(json{{"id", "a"}, {"text", "t"}, {"future", {1, 2}}, {"customColorTop", -1}});
  EXPECT_EQ(n->customColorTop, 0xFFFFFFFFu);
}

// The encoder's own text must match nlohmann's dump of toMap byte for byte. Re-encoding the
// decoded tree gives the same text again.
TEST(TodoNodeStoredForm, RoundTripKeepsIdsAndOrder) {
  auto root = testing::makeRealisticTree(500, 7);
  std::string text = encodeTreeDocument(*root);
  auto back = decodeTreeDocument(text);
  EXPECT_EQ(*back, *root);
  EXPECT_EQ(encodeTreeDocument(*back), text);
  // Our writer gives exactly nlohmann's text.
  EXPECT_EQ(text, root->toMap().dump());
  // Encoding into an existing string replaces its old content instead of appending to it.
  std::string kept = "old content that must go";
  encodeTreeDocument(*root, kept);
  EXPECT_EQ(kept, text);
  // A change anywhere deep makes the trees differ.
  back->children.back()->text += "!";
  EXPECT_FALSE(*back == *root);
}

// The same round trip at 100,000 nodes, a size near that of real documents.
TEST(TodoNodeStoredForm, HundredThousandNodesRoundTrip) {
  auto root = testing::makeRealisticTree(100'000, 3);
  auto back = decodeTreeDocument(encodeTreeDocument(*root));
  EXPECT_EQ(*back, *root);
}

// A chain exactly kMaxTreeDepth deep reads and writes normally. One level more is logged when
// encoding, and the level past the limit is dropped, so the output equals the text of the chain at
// the limit. writeJsonText on toMap cuts it the same way.
TEST(TodoNodeDepth, DocumentDeeperThanTheLimitIsRefusedClearly) {
  auto ok = testing::makeChain(kMaxTreeDepth);
  std::string text = encodeTreeDocument(*ok);
  EXPECT_EQ(*decodeTreeDocument(text), *ok);

  auto deep = testing::makeChain(kMaxTreeDepth + 1);
  log::Capture capture;
  std::string cut = encodeTreeDocument(*deep);
  EXPECT_TRUE(capture.contains("deeper than 10000 levels")) << capture.text();
  EXPECT_EQ(cut, text);  // the level past the limit is left out, the rest kept
  EXPECT_EQ(models::writeJsonText(deep->toMap()), text);

  // A hand-made document past the limit, and plain JSON nesting a million deep.
  std::string tooDeep = text;
  std::string inner = R"({"id":"x","text":"x"})";
  // In a chain, the first 13-character "children":[] in the text belongs to the leaf. Giving that
  // leaf one child builds a document one level past the limit by hand.
  tooDeep.replace(tooDeep.find(R"("children":[])"), 13, R"("children":[)" + inner + "]");
  try {
    decodeTreeDocument(tooDeep);
    FAIL() << "accepted a document past the limit";
  } catch (const MapReadError& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than"), std::string::npos) << e.what();
  }
  // A million nested brackets must end in MapReadError, not in stack exhaustion, even though they
  // are plain JSON arrays rather than nodes.
  EXPECT_THROW(decodeTreeDocument(std::string(1'000'000, '[') + std::string(1'000'000, ']')), MapReadError);
  EXPECT_THROW(TodoNode::fromMap(json::parse(tooDeep)), MapReadError);
}

// clone, stampUpdatedAt and applyOwner must all reach the leaf of a chain at the depth limit.
// Dropping a 300,000-deep chain must finish without overflowing the stack.
TEST(TodoNodeDepth, DeepTreesAreWalkedAndFreedWithoutRecursion) {
  auto chain = testing::makeChain(kMaxTreeDepth);
  chain->stampUpdatedAt(5);
  chain->applyOwner("team");
  auto copy = chain->clone();
  EXPECT_EQ(*copy, *chain);
  const TodoNode* last = copy.get();
  while (!last->children.empty()) last = last->children[0].get();
  EXPECT_EQ(last->updatedAt, 5);
  EXPECT_EQ(last->ownerTeamId, "team");
  // Freeing a chain far past any stack's reach.
  auto huge = testing::makeChain(300'000);
  huge.reset();
}

// The pushed child is an ancestor of the leaf, so the shared pointers form a loop. Encoding must
// still return text and stamping must still return. The loop is then cut so the nodes are freed.
TEST(TodoNodeDepth, ACycleDoesNotHangOrCrash) {
  auto root = testing::makeChain(3);
  TodoNode* leaf = root->children[0]->children[0].get();
  leaf->children.push_back(root->children[0]);  // a bug elsewhere made a cycle
  log::Capture capture;
  EXPECT_FALSE(encodeTreeDocument(*root).empty());
  root->stampUpdatedAt(1);
  leaf->children.clear();  // break it so the nodes can be freed
}

// The checks are: 36 characters, hyphens at positions 8, 13, 18 and 23, lowercase hex elsewhere,
// the version digit 4 at 14, and the variant at 19 being one of 8, 9, a or b. All 2000 ids must be
// distinct.
TEST(TodoNodeId, NewIdIsALowerCaseVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = TodoNode::newId();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// Stamping a list sets it and its children, but not the root above it.
TEST(TodoNodeStamp, StampsTheWholeSubtreeOnly) {
  auto root = testing::makeRealisticTree(50, 2);
  TodoNode* list = nullptr;
  for (auto& c : root->children) {
    if (c->isList && !c->children.empty()) list = c.get();
  }
  ASSERT_NE(list, nullptr);
  list->stampUpdatedAt(42);
  EXPECT_EQ(list->updatedAt, 42);
  for (auto& c : list->children) EXPECT_EQ(c->updatedAt, 42);
  EXPECT_NE(root->updatedAt, 42);
}

// Any details value that is not empty counts as content, even "[]", because details are not
// parsed. Notes count only if one has a character that is not blank, and no-break and ideographic
// spaces count as blank.
TEST(TodoNodeNotes, HasNoteContent) {
  struct Case {
    const char* name;
    std::optional<std::string> details;
    std::vector<std::string> contents;
    bool expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, {}, false},
      {"only blank notes", std::nullopt, {"", "  \n\t", "\u00a0\u3000"}, false},
      {"empty details", "", {" "}, false},
      {"details with text", "x", {}, true},
      {"details are not inspected", "[]", {}, true},
      {"one note with text", std::nullopt, {" ", " a "}, true},
  };
  for (const auto& c : cases) {
    TodoNode n("a", "t", false, {.details = c.details});
    for (const auto& content : c.contents) n.notes.push_back({.id = "n", .content = content});
    EXPECT_EQ(n.hasNoteContent(), c.expected) << c.name;
  }
}

// The four keys are written in a fixed order, and an entry without parentId fails to read.
TEST(TrashedItemStoredForm, WritesAllFourKeysInOrderAndReadsBack) {
  TrashedItem item{TodoNode::make("x", "gone", false), "root", 0, 0};
  ordered_json m = item.toMap();
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"node", "parentId", "position", "deletedAt"}));
  EXPECT_EQ(TrashedItem::fromMap(m), item);
  EXPECT_THROW(TrashedItem::fromMap(json{{"node", json{{"id", "x"}, {"text", "t"}}}}), MapReadError);
}

}  // namespace
}  // namespace tamlo
