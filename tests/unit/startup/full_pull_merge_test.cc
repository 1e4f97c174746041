// What a full pull keeps of the local tree, and that it lands in the live objects.
#include "app/full_pull_merge.h"

#include <gtest/gtest.h>

#include "unit/startup/startup_fixtures.h"

namespace tamlo {
namespace {

using testing::list;
using testing::rootWith;
using testing::task;

// Leaves sealedAt unset, which the merge cases below treat as a note still being written.
NoteEntry draft(const std::string& id, const std::string& content) {
  return {.id = id, .content = content};
}
// Content defaults to empty, so cases that only compare seal times need not give any.
NoteEntry sealed(const std::string& id, int64_t at, const std::string& content = "") {
  return {.id = id, .content = content, .sealedAt = at};
}

// Per id, a sealed note beats a draft, the later seal wins (40 over 30), and a local draft beats a
// pulled one. The expected vectors fix the order too: in the first case the local draft d leads,
// and the shared a follows b as in the pulled list.
TEST(FullPullMerge, NotesAreMergedById) {
  struct Case {
    const char* name;
    std::vector<NoteEntry> local, pulled, expected;
  } cases[] = {
      {"sealed elsewhere is kept beside the local draft",
       {draft("d", "mine"), sealed("a", 10)},
       {sealed("b", 20), sealed("a", 10)},
       {draft("d", "mine"), sealed("b", 20), sealed("a", 10)}},
      {"a note sealed elsewhere beats the local draft of it",
       {draft("n", "old")},
       {sealed("n", 30, "final")},
       {sealed("n", 30, "final")}},
      {"the later seal wins",
       {sealed("n", 40, "local")},
       {sealed("n", 30, "server")},
       {sealed("n", 40, "local")}},
      {"the local draft beats the pulled draft",
       {draft("n", "typing")},
       {draft("n", "older")},
       {draft("n", "typing")}},
      {"without local notes the pulled ones are taken", {}, {sealed("x", 5)}, {sealed("x", 5)}},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeNotesById(c.local, c.pulled), c.expected) << c.name;
}

// Traced per child: a is newer here (200 over 100) and keeps colour 1. b is newer in the pull (300
// over 100) and keeps 8. c was cleared in the pull at 300, so the local 3 is not brought back.
TEST(FullPullMerge, CarriesRootLookAndOrderButColoursOnlyWhenNewerHere) {
  TodoNodePtr local = rootWith({task("a", {.updatedAt = 200, .customColorTop = 1u}),
                                task("b", {.updatedAt = 100, .customColorTop = 2u}),
                                task("c", {.updatedAt = 100, .customColorTop = 3u})});
  local->themeIndex = 4;
  local->customColorTop = 7u;
  local->globalOrder = {"a", "b"};
  TodoNodePtr pulled = rootWith({task("a", {.updatedAt = 100, .customColorTop = 9u}),
                                 task("b", {.updatedAt = 300, .customColorTop = 8u}),
                                 task("c", {.updatedAt = 300})});  // cleared elsewhere, later
  carryLocalValues(*local, *pulled);
  EXPECT_EQ(pulled->themeIndex, 4);
  EXPECT_EQ(pulled->customColorTop, 7u);
  EXPECT_EQ(pulled->globalOrder, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pulled->children[0]->customColorTop, 1u);
  EXPECT_EQ(pulled->children[1]->customColorTop, 8u);
  EXPECT_FALSE(pulled->children[2]->customColorTop);

  // A pulled root with a theme of its own keeps it.
  TodoNodePtr themed = rootWith({});
  themed->themeIndex = 3;
  carryLocalValues(*local, *themed);
  EXPECT_EQ(themed->themeIndex, 3);
  // The local top colour 7 is not carried onto a root that has its own theme.
  EXPECT_FALSE(themed->customColorTop);
}

// The live root and every node whose id the pull still holds stay the same objects, taking the
// pulled values and places. g, absent from the pull, is dropped, and the trash is taken from the
// pull.
TEST(FullPullMerge, AppliesIntoTheLiveObjectsById) {
  TodoNodePtr moved = task("m");
  TodoNodePtr gone = task("g");
  TodoNodePtr inner = list("l", {moved});
  TodoNodePtr live = rootWith({inner, gone});
  TodoNode* liveRoot = live.get();

  TodoNodePtr pulledMoved = task("m");
  pulledMoved->text = "renamed elsewhere";
  TodoNodePtr pulled = rootWith({list("l", {task("new")}), pulledMoved});
  pulled->trashBin.push_back({task("t"), "root", 0, 1});
  applyInPlace(*live, pulled);

  EXPECT_EQ(live.get(), liveRoot);
  ASSERT_EQ(live->children.size(), 2u);
  EXPECT_EQ(live->children[0], inner);  // the same object a page may hold
  // m sat inside l in the live tree, so matching by id reaches across levels, not only among
  // siblings.
  EXPECT_EQ(live->children[1], moved);
  EXPECT_EQ(moved->text, "renamed elsewhere");
  ASSERT_EQ(inner->children.size(), 1u);
  EXPECT_EQ(inner->children[0]->id, "new");
  ASSERT_EQ(live->trashBin.size(), 1u);
  EXPECT_EQ(live->trashBin[0].node->id, "t");
}

}  // namespace
}  // namespace tamlo
