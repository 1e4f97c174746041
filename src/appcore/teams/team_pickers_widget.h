// The small screen parts of teams: round pictures of a team and of a member
// (a letter on the first surface colour), and the choice sheets and forms
// (assignee, owner, role, team name), each shown as a bottom sheet of the
// app shell and awaited for the user's choice; a dismissed sheet gives none.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "models/team_models.h"
#include "platform/task.h"
#include "teams/team_choices.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"

namespace tamlo::teams {

// A circle of `size` pixels showing the first letter of `text`.
class LetterAvatar : public Gtk::Label {
 public:
  LetterAvatar(const std::string& text, int size, double fontFactor, bool semiBold);
  const std::string& letter() const { return letter_; }

 private:
  std::string letter_;
};

// The letter circle, or the picture at the avatar address once `pictures`
// has it (none: the letter only).
Gtk::Widget* makeTeamAvatar(const models::Team& team, int size,
                            const std::shared_ptr<TeamPictures>& pictures = {});
Gtk::Widget* makeMemberAvatar(const models::TeamMember& member, int size,
                              const std::shared_ptr<TeamPictures>& pictures = {});
Gtk::Widget* withPicture(LetterAvatar& letter, int size, const std::shared_ptr<TeamPictures>& pictures,
                         const std::optional<std::string>& url);

platform::Task<std::optional<AssigneeChoice>> showAssigneePicker(Gtk::Widget& context,
                                                                 BackendTeamService& teams,
                                                                 std::optional<std::string> currentUserId,
                                                                 std::string teamId,
                                                                 std::shared_ptr<TeamPictures> pictures = {});
platform::Task<std::optional<OwnerChoice>> showOwnerPicker(Gtk::Widget& context, const TeamService& teams,
                                                           bool mayMakePrivate,
                                                           std::optional<std::string> currentTeamId,
                                                           std::shared_ptr<TeamPictures> pictures = {});
platform::Task<std::optional<models::TeamRole>> showRolePicker(Gtk::Widget& context,
                                                               std::optional<models::TeamRole> current);
// The name typed, trimmed; none when cancelled or dismissed. A blank name
// is refused with a message under the field.
platform::Task<std::optional<std::string>> showTeamNameDialog(Gtk::Widget& context, std::string initialName,
                                                              std::string title);

// Pieces shared by the team screens.
Gtk::Box* makeTile();
Gtk::Label* makeSmallLabel(const std::string& text, const char* role = "tamlo-fg-textFaint");
Gtk::Label* makeHeading(const std::string& text);
// A snack bar of the shell the widget is in.
void showSnack(Gtk::Widget& context, const std::string& text);
// Installs the team screens' few style rules once per screen.
void installTeamCss();

}  // namespace tamlo::teams
