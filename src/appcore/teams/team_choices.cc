/*
 * Pure helpers behind the team pickers and avatars. They filter and order the assignee candidates,
 * build the owner sheet's rows from the team service's rights, map roles to their texts and pick
 * the letter for an avatar without a picture.
 */
#include "teams/team_choices.h"

#include <glib.h>

#include <algorithm>

#include "l10n/text_case.h"

namespace tamlo::teams {

using models::TeamMember;
using models::TeamRole;

// Keeps the input order apart from the signed-in user's row. Example: kept [A, B, C] with the
// signed-in user in C becomes [C, A, B]; a user not among them changes nothing.
std::vector<TeamMember> assigneeCandidates(const std::vector<TeamMember>& members,
                                           const std::optional<std::string>& signedInUserId) {
  std::vector<TeamMember> kept;
  for (const TeamMember& m : members) {
    if (m.isAccepted() && m.userId && atLeast(m.role, TeamRole::member)) kept.push_back(m);
  }
  if (signedInUserId) {
    auto mine = std::find_if(kept.begin(), kept.end(),
                             [&](const TeamMember& m) { return m.userId == signedInUserId; });
    if (mine != kept.end()) std::rotate(kept.begin(), mine, mine + 1);
  }
  return kept;
}

// The personal row is enabled and hinted only when mayMakePrivate; each team row is enabled when
// canEditOwnedBy allows it. The personal row is marked when there is no current team, otherwise
// the team row with that id.
std::vector<OwnerRow> ownerRows(const TeamService& teams, const l10n::AppLocalizations& texts,
                                bool mayMakePrivate, const std::optional<std::string>& currentTeamId) {
  std::vector<OwnerRow> rows;
  rows.push_back({std::nullopt, texts.ownerPrivate(),
                  mayMakePrivate ? texts.ownerPrivateHint() : texts.ownerPrivateForeign(), mayMakePrivate,
                  !currentTeamId});
  for (const models::Team& t : teams.teams()) {
    const bool editable = teams.canEditOwnedBy(t.id);
    rows.push_back({t.id, teamTitle(texts, t), editable ? texts.ownerTeamHint() : texts.ownerReadOnly(),
                    editable, currentTeamId == t.id});
  }
  return rows;
}

// No role shows a dash.
std::string roleLabel(const l10n::AppLocalizations& texts, std::optional<TeamRole> role) {
  if (!role) return "—";
  switch (*role) {
    case TeamRole::admin:
      return texts.teamRoleAdmin();
    case TeamRole::member:
      return texts.teamRoleMember();
    case TeamRole::observer:
      return texts.teamRoleObserver();
  }
  return "—";
}

std::string roleHint(const l10n::AppLocalizations& texts, TeamRole role) {
  switch (role) {
    case TeamRole::admin:
      return texts.teamRoleAdminHint();
    case TeamRole::member:
      return texts.teamRoleMemberHint();
    case TeamRole::observer:
      return texts.teamRoleObserverHint();
  }
  return {};
}

std::string teamTitle(const l10n::AppLocalizations& texts, const models::Team& team) {
  return team.name.empty() ? texts.teamsUnnamed() : team.name;
}

// The view is copied so the GLib calls get a NUL-terminated string. Invalid UTF-8 or an all-blank
// text gives "?". Example: "  bo" skips both spaces and upper-cases "b" to "B".
std::string avatarLetter(const l10n::AppLocalizations& texts, std::string_view text) {
  const std::string copy(text);
  if (!g_utf8_validate(copy.c_str(), static_cast<gssize>(copy.size()), nullptr)) return "?";
  const char* p = copy.c_str();
  while (*p && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  if (!*p) return "?";
  const char* next = g_utf8_next_char(p);
  return l10n::upperCase(texts, std::string_view(p, static_cast<size_t>(next - p)));
}

}  // namespace tamlo::teams
