/*
 * Tests how the list header is planned: which buttons appear for a given width and page kind, how
 * the logo looks and what tapping it does given the session, connection and sync state, the texts
 * of the overflow menu and account button, and how list actions are fitted into a bar of limited
 * width. planHeader takes a width followed by four positional flags. Every text check goes through
 * english(), so labels can be compared as literal English strings.
 */
#include "list/list_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamlo {
namespace {

// Looks the English texts up once and keeps them in a function-local static, so every test shares
// that one instance; the dereference relies on the lookup for "en" returning a value.
const l10n::AppLocalizations& english() {
  static const auto texts = l10n::lookupAppLocalizations("en");
  return *texts;
}

// A width of 400 is already compact (smaller logo and title), but all seven buttons still fit down
// to exactly 370. Just below that, favorites, color and account collapse into a single overflow
// button placed before add.
TEST(ListHeaderTest, RootButtonsFollowTheWidth) {
  using B = HeaderButton;
  struct Case {
    double width;
    bool compact;
    std::vector<B> buttons;
  };
  const std::vector<Case> cases = {
      {800, false, {B::logo, B::search, B::owner, B::favorites, B::color, B::account, B::add}},
      {400, true, {B::logo, B::search, B::owner, B::favorites, B::color, B::account, B::add}},
      {370, true, {B::logo, B::search, B::owner, B::favorites, B::color, B::account, B::add}},
      {369.9, true, {B::logo, B::search, B::owner, B::overflow, B::add}},
      {360, true, {B::logo, B::search, B::owner, B::overflow, B::add}},
  };
  // All cases use the same four flags, so only the width decides compactness and the button set.
  for (const auto& c : cases) {
    const auto plan = planHeader({c.width, true, false, true, true});
    EXPECT_EQ(plan.metrics.compact, c.compact) << c.width;
    EXPECT_EQ(plan.buttons, c.buttons) << c.width;
    EXPECT_EQ(plan.logoSize, c.compact ? 44 : 52);
    EXPECT_EQ(plan.titleSize, c.compact ? 30 : 36);
  }
  // The same root-page inputs with the last flag false end the row at account, with no add button.
  const auto observer = planHeader({800, true, false, true, false});
  EXPECT_EQ(observer.buttons.back(), B::account) << "no add button where adding is not allowed";
}

// A pushed page leads with a back button and ends with the actions bar instead of the root
// buttons. Turning off the third flag removes only the offline chip. The gap after the leading
// button is 2 in the 400-wide case and 5 in the 800-wide one.
TEST(ListHeaderTest, PushedPageShowsTheOfflineChipOnlyWhenSignedInAndOffline) {
  using B = HeaderButton;
  EXPECT_EQ(planHeader({400, false, true, false, true}).buttons,
            (std::vector<B>{B::back, B::offlineChip, B::search, B::owner, B::actionsBar}));
  EXPECT_EQ(planHeader({400, false, false, false, true}).buttons,
            (std::vector<B>{B::back, B::search, B::owner, B::actionsBar}));
  EXPECT_EQ(planHeader({400, false, true, false, true}).gapAfterLead, 2);
  EXPECT_EQ(planHeader({800, false, true, true, true}).gapAfterLead, 5);
}

// Only a signed-in, offline session greys the logo and shows "Reconnect". Signed in and online
// while syncing shows the ring and no tooltip. With nobody signed in the logo is neither greyed
// nor ringed, even offline and syncing, and a tap opens the account page instead of resyncing.
TEST(ListHeaderTest, LogoGreysOfflineRingsWhileSyncingAndTapsByTheSession) {
  struct Case {
    bool signedIn, online, syncing;
    bool greyed, ring;
    const char* tooltip;
    LogoTap tap;
  };
  const std::vector<Case> cases = {
      {true, false, false, true, false, "Reconnect", LogoTap::resync},
      {true, true, true, false, true, "", LogoTap::resync},
      {false, false, true, false, false, "", LogoTap::openAccountPage},  // nobody signed in is never offline
  };
  for (const auto& c : cases) {
    const auto v = logoView(english(), c.signedIn, c.online, c.syncing);
    EXPECT_EQ(v.greyed, c.greyed);
    EXPECT_EQ(v.syncRing, c.ring);
    EXPECT_EQ(v.tooltip, c.tooltip);
    EXPECT_EQ(v.tap, c.tap);
  }
}

// The overflow menu always has three entries in this order. The two flags switch the first label
// between "Favorites only" and "Show all" and the third between "Sign in" and "Account". The
// account button is outlined when signed out, and active with a badge when signed in.
TEST(ListHeaderTest, OverflowMenuAndAccountButtonTexts) {
  const auto off = overflowItems(english(), false, false);
  ASSERT_EQ(off.size(), 3u);
  EXPECT_EQ(off[0].entry, OverflowEntry::favorites);
  EXPECT_EQ(off[0].label, "Favorites only");
  EXPECT_EQ(off[1].label, "Color");
  EXPECT_EQ(off[2].label, "Sign in");
  const auto on = overflowItems(english(), true, true);
  EXPECT_EQ(on[0].label, "Show all");
  EXPECT_EQ(on[2].label, "Account");

  const auto out = accountButtonView(english(), false, false);
  EXPECT_TRUE(out.outlined);
  EXPECT_EQ(out.tooltip, "Sign in");
  const auto in = accountButtonView(english(), true, true);
  EXPECT_TRUE(in.active);
  EXPECT_TRUE(in.badge);
  EXPECT_EQ(in.tooltip, "Account");
}

TEST(ListHeaderTest, ListActionsKeepAddVisibleOnANarrowPushedPage) {
  const auto compact = headerMetrics(true);
  // 360 - 12 - 8 - 2 - (30 + 2 * 38)
  EXPECT_EQ(listBarWidth(compact, 360), 232);
  // The width is floored at one 38-wide slot, even when the bar's fixed parts exceed the whole
  // width.
  EXPECT_EQ(listBarWidth(compact, 100), 38) << "never below one slot";

  ListActionInputs in;
  in.profileLoaded = true;
  in.canShowMailAddress = true;
  std::vector<HeaderAction> actions;
  // Each list action is copied into a HeaderAction with an empty third field, so the layout is
  // tested on the actions' icons, tooltips and flags alone.
  for (const auto& a : listActions(english(), in))
    actions.push_back({a.icon, a.tooltip, {}, a.active, a.pinned});
  ASSERT_EQ(actions.size(), 6u);
  // Only 100 wide with 38-wide slots: most actions go to the menu, but "New" stays as the last
  // inline action.
  const auto layout = layoutHeaderActions(actions, 100, 38);
  ASSERT_FALSE(layout.inlineActions.empty());
  EXPECT_EQ(layout.inlineActions.back().label, "New");
  EXPECT_TRUE(layout.hasMenu());

  // Turning off canEdit and canAddHere removes move, color and add from the actions.
  ListActionInputs observer;
  observer.canEdit = false;
  observer.canAddHere = false;
  for (const auto& a : listActions(english(), observer)) {
    EXPECT_NE(a.action, ListAction::move);
    EXPECT_NE(a.action, ListAction::color) << "a list the user may not edit keeps its colours";
    EXPECT_NE(a.action, ListAction::add);
  }
  // A shared list's own page shows the top of its tree: nowhere to move it.
  ListActionInputs treeTop;
  // Only canMove is turned off here; every other input keeps its default.
  treeTop.canMove = false;
  for (const auto& a : listActions(english(), treeTop)) EXPECT_NE(a.action, ListAction::move);
}

}  // namespace
}  // namespace tamlo
