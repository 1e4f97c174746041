// Teams wired into the running app: the team and member pictures every
// screen shows, and the teams block of the account page.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/task.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"

namespace tamlo::teams {

struct TeamsAttachDependencies {
  BackendTeamService& teams;
  // The signed-in user's id, for leaving a team.
  std::function<std::optional<std::string>()> currentUserId;
  // The native open dialog for one image: its path, none when cancelled.
  std::function<platform::Task<std::optional<std::string>>()> pickImagePath;
  // The bytes of a picture by address, as the task pages fetch theirs.
  TeamPictures::Fetch fetchPicture;
  // An invitation was accepted: the team's lists are to be pulled.
  std::function<void()> onJoined;
};

class TeamsAttachment {
 public:
  explicit TeamsAttachment(TeamsAttachDependencies deps);

  const std::shared_ptr<TeamPictures>& pictures() const { return pictures_; }
  // The account page's teams block (a managed widget).
  Gtk::Widget* makeSection();

 private:
  // The picked file's bytes and name; none when cancelled or unreadable.
  platform::Task<std::optional<std::pair<std::string, std::string>>> pickPicture();

  TeamsAttachDependencies deps_;
  std::shared_ptr<TeamPictures> pictures_;
};

std::unique_ptr<TeamsAttachment> attachTeams(TeamsAttachDependencies deps);

}  // namespace tamlo::teams
