// What the list screens need from the rest of the app, handed down from the
// composition root.
#pragma once

#include <functional>
#include <memory>

#include "platform/clock.h"
#include "tree/todo_node.h"

namespace tamlo {

class ContextEntries;
class SettingsService;
class TreeChanges;
class TeamService;
class BackendTeamService;
namespace theme {
class ThemeState;
}
namespace teams {
class TeamPictures;
}
namespace models {
struct SharedListMeta;
}

struct ListDependencies {
  SettingsService& settings;
  const TeamService& teams;
  platform::Clock& clock;
  // The theme in effect: rows are coloured for its mode.
  theme::ThemeState& theme;
  std::function<void()> openAccountPage;
  // The same team service with its members and backend: without it no
  // screen offers the assignee sheet.
  BackendTeamService* teamMembers = nullptr;
  // The team and member pictures the owner and assignee parts show; none:
  // their letters only.
  std::shared_ptr<teams::TeamPictures> teamPictures{};
  // Opens the sharing page of one of the user's lists; none: no share action.
  std::function<void(TodoNodePtr)> openShareSettings{};
  // Opens a list someone shared with the user on its own fetched tree.
  std::function<void(const models::SharedListMeta&)> openSharedList{};
  // The change counter of the root whose tree the screens show; they rebuild
  // when it rises. None: a fetched tree no other screen edits.
  TreeChanges* treeChanges = nullptr;
  // The context menus' entries with the features' own; none: the menus'
  // own roads only.
  std::shared_ptr<const ContextEntries> contextEntries{};
};

}  // namespace tamlo
