/*
 * Turns window width, page kind and session flags into plain data that the header widgets render.
 * planHeader yields the metrics, logo and title sizes, and the ordered button list. The other
 * functions yield the logo's look and tap, the overflow menu, the account button, the actions bar
 * width and the pushed page's actions. Offline is decided only in showOfflineChip, which drives
 * both the chip and the greyed logo. Nothing is kept between calls: each result depends only on
 * the arguments and the catalogue.
 */
#include "list/list_header.h"

#include <algorithm>

namespace tamlo {

HeaderPlan planHeader(const HeaderInputs& in) {
  HeaderPlan plan;
  plan.metrics = headerMetricsForWidth(in.width);
  const bool compact = plan.metrics.compact;
  plan.logoSize = compact ? 44 : 52;
  plan.titleSize = compact ? 30 : 36;
  auto& b = plan.buttons;
  if (in.isRoot) {
    plan.gapAfterLead = compact ? 10 : 17;
    b = {HeaderButton::logo, HeaderButton::search, HeaderButton::owner};
    // At width 360 the root reads logo, search, owner, overflow. At 400 it reads logo, search,
    // owner, favorites, color, account. In both cases add comes last when adding is allowed.
    if (in.width < kHeaderOverflowBelowWidth) {
      b.push_back(HeaderButton::overflow);
    } else {
      b.insert(b.end(), {HeaderButton::favorites, HeaderButton::color, HeaderButton::account});
    }
    if (in.canAddHere) b.push_back(HeaderButton::add);
    return plan;
  }
  // A pushed page never carries add or overflow. Its add, when allowed, is an item in the actions
  // bar (see listActions).
  plan.gapAfterLead = compact ? 2 : 5;
  b = {HeaderButton::back};
  if (showOfflineChip(in.signedIn, in.online)) b.push_back(HeaderButton::offlineChip);
  b.insert(b.end(), {HeaderButton::search, HeaderButton::owner, HeaderButton::actionsBar});
  return plan;
}

bool showOfflineChip(bool signedIn, bool online) {
  return signedIn && !online;
}

LogoView logoView(const l10n::AppLocalizations& t, bool signedIn, bool online, bool syncing) {
  LogoView v;
  v.greyed = showOfflineChip(signedIn, online);
  v.syncRing = signedIn && syncing;
  // The tooltip is empty whenever the logo is not greyed.
  v.tooltip = v.greyed ? t.reconnect() : std::string();
  // A signed-in tap resyncs even while offline; only a signed-out tap opens the account page.
  v.tap = signedIn ? LogoTap::resync : LogoTap::openAccountPage;
  return v;
}

std::vector<OverflowItem> overflowItems(const l10n::AppLocalizations& t, bool favoritesOnly, bool signedIn) {
  return {
      {OverflowEntry::favorites, favoritesOnly ? t.tooltipShowAll() : t.tooltipFavoritesOnly()},
      {OverflowEntry::color, t.tooltipColor()},
      {OverflowEntry::account, signedIn ? t.accountTitle() : t.signIn()},
  };
}

AccountButtonView accountButtonView(const l10n::AppLocalizations& t, bool signedIn, bool pendingInvitations) {
  AccountButtonView v;
  v.outlined = !signedIn;
  v.active = signedIn;
  v.badge = pendingInvitations;
  v.tooltip = signedIn ? t.accountTitle() : t.signIn();
  return v;
}

double listBarWidth(const HeaderMetrics& metrics, double width) {
  const auto& pad = metrics.headerBarPadding;
  const double slot = metrics.headerButtonSlot;
  const double lead = metrics.compact ? 30 : 36;
  // With 16 px padding on each side, an 8 px trailing gap, a 40 px slot and a 36 px lead, a 400 px
  // window leaves 400 - 32 - 8 - (36 + 80) = 244.
  const double room = width - pad.left - pad.right - metrics.headerTrailingGap - (lead + 2 * slot);
  // A narrow window can make room negative; the bar then still gets one slot.
  return std::max(room, slot);
}

std::vector<ListActionItem> listActions(const l10n::AppLocalizations& t, const ListActionInputs& in) {
  std::vector<ListActionItem> out;
  // Favourites is always the first item and the only one that can be active.
  out.push_back({ListAction::favorites, in.favoritesOnly ? "starred-symbolic" : "non-starred-symbolic",
                 in.favoritesOnly ? t.tooltipShowAll() : t.tooltipFavoritesOnly(), in.favoritesOnly, false});
  // Recolouring changes the list: only for whoever may edit it.
  if (in.canEdit)
    out.push_back({ListAction::color, "applications-graphics-symbolic", t.tooltipColor(), false, false});
  if (in.profileLoaded)
    out.push_back({ListAction::share, "emblem-shared-symbolic", t.tooltipShare(), false, false});
  if (in.canShowMailAddress) {
    out.push_back({ListAction::mailAddress, "mail-unread-symbolic", t.mailListAddressTitle(), false, false});
  }
  if (in.canEdit && in.canMove)
    out.push_back({ListAction::move, "folder-symbolic", t.contextMove(), false, false});
  // Add is the only pinned item.
  if (in.canAddHere) out.push_back({ListAction::add, "list-add-symbolic", t.addNew(), false, true});
  return out;
}

}  // namespace tamlo
