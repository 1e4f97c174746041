// The decisions behind the team pickers and avatars, without widgets: which
// members the assignee sheet offers and in what order, the rows of the owner
// sheet, the role texts and the letter of a picture without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/team_models.h"
#include "teams/team_access.h"

namespace tamlo::teams {

// A choice of the assignee sheet; no user id means nobody. A dismissed sheet
// gives no choice at all.
struct AssigneeChoice {
  std::optional<std::string> userId;
  friend bool operator==(const AssigneeChoice&, const AssigneeChoice&) = default;
};

// A choice of the owner sheet; no team id means personal.
struct OwnerChoice {
  std::optional<std::string> teamId;
  friend bool operator==(const OwnerChoice&, const OwnerChoice&) = default;
};

// Accepted members and admins with a user id, newest first, the signed-in
// user's row moved to the top.
std::vector<models::TeamMember> assigneeCandidates(const std::vector<models::TeamMember>& members,
                                                   const std::optional<std::string>& signedInUserId);

struct OwnerRow {
  std::optional<std::string> teamId;  // none: the personal row
  std::string title;
  std::string subtitle;
  bool enabled = false;
  bool marked = false;
};

// The personal row, then one row per loaded team in team order.
std::vector<OwnerRow> ownerRows(const TeamService& teams, const l10n::AppLocalizations& texts,
                                bool mayMakePrivate, const std::optional<std::string>& currentTeamId);

std::string roleLabel(const l10n::AppLocalizations& texts, std::optional<models::TeamRole> role);
std::string roleHint(const l10n::AppLocalizations& texts, models::TeamRole role);
// The team's name, or the unnamed text.
std::string teamTitle(const l10n::AppLocalizations& texts, const models::Team& team);

// The first character of the trimmed text, upper-cased in the catalogue's
// language (whole UTF-8 characters); "?" when the text is blank.
std::string avatarLetter(const l10n::AppLocalizations& texts, std::string_view text);

}  // namespace tamlo::teams
