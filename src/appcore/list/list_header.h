// What the list screen's header band shows, decided without widgets: which
// buttons the root and a pushed page carry at a window width, the logo's look
// and tap, the narrow overflow menu and the room left for the actions bar.
#pragma once

#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "widgets/rules/page_chrome_layout.h"

namespace tamlo {

// Below this width the root folds favourites, colour and account into a menu.
inline constexpr double kHeaderOverflowBelowWidth = 370;

enum class HeaderButton {
  logo,
  back,
  offlineChip,
  search,
  owner,
  favorites,
  color,
  account,
  overflow,
  add,
  actionsBar
};

struct HeaderInputs {
  double width = 800;
  bool isRoot = true;
  bool signedIn = false;
  bool online = true;
  bool canAddHere = true;
};

struct HeaderPlan {
  HeaderMetrics metrics;
  std::vector<HeaderButton> buttons;  // left to right, after the title on the root
  double logoSize = 52;
  double gapAfterLead = 17;  // after the logo (root) or the back button (pushed)
  double titleSize = 36;     // root title, largest style
};

HeaderPlan planHeader(const HeaderInputs& in);

enum class LogoTap { resync, openAccountPage };

struct LogoView {
  bool greyed = false;
  bool syncRing = false;
  std::string tooltip;
  LogoTap tap = LogoTap::openAccountPage;
};

// Offline means signed in without a connection; nobody signed in is never offline.
LogoView logoView(const l10n::AppLocalizations& t, bool signedIn, bool online, bool syncing);
bool showOfflineChip(bool signedIn, bool online);

enum class OverflowEntry { favorites, color, account };
struct OverflowItem {
  OverflowEntry entry;
  std::string label;
};
std::vector<OverflowItem> overflowItems(const l10n::AppLocalizations& t, bool favoritesOnly, bool signedIn);

struct AccountButtonView {
  bool outlined = true;
  bool active = false;
  bool badge = false;
  std::string tooltip;
};
AccountButtonView accountButtonView(const l10n::AppLocalizations& t, bool signedIn, bool pendingInvitations);

// Room for the pushed page's actions bar: never less than one slot.
double listBarWidth(const HeaderMetrics& metrics, double width);

// The pushed page's actions in their order; ids for the widgets to bind.
enum class ListAction { favorites, color, share, mailAddress, move, add };
struct ListActionInputs {
  bool favoritesOnly = false;
  bool profileLoaded = false;
  bool canShowMailAddress = false;
  bool canEdit = true;
  // False on a page that shows its tree's top (a list shared with the user):
  // there is nowhere in that tree to move it to.
  bool canMove = true;
  bool canAddHere = true;
};
struct ListActionItem {
  ListAction action;
  std::string icon;
  std::string tooltip;
  bool active = false;
  bool pinned = false;
};
std::vector<ListActionItem> listActions(const l10n::AppLocalizations& t, const ListActionInputs& in);

}  // namespace tamlo
