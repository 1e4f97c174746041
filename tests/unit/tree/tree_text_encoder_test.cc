#include "tree/tree_text_encoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/tree_fixture.h"

namespace tamlo {
namespace {

// Steps with the budget until done; returns how many steps it took.
size_t encodeInSlices(TreeTextEncoder& encoder, const TodoNodePtr& root, std::string& out, size_t budget) {
  encoder.start(root, out);
  size_t steps = 1;
  while (!encoder.step(budget)) ++steps;
  EXPECT_TRUE(encoder.done());
  return steps;
}

TodoNodePtr treeWithTrashNotesAndGaps() {
  TodoNodePtr root = testing::makeRealisticTree(300, 5);
  root->children.push_back(nullptr);  // skipped, as by the whole encode
  TodoNodePtr gone = TodoNode::make("gone", "Gone", true);
  gone->children.push_back(TodoNode::make("gone-child", "Child", false));
  root->trashBin.insert(root->trashBin.begin(), TrashedItem{gone, "root", 2, 1234});
  root->trashBin.push_back(TrashedItem{nullptr, "root", 0, 0});
  root->notes.push_back(NoteEntry{.id = "n", .content = "{\"ops\":[]}", .sealedAt = 5});
  return root;
}

TodoNodePtr chain(int depth) {
  TodoNodePtr top = TodoNode::make("d0", "deep", true);
  TodoNode* at = top.get();
  for (int i = 1; i < depth; ++i) {
    at->children.push_back(TodoNode::make("d" + std::to_string(i), "deep", true));
    at = at->children.back().get();
  }
  return top;
}

TEST(TreeTextEncoder, SlicesGiveTheWholeDocumentAtEveryBudget) {
  const TodoNodePtr trees[] = {makeEmptyRoot(), treeWithTrashNotesAndGaps(), chain(40)};
  for (const TodoNodePtr& tree : trees) {
    const std::string whole = encodeTreeDocument(*tree);
    for (size_t budget : {size_t{0}, size_t{1}, size_t{7}, std::numeric_limits<size_t>::max()}) {
      TreeTextEncoder encoder;
      std::string out = "left over from before";
      encodeInSlices(encoder, tree, out, budget);
      EXPECT_EQ(out, whole) << tree->id << " budget " << budget;
    }
  }
  // A budget bounds the nodes opened per step.
  TreeTextEncoder encoder;
  std::string out;
  EXPECT_GE(encodeInSlices(encoder, chain(40), out, 4), 10u);
}

TEST(TreeTextEncoder, ATreeChangedBetweenStepsIsNeverReadAfterFreeAndARestartIsExact) {
  TodoNodePtr root = treeWithTrashNotesAndGaps();
  TreeTextEncoder encoder;
  std::string out;
  encoder.start(root, out);
  ASSERT_FALSE(encoder.step(3));  // inside the first lists
  // Everything below the root goes, and with it the last owners of the nodes
  // the encoder is inside of (the sanitizer run would see a read after free).
  root->children.clear();
  root->trashBin.clear();
  while (!encoder.step(3)) {
  }
  EXPECT_FALSE(out.empty());
  encoder.start(root, out);
  while (!encoder.step(3)) {
  }
  EXPECT_EQ(out, encodeTreeDocument(*root));
  EXPECT_EQ(*decodeTreeDocument(out), *root);
}

}  // namespace
}  // namespace tamlo
