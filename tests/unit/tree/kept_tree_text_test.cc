#include "tree/kept_tree_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/preference_value.h"
#include "support/tree_fixture.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {
namespace {

// A file in memory holding text, as the store gives back a landed document.
std::shared_ptr<const platform::StoredFile> fileOf(const std::string& text) {
  const int fd = memfd_create("document", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return std::make_shared<const platform::StoredFile>(fd, text.size());
}

// The document of root from kept text, in steps of a few nodes; landed, its
// runs are kept as ranges of a file from then on.
std::string keptDocument(KeptTreeText& kept, const TodoNodePtr& root, bool land = false) {
  kept.start(root);
  while (!kept.step(7)) {
  }
  EXPECT_TRUE(kept.done());
  std::string text = platform::joinPieces(kept.takePieces()).value_or("<unreadable>");
  if (land) kept.landed(kept.lastDocument(), fileOf(text));
  return text;
}

TodoNode& firstList(TodoNode& under) {
  for (const auto& c : under.children) {
    if (c && c->isList && !c->children.empty()) return *c;
  }
  return under;
}

// The node furthest down the first lists.
TodoNode& deepest(TodoNode& root) {
  TodoNode* at = &root;
  while (&firstList(*at) != at) at = &firstList(*at);
  return at->children.empty() ? *at : *at->children.back();
}

struct Edit {
  const char* name;
  std::function<void(TodoNode& root)> apply;
};

// Each edit is applied on top of the ones before, as a user's edits are.
const std::vector<Edit>& edits() {
  static const std::vector<Edit> table{
      {"rename a top-level task", [](TodoNode& r) { r.children[1]->text = "Renamed \"quoted\" \u00e9"; }},
      {"complete a task in a list",
       [](TodoNode& r) {
         TodoNode& list = firstList(r);
         TodoNodePtr task = list.children.front();
         ASSERT_TRUE(toggleDoneInTree(r, task));
       }},
      {"deep child change", [](TodoNode& r) { deepest(r).dueAt = 1'800'000'000'000; }},
      {"note change",
       [](TodoNode& r) {
         deepest(r).notes.push_back({.id = "note-x", .content = "[{\"insert\":\"x\\n\"}]", .sealedAt = 9});
       }},
      {"move between top-level lists",
       [](TodoNode& r) {
         TodoNode& from = firstList(r);
         TodoNode* to = nullptr;
         for (auto& c : r.children) {
           if (c && c->isList && c.get() != &from) to = c.get();
         }
         ASSERT_NE(to, nullptr);
         TodoNodePtr moved = from.children.back();
         from.children.pop_back();
         to->children.insert(to->children.begin(), moved);
       }},
      {"reorder a large list",
       [](TodoNode& r) {
         auto& c = firstList(r).children;
         std::swap(c.front(), c[c.size() / 2]);
       }},
      {"add a top-level list",
       [](TodoNode& r) {
         auto list = TodoNode::make("new-list", "New", true);
         list->children.push_back(TodoNode::make("new-task", "Task", false));
         r.children.insert(r.children.begin() + 2, list);
       }},
      {"remove a top-level list", [](TodoNode& r) { ASSERT_TRUE(moveToTrash(r, r.children[0], 77)); }},
      {"undo the removal",
       [](TodoNode& r) {
         TrashedItem item = r.trashBin.front();
         r.trashBin.erase(r.trashBin.begin());
         r.children.insert(r.children.begin(), item.node);
       }},
      {"global order and root fields",
       [](TodoNode& r) {
         std::swap(r.globalOrder.front(), r.globalOrder.back());
         r.themeIndex = 4;
       }},
      {"a gap, a duplicate subtree and an empty trash entry",
       [](TodoNode& r) {
         r.children.push_back(nullptr);
         r.children.push_back(r.children[1]);
         r.trashBin.push_back({nullptr, "root", 0, 0});
       }},
  };
  return table;
}

// Run size, and whether each document lands in a file before the next.
class KeptTreeTextTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {
 protected:
  std::string document(KeptTreeText& kept, const TodoNodePtr& root) {
    return keptDocument(kept, root, std::get<1>(GetParam()));
  }
};

// Whatever the edit, the document from kept pieces is the whole encode's,
// byte for byte, and a one-node edit writes only a few runs again; once a
// document has landed, only the runs written since are held in memory.
TEST_P(KeptTreeTextTest, EveryEditGivesTheWholeEncodeByteForByte) {
  TodoNodePtr root = testing::makeRealisticTree(3000, 17);
  KeptTreeText kept(std::get<0>(GetParam()));
  const bool landing = std::get<1>(GetParam());
  ASSERT_EQ(document(kept, root), encodeTreeDocument(*root));
  EXPECT_EQ(kept.heldBytes() == 0, landing);
  const size_t runs = kept.figures().writtenRuns;
  ASSERT_GT(runs, 8u);
  EXPECT_EQ(kept.figures().reusedRuns, 0u);
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    edit.apply(*root);
    ASSERT_EQ(document(kept, root), encodeTreeDocument(*root));
    EXPECT_LE(kept.figures().writtenRuns, 6u);
    EXPECT_GT(kept.figures().reusedRuns, runs / 2);
    EXPECT_EQ(kept.heldBytes() == 0, landing);
  }
  // Undone back to a document seen before: nothing is written again.
  TodoNodePtr before = root->clone();
  root->children[1]->text = "briefly";
  document(kept, root);
  root->children[1]->text = before->children[1]->text;
  EXPECT_EQ(document(kept, root), encodeTreeDocument(*before));
  EXPECT_LE(kept.figures().writtenRuns, 2u);
}

INSTANTIATE_TEST_SUITE_P(RunSizes, KeptTreeTextTest,
                         ::testing::Combine(::testing::Values(KeptTreeText::kMaxRunNodes, 16, 1),
                                            ::testing::Bool()));

// Only the last document's own file takes its runs over; after forget()
// every run is written again.
TEST(KeptTreeText, OnlyItsOwnFileTakesADocumentsRunsOver) {
  TodoNodePtr root = testing::makeRealisticTree(1500, 5);
  KeptTreeText kept(32);
  const std::string first = keptDocument(kept, root);
  const uint64_t firstDocument = kept.lastDocument();
  const size_t held = kept.heldBytes();
  ASSERT_GT(held, 0u);
  kept.landed(firstDocument, fileOf(first + " "));
  EXPECT_EQ(kept.heldBytes(), held) << "a file of another size";
  root->children.front()->text = "later";
  const std::string second = keptDocument(kept, root);
  kept.landed(firstDocument, fileOf(first));
  EXPECT_GT(kept.heldBytes(), 0u) << "an older document's file";
  kept.landed(kept.lastDocument(), fileOf(second));
  EXPECT_EQ(kept.heldBytes(), 0u);
  root->children.front()->text = "again";
  EXPECT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
  EXPECT_GT(kept.figures().reusedRuns, 0u);
  kept.forget();
  EXPECT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
  EXPECT_EQ(kept.figures().reusedRuns, 0u);
}

// Matched against the file the tree was read from, the runs found there are
// kept as ranges of it, up to the first difference; whatever the file holds,
// the next document is the whole encode's.
TEST(KeptTreeText, RunsMatchedInTheFileReadFromAreNotWrittenAgain) {
  // What the first edit (of the last run) writes again after the match.
  enum class Written { theEditOnly, theEditAndTheOrder, more, everything };
  struct Case {
    const char* name;
    std::function<std::string(TodoNode& root)> fileText;  // from the tree as read
    Written written;
  };
  const std::vector<Case> cases{
      {"the tree's own document", [](TodoNode& r) { return encodeTreeDocument(r); }, Written::theEditOnly},
      {"a document that differs half-way",
       [](TodoNode& r) {
         TodoNodePtr other = r.clone();
         other->children[other->children.size() / 2]->text = "changed elsewhere";
         return encodeTreeDocument(*other);
       },
       Written::more},
      {"an order that differs past its first 64 KiB",
       [](TodoNode& r) {
         TodoNodePtr other = r.clone();
         std::swap(other->globalOrder.back(), other->globalOrder[other->globalOrder.size() - 2]);
         return encodeTreeDocument(*other);
       },
       Written::theEditAndTheOrder},
      {"text of another shape", [](TodoNode& r) { return " " + encodeTreeDocument(r); }, Written::everything},
      {"a file shorter than the text", [](TodoNode& r) { return encodeTreeDocument(r).substr(0, 60000); },
       Written::more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Its global order is longer than the chunks it is matched in.
    TodoNodePtr root = testing::makeRealisticTree(5000, 23);
    ASSERT_GT(root->globalOrder.size() * 40, 65536u);
    KeptTreeText kept(32);
    kept.startMatching(root, fileOf(c.fileText(*root)));
    while (!kept.step(50)) {
    }
    EXPECT_EQ(kept.heldBytes(), 0u);
    root->children.back()->text = "the first edit";
    ASSERT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
    const KeptTreeText::Figures& f = kept.figures();
    switch (c.written) {
      case Written::theEditOnly:
        EXPECT_EQ(f.writtenRuns, 1u);
        break;
      case Written::theEditAndTheOrder:
        EXPECT_EQ(f.writtenRuns, 2u);
        break;
      case Written::more:
        EXPECT_GT(f.writtenRuns, 2u);
        EXPECT_GT(f.reusedRuns, 0u);
        break;
      case Written::everything:
        EXPECT_EQ(f.reusedRuns, 0u);
        break;
    }
  }
}

// An edit between two steps starts the document again; runs written before
// it are still good for the next one.
TEST(KeptTreeText, ARestartedDocumentIsStillTheTreeAtItsStart) {
  TodoNodePtr root = testing::makeRealisticTree(2000, 3);
  KeptTreeText kept(32);
  keptDocument(kept, root);
  root->children.front()->text = "first";
  kept.start(root);
  kept.step(100);
  root->children.back()->text = "second";
  root->children.erase(root->children.begin() + 1);
  EXPECT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
}

// A tree nested past the document's bound is written whole and cut as the
// whole encode cuts it; one just inside the bound is split as usual.
TEST(KeptTreeText, TreesAtTheDepthBoundAreCutAsTheWholeEncodeCutsThem) {
  for (int levels : {kMaxTreeDepth - 2, kMaxTreeDepth + 3}) {
    SCOPED_TRACE(levels);
    TodoNodePtr root = testing::makeChain(levels);
    KeptTreeText kept(4);
    EXPECT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
    root->children.front()->text = "changed";
    EXPECT_EQ(keptDocument(kept, root), encodeTreeDocument(*root));
  }
}

}  // namespace
}  // namespace tamlo
