// The share token page's reading of the token answer and its row colours.
#include <gtest/gtest.h>

#include <cmath>

#include "sharing/share_token_view.h"
#include "theme/color.h"

namespace tamlo::sharing {
namespace {

TEST(ShareTokenView, TheListsDirectEntriesInSortOrderWithoutDeeperRows) {
  // L is the list row, because its parent is "root". "sub" is a nested list under L with its own
  // child "deep". The other rows carry null or missing fields on purpose.
  const Rows rows = {
      {{"id", "L"}, {"parent_id", "root"}, {"text", "Trip"}, {"theme_index", 5}},
      {{"id", "sub"}, {"parent_id", "L"}, {"sort_order", 0}, {"is_list", true}, {"text", "Gear"}},
      {{"id", "deep"}, {"parent_id", "sub"}, {"sort_order", 0}},
      {{"id", "b"}, {"parent_id", "L"}, {"sort_order", 2}, {"is_done", true}, {"details", "never shown"}},
      {{"id", "a"}, {"parent_id", "L"}, {"sort_order", nullptr}, {"text", nullptr}},
  };
  // The title and theme come from the row whose parent is "root". The items are only the rows
  // whose parent is that list's id, so "deep" under "sub" is not among them.
  const ShareTokenView view = shareTokenView(rows);
  EXPECT_FALSE(view.notFound);
  EXPECT_EQ(view.title, "Trip");
  EXPECT_EQ(view.themeIndex, 5);
  std::vector<std::string> ids;
  for (const auto& n : view.items) ids.push_back(n->id);
  // Orders: sub 0, a null (read as 0), b 2. sub and a tie at 0 and come out in the order the rows
  // give them.
  EXPECT_EQ(ids, (std::vector<std::string>{"sub", "a", "b"})) << "a null sort order counts as 0";
  EXPECT_TRUE(view.items[0]->isList);
  EXPECT_EQ(view.items[1]->text, "");
  EXPECT_TRUE(view.items[2]->isDone);
  // Row b's details text is not carried into the item.
  EXPECT_FALSE(view.items[2]->details);
}

TEST(ShareTokenView, EmptyMissingAndBrokenAnswers) {
  // A lone list row is found and has a title but no items.
  const ShareTokenView alone = shareTokenView(Rows{{{"id", "L"}, {"parent_id", "root"}, {"text", "Solo"}}});
  EXPECT_FALSE(alone.notFound);
  EXPECT_EQ(alone.title, "Solo");
  EXPECT_TRUE(alone.items.empty());
  // No answer and an empty answer both read as notFound. A row without an id throws instead of
  // reading as notFound.
  EXPECT_TRUE(shareTokenView(std::nullopt).notFound);
  EXPECT_TRUE(shareTokenView(Rows{}).notFound);
  EXPECT_THROW(shareTokenView(Rows{{{"parent_id", "L"}}}), std::runtime_error);
}

TEST(ShareTokenView, RowsRunFromTheTopToTheBottomColourAndDoneRowsAreDarker) {
  // The top and bottom colours the rows are spread between.
  const theme::NodeColorPair pair{0xFF1E7DAA, 0xFF155C80};
  // Index 0 takes top, even for a single row; the last index (count minus one) takes bottom.
  EXPECT_EQ(shareTokenEntryColor(pair, 0, 1), pair.top);
  EXPECT_EQ(shareTokenEntryColor(pair, 0, 4), pair.top);
  EXPECT_EQ(shareTokenEntryColor(pair, 3, 4), pair.bottom);
  // Index 1 of 3 sits halfway, 1 / (3 - 1) = 0.5, so it is the even blend of top and bottom.
  const theme::Argb middle = shareTokenEntryColor(pair, 1, 3);
  EXPECT_EQ(middle, theme::lerpColor(pair.top, pair.bottom, 0.5));
  // The done colour keeps full alpha and is darker in sum. Its blue is the middle's blue times
  // 0.55, rounded.
  const theme::Argb done = shareTokenDoneColor(middle);
  EXPECT_EQ(theme::alphaOf(done), 0xFF);
  EXPECT_LT(theme::redOf(done) + theme::greenOf(done) + theme::blueOf(done),
            theme::redOf(middle) + theme::greenOf(middle) + theme::blueOf(middle));
  EXPECT_EQ(theme::blueOf(done), static_cast<int>(std::lround(theme::blueOf(middle) * 0.55)));
}

}  // namespace
}  // namespace tamlo::sharing
