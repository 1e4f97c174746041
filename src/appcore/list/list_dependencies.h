// What the list screens need from the rest of the app, handed down from the
// composition root.
#pragma once

#include <functional>

#include "platform/clock.h"

namespace tamlo {

class SettingsService;
class TeamService;
class BackendTeamService;
namespace theme {
class ThemeState;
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
};

}  // namespace tamlo
