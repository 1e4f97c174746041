// The teams block of the account page: the user's open invitations with
// accept and decline, one tile per team (opening its edit page) and a tile
// that creates a team. Everything comes from the team service; the block
// refreshes it when first shown and rebuilds whenever it notifies.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "platform/task.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"

namespace tamlo::teams {

struct TeamsSectionDependencies {
  BackendTeamService& teams;
  // The signed-in user's id, for leaving a team from its edit page.
  std::function<std::optional<std::string>()> currentUserId;
  // Picks one picture file: its bytes and name; none when cancelled.
  std::function<platform::Task<std::optional<std::pair<std::string, std::string>>>()> pickPicture;
  // The team and member pictures by address; none: letters only.
  std::shared_ptr<TeamPictures> pictures;
};

class TeamsSection : public Gtk::Box {
 public:
  // onAccepted runs after an invitation was accepted successfully.
  TeamsSection(TeamsSectionDependencies deps, std::function<void()> onAccepted = {});
  ~TeamsSection() override;

  bool busy() const { return busy_; }
  // The actions of the tiles and cards, as a tap runs them (tests, keyboard).
  platform::Task<void> createTeam();
  platform::Task<void> answerInvitation(std::string memberId, bool accept);
  void openTeam(const std::string& teamId);

 private:
  void rebuild();
  void scheduleRebuild();
  void setBusy(bool busy);
  Gtk::Widget* invitationCard(const models::TeamMember& invitation);
  Gtk::Widget* teamTile(const models::Team& team);
  Gtk::Widget* createTile();
  void snack(const std::string& text);

  TeamsSectionDependencies deps_;
  std::function<void()> onAccepted_;
  ListenerId listener_ = 0;
  bool busy_ = false;
  bool refreshed_ = false;
  sigc::connection pendingRebuild_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::teams
