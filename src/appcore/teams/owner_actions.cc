/*
 * Turns settings, team membership and a node's owner fields into what the owner filter, owner and
 * assignee buttons show, and applies the pickers' answers back onto a node. When the user has no
 * teams, each face function returns a default, invisible face. For the assignee, the same holds
 * when the node is a list, unowned or not editable, so callers can show a face as returned. The
 * two apply functions check rights against the service at apply time. They report whether the node
 * changed and leave saving to the caller.
 */
#include "teams/owner_actions.h"

#include "platform/display_text.h"

namespace tamlo::teams {

OwnerFilterFace ownerFilterFace(const SettingsService& settings, const TeamService& teams,
                                const l10n::AppLocalizations& texts, bool offerAssignedSwitch) {
  OwnerFilterFace face;
  // Without teams the filter stays hidden with all defaults: invisible, empty label, no icon.
  if (!teams.hasTeams()) return face;
  face.visible = true;
  const OwnerFilter filter = settings.ownerFilter();
  // The assigned-only setting counts only where the caller offers its switch, so a screen without
  // the switch is never tinted by it.
  const bool assigned = offerAssignedSwitch && settings.assignedToMeOnly();
  switch (filter.kind()) {
    case OwnerFilterKind::all:
      face.label = texts.ownerFilterAll();
      face.icon = FaceIcon::filter;
      break;
    case OwnerFilterKind::mine:
      face.label = texts.ownerFilterMine();
      face.icon = FaceIcon::person;
      break;
    case OwnerFilterKind::team:
      face.team = teams.teamById(filter.teamId());
      face.label =
          face.team && !face.team->name.empty() ? isolatedOutsideText(face.team->name) : texts.teamsUnnamed();
      // A team that is not loaded shows the unnamed text with the filter icon; a loaded team is
      // drawn as its picture, so it needs no icon.
      face.icon = face.team ? FaceIcon::none : FaceIcon::filter;
      break;
  }
  // With the switch on, the tooltip is the label, then " · ", then the assigned-to-me text; the
  // label itself stays the filter's alone.
  face.tooltip = assigned ? face.label + " · " + texts.ownerFilterAssignedToMe() : face.label;
  // Highlighted whenever the view is narrowed: any filter other than all, or the assigned-only
  // switch.
  face.highlighted = filter.kind() != OwnerFilterKind::all || assigned;
  return face;
}

OwnerButtonFace ownerButtonFace(const TodoNode& node, const TeamService& teams,
                                const l10n::AppLocalizations& texts) {
  OwnerButtonFace face;
  if (!teams.hasTeams()) return face;
  face.visible = true;
  // Without the right to change the owner the button is still visible, only its tooltip switches
  // to the read-only text.
  face.mayChange = teams.canOfferOwnerChange(node);
  face.team = teams.teamById(node.ownerTeamId);
  face.highlighted = face.team.has_value();
  if (!face.mayChange)
    face.tooltip = texts.ownerChangeReadOnly();
  else
    face.tooltip = texts.ownerLabel() + ": " +
                   (face.team ? isolatedOutsideText(teamTitle(texts, *face.team)) : texts.ownerPrivate());
  return face;
}

std::string ownerEntryLine(const TodoNode& node, const TeamService& teams,
                           const l10n::AppLocalizations& texts) {
  if (!node.ownerTeamId) return texts.ownerPrivate();
  const auto team = teams.teamById(node.ownerTeamId);
  std::string line = team && !team->name.empty() ? isolatedOutsideText(team->name) : texts.teamsUnnamed();
  if (!node.ownerIsExplicit) line += " · " + texts.ownerInherited();
  return line;
}

AssigneeButtonFace assigneeButtonFace(const TodoNode& node, const TeamService& teams,
                                      const l10n::AppLocalizations& texts) {
  AssigneeButtonFace face;
  // An assignee needs an owning team, so lists, personal nodes and nodes the user cannot edit get
  // the hidden face.
  if (node.isList || !node.ownerTeamId || !teams.canEditNode(node)) return face;
  face.visible = true;
  face.member = teams.memberByUserId(node.ownerTeamId, node.assigneeId);
  face.highlighted = face.member.has_value();
  face.tooltip =
      face.member ? texts.assigneeTooltip(face.member->displayLabel()) : texts.assigneeContextTitle();
  return face;
}

bool mayPickAssignee(const TodoNode& node) {
  return node.ownerTeamId.has_value();
}

bool applyOwnerChoice(TodoNode& node, const std::optional<OwnerChoice>& choice, const TeamService& teams,
                      SettingsService& settings) {
  // Dismissing or picking the current owner is a no-op that returns before any rights check.
  if (!choice || choice->teamId == node.ownerTeamId) return false;
  if (!teams.canOfferOwnerChange(node)) return false;
  // Moving to a team needs edit rights in that team; making the node personal has its own check.
  if (choice->teamId ? !teams.canEditOwnedBy(choice->teamId) : !teams.canMakePrivate(node)) return false;
  node.applyOwner(choice->teamId, true);
  if (!choice->teamId) node.assigneeId.reset();
  // Stored only after a successful change; a personal choice stores none as the last owner.
  settings.setLastOwnerTeamId(choice->teamId);
  return true;
}

bool applyAssigneeChoice(TodoNode& node, const std::optional<AssigneeChoice>& choice,
                         const TeamService& teams) {
  if (!choice || !node.ownerTeamId || !teams.canEditNode(node)) return false;
  // Choosing the current assignee, none for none included, reports no change.
  if (choice->userId == node.assigneeId) return false;
  node.assigneeId = choice->userId;
  return true;
}

}  // namespace tamlo::teams
