/*
 * Reads team and membership rows from JSON maps, and turns the three team roles into ranks and
 * into their text names and back. The fromMap functions check that the row is a map and require
 * its id fields, with the map_read helpers reporting a bad row. A membership whose role is missing
 * or unknown still reads, as observer, with one log line. The ranks feed atLeast, which
 * TeamPermissions uses to let members edit content and admins manage the team.
 */
#include "models/team_models.h"

#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "platform/text.h"

namespace tamlo::models {
namespace {

// Row texts go into the log escaped and cut short.
std::string logText(std::string_view text) {
  // At most the first 64 bytes of the text go in, escaped as a JSON string, so a long or odd row
  // value cannot flood or break the log line.
  std::string out;
  appendJsonString(out, text.substr(0, 64));
  return out;
}

}  // namespace

int teamRoleRank(TeamRole role) {
  switch (role) {
    case TeamRole::observer:
      return 1;
    case TeamRole::member:
      return 2;
    case TeamRole::admin:
      return 3;
  }
  // Only a value outside the three enumerators gets here, and it ranks lowest, like observer.
  return 1;
}

bool atLeast(TeamRole role, TeamRole minimum) {
  return teamRoleRank(role) >= teamRoleRank(minimum);
}

std::string_view teamRoleName(TeamRole role) {
  switch (role) {
    case TeamRole::observer:
      return "observer";
    case TeamRole::member:
      return "member";
    case TeamRole::admin:
      return "admin";
  }
  // As in teamRoleRank, a value outside the enumerators is named as the least right.
  return "observer";
}

// The match is exact and case-sensitive, so "Admin" or " admin" gives nullopt, which fromMap reads
// as observer.
std::optional<TeamRole> teamRoleFromName(std::string_view name) {
  if (name == "observer") return TeamRole::observer;
  if (name == "member") return TeamRole::member;
  if (name == "admin") return TeamRole::admin;
  return std::nullopt;
}

Team Team::fromMap(const nlohmann::json& row) {
  requireMap(row, "a team row");
  Team t;
  t.id = requireString(row, "id");
  // A name that is absent becomes "" before trimming, so Team::name is never unset.
  t.name = std::string(trimText(optString(row, "name").value_or("")));
  t.createdBy = requireString(row, "created_by");
  t.avatarUrl = optString(row, "avatar_url");
  t.avatarPath = optString(row, "avatar_path");
  return t;
}

TeamMember TeamMember::fromMap(const nlohmann::json& row) {
  requireMap(row, "a team member row");
  TeamMember m;
  m.id = requireString(row, "id");
  m.teamId = requireString(row, "team_id");
  m.invitedEmail = optString(row, "invited_email").value_or("");
  // A role we do not know must not grant editing: it reads as the least right.
  const nlohmann::json* role = findValue(row, "role");
  std::optional<TeamRole> known;
  // A role that is present but not text leaves known empty, so it takes the same observer path as
  // an unknown name.
  if (role && role->is_string()) known = teamRoleFromName(role->get_ref<const std::string&>());
  if (known) {
    m.role = *known;
  } else {
    m.role = TeamRole::observer;
    // The log line says which case applied: an unknown name, a value of another JSON type, or no
    // role at all.
    log::line("teams", "membership " + logText(m.id) + " has " +
                           (role ? (role->is_string() ? "role " + logText(role->get_ref<const std::string&>())
                                                      : std::string("a role of type ") + role->type_name())
                                 : std::string("no role")) +
                           "; reading it as observer");
  }
  // Without a status column the member counts as pending, so isPending holds for such rows.
  m.status = optString(row, "status").value_or("pending");
  m.userId = optString(row, "user_id");
  return m;
}

const std::string& TeamMember::displayLabel() const {
  // A name that is set but empty falls back to the invited address, which is itself "" when the
  // row had none.
  if (displayName && !displayName->empty()) return *displayName;
  return invitedEmail;
}

TeamMember TeamMember::withProfile(std::optional<std::string> name, std::optional<std::string> avatar) const {
  // Both profile fields are replaced even when the argument is nullopt, so a later call with no
  // name clears one set before.
  TeamMember m = *this;
  m.displayName = std::move(name);
  m.avatarUrl = std::move(avatar);
  return m;
}

}  // namespace tamlo::models
