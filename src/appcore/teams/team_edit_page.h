// The page of one team: its picture, name and members for everybody in it;
// renaming, the picture, invitations, roles, removals and deletion for its
// administrators; leaving for everybody else. Every change goes through the
// team service; the page reloads its members after each one that worked.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/task.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"

namespace tamlo::teams {

struct TeamEditDependencies {
  BackendTeamService& teams;
  std::function<std::optional<std::string>()> currentUserId;
  // One picture file: its bytes and its name; none when cancelled.
  std::function<platform::Task<std::optional<std::pair<std::string, std::string>>>()> pickPicture;
  // The team and member pictures by address; none: letters only.
  std::shared_ptr<TeamPictures> pictures;
};

class TeamEditPage : public Gtk::Box {
 public:
  TeamEditPage(TeamEditDependencies deps, std::string teamId);
  ~TeamEditPage() override;

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const std::vector<models::TeamMember>& members() const { return members_; }

  // What the page's controls do (tests and keyboard run them directly).
  platform::Task<void> rename();
  platform::Task<void> changeRole(models::TeamMember member);
  platform::Task<void> removeMember(models::TeamMember member);
  platform::Task<void> invite();
  platform::Task<void> setPicture();
  platform::Task<void> removePicture();
  platform::Task<void> leave();
  platform::Task<void> deleteTeam();

 private:
  platform::Task<void> reloadMembers();
  platform::Task<void> runChange(platform::Task<bool> change);
  void teamsChanged();
  void scheduleRebuild();
  void rebuild();
  void setBusy(bool busy);
  void snack(const std::string& text);
  void close();
  Gtk::Widget* header(const std::optional<models::Team>& team, bool manager);
  Gtk::Widget* memberTile(const models::TeamMember& member, bool manager);

  TeamEditDependencies deps_;
  std::string teamId_;
  std::vector<models::TeamMember> members_;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<models::TeamRole> shownRole_;  // the user's role the members were read under
  ListenerId listener_ = 0;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  sigc::connection pendingRebuild_;
  platform::Lifetime lifetime_;
};

// The delete question: true only when the user typed the name and confirmed.
platform::Task<bool> showDeleteTeamDialog(Gtk::Widget& context, models::Team team);

}  // namespace tamlo::teams
