/*
 * Tests how shared lists are ordered. applySharedListOrder puts ids from the stored order first,
 * in that order, skips stored ids that are not loaded, and appends the rest in load order.
 * reorderSharedLists moves a list in place and writes the new order to a preference store, so the
 * next load reproduces it.
 */
#include "list/shared_list_order.h"

#include <gtest/gtest.h>

namespace tamlo {
namespace {

// Builds metas with only the id set, enough for ordering.
std::vector<models::SharedListMeta> metas(const std::vector<std::string>& ids) {
  std::vector<models::SharedListMeta> out;
  for (const auto& id : ids) out.push_back({.id = id});
  return out;
}

std::vector<std::string> idsOf(const std::vector<models::SharedListMeta>& lists) {
  std::vector<std::string> out;
  for (const auto& l : lists) out.push_back(l.id);
  return out;
}

TEST(SharedListOrderTest, StoredOrderFirstThenTheRestAsLoaded) {
  using V = std::vector<std::string>;
  EXPECT_EQ(idsOf(applySharedListOrder(metas({"m1", "m2", "m3"}), {"m2", "m9", "m1"})),
            (V{"m2", "m1", "m3"}));
  EXPECT_EQ(idsOf(applySharedListOrder(metas({"m1", "m2"}), {})), (V{"m1", "m2"}));
  EXPECT_EQ(idsOf(applySharedListOrder(metas({"m4", "m1", "m5"}), {"m1"})), (V{"m1", "m4", "m5"}));
}

TEST(SharedListOrderTest, ADropIsStoredAndSurvivesTheNextLoad) {
  auto store = platform::makeInMemoryPreferenceStore();
  auto lists = metas({"m1", "m2", "m3"});
  // Moving index 3, past the last of three lists, to slot 0 is refused and stores nothing.
  EXPECT_FALSE(reorderSharedLists(lists, 3, 0, *store));
  EXPECT_TRUE(storedSharedListOrder(*store).empty());
  // Slot 3 means after the third list, so the first list moves to the end.
  ASSERT_TRUE(reorderSharedLists(lists, 0, 3, *store));  // first below the third
  EXPECT_EQ(idsOf(lists), (std::vector<std::string>{"m2", "m3", "m1"}));
  // m4 is missing from the stored order, so it goes after all the stored ids.
  EXPECT_EQ(idsOf(applySharedListOrder(metas({"m1", "m2", "m3", "m4"}), storedSharedListOrder(*store))),
            (std::vector<std::string>{"m2", "m3", "m1", "m4"}));
}

}  // namespace
}  // namespace tamlo
