// The header buttons about who owns a node and who does it, and the two
// operations behind them that every screen calls: pick an owner or an
// assignee in a sheet and apply the choice. The buttons follow the team
// service (and the filter button the settings) and rebuild on every change.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "platform/task.h"
#include "settings/settings_service.h"
#include "teams/owner_actions.h"
#include "teams/team_pictures_gtk.h"
#include "teams/team_service.h"
#include "tree/todo_node.h"

namespace tamlo::teams {

// The team and member pictures of the sheets and buttons; none: letters only.
using Pictures = std::shared_ptr<TeamPictures>;

// Opens the owner sheet for the node and applies the choice. A choice the
// user's rights do not allow is refused with a snack bar. True when the
// node changed; nothing is saved here.
platform::Task<bool> pickAndApplyOwner(Gtk::Widget& context, TodoNodePtr node, const TeamService& teams,
                                       SettingsService& settings, Pictures pictures = {});
// Opens the assignee sheet of the node's team and applies the choice.
platform::Task<bool> pickAndApplyAssignee(Gtk::Widget& context, TodoNodePtr node, BackendTeamService& teams,
                                          Pictures pictures = {});

// Start the pick and hand "changed" to `after`, which the screen guards.
void pickOwnerThen(Gtk::Widget& context, TodoNodePtr node, const TeamService& teams,
                   SettingsService& settings, std::function<void(bool)> after, Pictures pictures = {});
void pickAssigneeThen(Gtk::Widget& context, TodoNodePtr node, BackendTeamService& teams,
                      std::function<void(bool)> after, Pictures pictures = {});

// The sheet entry texts: "Owner: <team>" and "Assignee: <member>".
std::string ownerEntryLabel(const TodoNode& node, const TeamService& teams);
std::string assigneeEntryLabel(const TodoNode& node, const TeamService& teams);

// A round header button whose face is an icon or a team's or member's
// round picture (the letter until the picture is there, and when there is
// none); it rebuilds itself from `face` whenever a notifier it follows
// changes, and hides while the face is not visible.
class OwnerHeaderButton : public Gtk::Overlay {
 public:
  struct Face {
    bool visible = false;
    std::string icon;
    std::string letterSource;               // a team or member name: drawn as a picture
    std::optional<std::string> pictureUrl;  // the team's or member's avatar address
    bool semiBoldLetter = true;
    std::string tooltip;
    bool highlighted = false;
    bool enabled = true;  // false: no tap, half opacity
  };
  OwnerHeaderButton(std::function<Face()> face, std::function<void()> onTap, bool compact,
                    Pictures pictures = {});
  // Listening does not change the notifier, so a read-only service will do.
  void follow(const ChangeNotifier& notifier);
  void update();
  const Face& face() const { return face_; }
  // What a tap does (tests call it as a click would).
  void tap();

 protected:
  const Pictures& pictures() const { return pictures_; }

 private:
  std::function<Face()> faceOf_;
  std::function<void()> onTap_;
  bool compact_;
  Pictures pictures_;
  Face face_;
  std::vector<ListenerSubscription> subscriptions_;
};

// The owner filter: all entries, my entries, one team; the tasks pane also
// offers the assigned-to-me switch.
class OwnerFilterButton : public OwnerHeaderButton {
 public:
  OwnerFilterButton(SettingsService& settings, const TeamService& teams, bool compact,
                    bool offerAssignedSwitch, Pictures pictures = {});
  Gtk::Menu& menu() { return menu_; }
  // Fills the menu for the current state (done on every tap).
  void fillMenu();

 private:
  void addEntry(const std::string& name, Gtk::Widget* leading, const std::string& label, bool current,
                std::function<void()> choose);

  SettingsService& settings_;
  const TeamService& teams_;
  bool offerAssignedSwitch_;
  Gtk::Menu menu_;
};

// The node's owner; a tap runs pickAndApplyOwner, then onChanged when the
// owner changed. Dimmed and without a tap when the user may not change it.
class NodeOwnerButton : public OwnerHeaderButton {
 public:
  NodeOwnerButton(TodoNodePtr node, const TeamService& teams, SettingsService& settings,
                  std::function<void()> onChanged, bool compact, Pictures pictures = {});

 private:
  platform::Lifetime lifetime_;
};

// The assignee of a team task the user may edit; a tap runs
// pickAndApplyAssignee, then onChanged when the assignee changed. Loads the
// team members once, so the face can show who it is.
class NodeAssigneeButton : public OwnerHeaderButton {
 public:
  NodeAssigneeButton(TodoNodePtr node, BackendTeamService& teams, std::function<void()> onChanged,
                     bool compact, Pictures pictures = {});

 private:
  platform::Lifetime lifetime_;
};

// A page header's pair for one node: the owner button, then the assignee
// button; onChanged follows a change made through either.
Gtk::Box* makeNodeOwnerButtons(TodoNodePtr node, BackendTeamService& teams, SettingsService& settings,
                               std::function<void()> onChanged, bool compact, Pictures pictures = {});

}  // namespace tamlo::teams
