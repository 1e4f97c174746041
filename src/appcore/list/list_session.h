// What the list screen is told about the session and how it looks: one value
// each, set whole. The root page sets the session; a pushed page takes its
// parent's.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "settings/app_theme_mode.h"

namespace tamlo {

// A page of a list shared with the user, and what its membership allows.
struct SharedListRights {
  bool page = false;
  bool canEdit = true;
  bool canCreate = true;
  bool operator==(const SharedListRights&) const = default;
};

struct ListSession {
  bool signedIn = false;
  bool profileLoaded = false;
  // The signed-in user: who a started timer belongs to.
  std::optional<std::string> userId{};
  // Their address: with the id, it signs a round the list seals.
  std::optional<std::string> userEmail{};
  // What the header's logo and account button show.
  bool online = true;
  bool syncing = false;
  bool pendingInvitations = false;
  // Lifts the undo snack above the running-timer badge.
  bool timerRunning = false;
  SharedListRights shared{};
  // The user's own lists that are shared with others: their rows offer the
  // share settings, and a page within one of them counts as shared.
  std::set<std::string> sharedByMeIds{};
  bool operator==(const ListSession&) const = default;
};

// Set by the page on each rebuild: the theme in effect and the measured heights.
struct ListAppearance {
  theme::AppThemeMode themeMode = theme::AppThemeMode::dark;
  double rowHeight = 76;
  // The section of lists shared with the user; 0 leaves it out.
  double sharedSectionHeight = 0;
};

}  // namespace tamlo
