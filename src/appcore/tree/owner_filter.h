// Which nodes the task views show by owner: all, the user's personal ones
// ("mine": no owning team) or those of one team; and the separate
// "assigned to me only" test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

enum class OwnerFilterKind { all, mine, team };

class OwnerFilter {
 public:
  static constexpr std::string_view kMineText = "@mine";

  static const OwnerFilter& all();
  static const OwnerFilter& mine();
  static OwnerFilter forTeam(std::string teamId);

  // none or "" → all; "@mine" → mine; any other text → that team (unchecked).
  static OwnerFilter parse(std::optional<std::string_view> text);

  OwnerFilterKind kind() const { return kind_; }
  // Set for the kind team only.
  const std::optional<std::string>& teamId() const { return teamId_; }

  // The stored form: "" for all, "@mine" for mine, the team id for a team.
  std::string encode() const;
  // "OwnerFilter(all)", "OwnerFilter(@mine)", "OwnerFilter(<team id>)".
  std::string toString() const;

  // A team filter whose team is not among teamIds becomes all; without a list
  // (teams not loaded yet) every filter stays as it is.
  OwnerFilter resolved(const std::vector<std::string>* teamIds) const;
  OwnerFilter resolved(const std::optional<std::vector<std::string>>& teamIds) const {
    return resolved(teamIds ? &*teamIds : nullptr);
  }

  // all: every owner; mine: no owning team; team: that team only.
  bool accepts(std::optional<std::string_view> ownerTeamId) const;
  bool accepts(const TodoNode& node) const { return accepts(node.ownerTeamId); }

  bool operator==(const OwnerFilter& other) const = default;

 private:
  OwnerFilter(OwnerFilterKind kind, std::optional<std::string> teamId)
      : kind_(kind), teamId_(std::move(teamId)) {}
  OwnerFilterKind kind_ = OwnerFilterKind::all;
  std::optional<std::string> teamId_;
};

// True for a personal node; for a team node false when nobody is signed in,
// else whether it is assigned to the signed-in user.
bool isMyResponsibility(std::optional<std::string_view> assigneeId, std::optional<std::string_view> myUserId,
                        std::optional<std::string_view> ownerTeamId);

// The owner filter and, when assignedToMeOnly is on, isMyResponsibility.
bool passesOwnerSelection(const TodoNode& node, const OwnerFilter& filter, bool assignedToMeOnly,
                          const std::optional<std::string>& myUserId);

// The children that the filter accepts, in order (all of them for the kind
// all); "assigned to me only" is not applied here.
std::vector<TodoNodePtr> filterByOwner(const std::vector<TodoNodePtr>& children, const OwnerFilter& filter);

}  // namespace tamlo

template <>
struct std::hash<tamlo::OwnerFilter> {
  size_t operator()(const tamlo::OwnerFilter& f) const noexcept {
    size_t h = std::hash<int>{}(static_cast<int>(f.kind()));
    if (f.teamId()) h ^= std::hash<std::string>{}(*f.teamId()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
