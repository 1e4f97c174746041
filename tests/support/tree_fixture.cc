/*
 * Builds repeatable task trees for tests and benchmarks, and prints nodes for gtest.
 * makeRealisticTree draws every choice from one mt19937 seeded by the caller, so the same seed and
 * count give the same shape, titles and flags. Each new node goes under a list picked from the
 * lists made so far, and that set grows as lists are added. makeChain nests one list per level,
 * and PrintTo shows a node as its encoded document, cut after 600 bytes.
 */
#include "support/tree_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace tamlo::testing {
namespace {

const char* const kWords[] = {"call",   "supplier",  "invoice", "draft",  "review",  "garden", "quarterly",
                              "report", "book",      "flight",  "fix",    "bike",    "team",   "meeting",
                              "notes",  "übersicht", "plan",    "budget", "ελέγχος", "send"};

// Joins `words` picks from kWords with single spaces; a count of 0 gives an empty string.
std::string title(std::mt19937& rng, int words) {
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[pick(rng)];
  }
  return out;
}

// Wraps text as a one-insert delta ending in a newline. kWords holds no quotes or backslashes, so
// the text is inserted without escaping.
std::string delta(const std::string& text) {
  return R"([{"insert":")" + text + R"(\n"}])";
}

}  // namespace

TodoNodePtr makeRealisticTree(size_t nodeCount, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  auto root = makeEmptyRoot();
  struct Slot {
    TodoNode* list;
    int depth;
  };
  // The lists a new node may go under, each with its depth; root counts as depth 1.
  std::vector<Slot> lists{{root.get(), 1}};
  const int64_t base = 1'765'000'000'000;
  for (size_t i = 0; i < nodeCount; ++i) {
    Slot parent = lists[std::uniform_int_distribution<size_t>(0, lists.size() - 1)(rng)];
    // Only a parent below depth 6 may get a new list, so lists reach at most depth 6.
    bool isList = parent.depth < 6 && chance(rng) < 0.15;
    // The title length cycles through 2, 3, 4 and 5 words as i grows.
    auto node = TodoNode::make(TodoNode::newId(), title(rng, 2 + static_cast<int>(i % 4)), isList);
    node->updatedAt = base + static_cast<int64_t>(i) * 1000;
    node->themeIndex = static_cast<int64_t>(i % 18);
    node->ownerUserId = "8d0c1f52-3f7e-4c55-9a53-0d2f4f1b7a10";
    if (!isList) {
      node->isDone = chance(rng) < 0.2;
      if (chance(rng) < 0.3) node->dueAt = base + static_cast<int64_t>(i) * 60'000;
      if (chance(rng) < 0.1) {
        node->notes.push_back(
            {TodoNode::newId(), delta(title(rng, 8)), std::nullopt, std::nullopt, std::nullopt, false});
        node->notes.push_back(
            {TodoNode::newId(), delta(title(rng, 12)), base, "ana@example.org", "u-1", false});
      }
      if (chance(rng) < 0.05) node->billable = true;
      // Only tasks enter the global order, and only until it holds nodeCount / 2 ids; for example,
      // 10 nodes cap it at 5.
      if (root->globalOrder.size() < nodeCount / 2) root->globalOrder.push_back(node->id);
    }
    TodoNode* raw = node.get();
    // Each node with i % 97 == 96 (i = 96, 193, ...) whose parent is root goes to root's trash
    // instead of the tree. A list sent there is never added to lists, so nothing is placed under
    // it.
    if (parent.depth == 1 && i % 97 == 96) {
      root->trashBin.push_back(
          {std::move(node), "root", static_cast<int64_t>(i % 5), base + static_cast<int64_t>(i)});
      continue;
    }
    parent.list->children.push_back(std::move(node));
    if (isList) lists.push_back({raw, parent.depth + 1});
  }
  return root;
}

TodoNodePtr makeChain(int levels) {
  auto root = makeEmptyRoot();
  TodoNode* at = root.get();
  for (int i = 2; i <= levels; ++i) {
    at->children.push_back(TodoNode::make("n" + std::to_string(i), "level", true));
    at = at->children.back().get();
  }
  return root;
}

}  // namespace tamlo::testing

namespace tamlo {

void PrintTo(const TodoNode& node, std::ostream* os) {
  std::string text = encodeTreeDocument(node);
  if (text.size() > 600) text = text.substr(0, 600) + "…";
  *os << text;
}

}  // namespace tamlo
