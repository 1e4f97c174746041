// Teams, memberships and the rights that follow from a member's role
// (rows of `teams` and `team_members`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"  // MapReadError, thrown by fromMap

namespace tamlo::models {

// In rank order: observer 1, member 2, admin 3.
enum class TeamRole { observer, member, admin };

int teamRoleRank(TeamRole role);
// True when role ranks at least as high as minimum.
bool atLeast(TeamRole role, TeamRole minimum);
// "observer", "member", "admin": the text form in `team_members.role`.
std::string_view teamRoleName(TeamRole role);
std::optional<TeamRole> teamRoleFromName(std::string_view name);

struct Team {
  std::string id{};
  std::string name{};  // trimmed; "" when absent
  std::string createdBy{};
  std::optional<std::string> avatarUrl{};
  std::optional<std::string> avatarPath{};

  static Team fromMap(const nlohmann::json& row);
  friend bool operator==(const Team&, const Team&) = default;
};

struct TeamMember {
  std::string id{};
  std::string teamId{};
  std::string invitedEmail{};  // "" when absent
  TeamRole role = TeamRole::observer;
  std::string status{"pending"};
  std::optional<std::string> userId{};
  // From the member's profile; the team service fills them in.
  std::optional<std::string> displayName{};
  std::optional<std::string> avatarUrl{};

  // A role that is missing or not one of the three names reads as observer,
  // the least right, with one log line.
  static TeamMember fromMap(const nlohmann::json& row);

  bool isPending() const { return status == "pending"; }
  bool isAccepted() const { return status == "accepted"; }
  // The profile name when set and not empty, else the invited address.
  const std::string& displayLabel() const;
  // A copy completed from the member's profile, row fields kept.
  TeamMember withProfile(std::optional<std::string> name, std::optional<std::string> avatar) const;

  friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

struct TeamPermissions {
  TeamRole effectiveRole = TeamRole::observer;

  bool canEditContent() const { return atLeast(effectiveRole, TeamRole::member); }
  bool canManageTeam() const { return atLeast(effectiveRole, TeamRole::admin); }
};

}  // namespace tamlo::models
