// The decisions of the owner filter button, the owner and assignee buttons
// and the one road by which any screen changes a node's owner or assignee.
// Widgets show these faces and call the apply functions with what the
// pickers returned; nothing here opens a picker.
#pragma once

#include <optional>
#include <string>

#include "l10n/app_localizations.h"
#include "models/team_models.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "teams/team_choices.h"
#include "tree/todo_node.h"

namespace tamlo::teams {

enum class FaceIcon { none, filter, person, personOutline, assignee };

struct OwnerFilterFace {
  bool visible = false;
  std::string label;
  std::string tooltip;
  bool highlighted = false;
  std::optional<models::Team> team;  // shown as its picture
  FaceIcon icon = FaceIcon::none;    // without a team
};
OwnerFilterFace ownerFilterFace(const SettingsService& settings, const TeamService& teams,
                                const l10n::AppLocalizations& texts, bool offerAssignedSwitch);

struct OwnerButtonFace {
  bool visible = false;
  bool mayChange = false;  // false: no tap, drawn at half opacity
  std::string tooltip;
  bool highlighted = false;
  std::optional<models::Team> team;
};
OwnerButtonFace ownerButtonFace(const TodoNode& node, const TeamService& teams,
                                const l10n::AppLocalizations& texts);

struct AssigneeButtonFace {
  bool visible = false;
  std::string tooltip;
  bool highlighted = false;
  std::optional<models::TeamMember> member;
};
AssigneeButtonFace assigneeButtonFace(const TodoNode& node, const TeamService& teams,
                                      const l10n::AppLocalizations& texts);

// The owner entry's second line in the context menus: "Only me", or the
// owning team's name (the unnamed text while it is not loaded), followed by
// the inherited note when the node takes its owner from a list above.
std::string ownerEntryLine(const TodoNode& node, const TeamService& teams,
                           const l10n::AppLocalizations& texts);

// Whether the assignee picker is worth opening for the node.
bool mayPickAssignee(const TodoNode& node);

// Applies the owner sheet's choice (none: dismissed). Re-checks the rights,
// so a role lost while the sheet was open changes nothing; gives the node
// the team explicitly (descendants without their own owner follow); a node
// made personal loses its own assignee. Remembers the chosen team as the
// last owner. True when the node changed.
bool applyOwnerChoice(TodoNode& node, const std::optional<OwnerChoice>& choice, const TeamService& teams,
                      SettingsService& settings);

// Applies the assignee sheet's choice to this node only. True when it changed.
bool applyAssigneeChoice(TodoNode& node, const std::optional<AssigneeChoice>& choice,
                         const TeamService& teams);

}  // namespace tamlo::teams
