/*
 * Builds and applies owner filters. The all and mine filters are shared static instances, and a
 * team filter carries its team id. parse and encode map the stored text both ways: empty for all,
 * kMineText for mine, otherwise a team id. resolved drops a team filter to all when its team is
 * missing from a known list. accepts tests one owner team id, and the node helpers build on it;
 * passesOwnerSelection also adds the assigned-to-me test.
 */
#include "tree/owner_filter.h"

#include <algorithm>

namespace tamlo {

const OwnerFilter& OwnerFilter::all() {
  static const OwnerFilter filter(OwnerFilterKind::all, std::nullopt);
  return filter;
}

const OwnerFilter& OwnerFilter::mine() {
  static const OwnerFilter filter(OwnerFilterKind::mine, std::nullopt);
  return filter;
}

OwnerFilter OwnerFilter::forTeam(std::string teamId) {
  // forTeam and parse agree: empty text gives all and the mine text gives mine, so encode of any
  // filter made here parses back to an equal one.
  if (teamId.empty()) return all();
  if (teamId == kMineText) return mine();
  return OwnerFilter(OwnerFilterKind::team, std::move(teamId));
}

OwnerFilter OwnerFilter::parse(std::optional<std::string_view> text) {
  if (!text || text->empty()) return all();
  if (*text == kMineText) return mine();
  return OwnerFilter(OwnerFilterKind::team, std::string(*text));
}

std::string OwnerFilter::encode() const {
  switch (kind_) {
    case OwnerFilterKind::all:
      return "";
    case OwnerFilterKind::mine:
      return std::string(kMineText);
    case OwnerFilterKind::team:
      return teamId_.value_or("");
  }
  return "";
}

std::string OwnerFilter::toString() const {
  std::string text = encode();
  return "OwnerFilter(" + (text.empty() ? std::string("all") : text) + ")";
}

OwnerFilter OwnerFilter::resolved(const std::vector<std::string>* teamIds) const {
  if (kind_ != OwnerFilterKind::team || teamIds == nullptr) return *this;
  // Only reached for a team filter, so teamId_ is set; the team must match a list entry exactly.
  if (std::find(teamIds->begin(), teamIds->end(), *teamId_) != teamIds->end()) return *this;
  return all();
}

bool OwnerFilter::accepts(std::optional<std::string_view> ownerTeamId) const {
  switch (kind_) {
    case OwnerFilterKind::all:
      return true;
    case OwnerFilterKind::mine:
      // A node with no owning team is personal, so mine accepts exactly the nodes without
      // ownerTeamId.
      return !ownerTeamId.has_value();
    case OwnerFilterKind::team:
      return ownerTeamId.has_value() && *ownerTeamId == *teamId_;
  }
  return true;
}

bool isMyResponsibility(std::optional<std::string_view> assigneeId, std::optional<std::string_view> myUserId,
                        std::optional<std::string_view> ownerTeamId) {
  // Personal nodes always count as mine, whatever their assignee.
  if (!ownerTeamId) return true;
  if (!myUserId) return false;
  return assigneeId == myUserId;
}

bool passesOwnerSelection(const TodoNode& node, const OwnerFilter& filter, bool assignedToMeOnly,
                          const std::optional<std::string>& myUserId) {
  if (!filter.accepts(node.ownerTeamId)) return false;
  return !assignedToMeOnly || isMyResponsibility(node.assigneeId, myUserId, node.ownerTeamId);
}

std::vector<TodoNodePtr> filterByOwner(const std::vector<TodoNodePtr>& children, const OwnerFilter& filter) {
  // Returns a copy without looping, so null children are kept only in this case; the loop below
  // skips them.
  if (filter.kind() == OwnerFilterKind::all) return children;
  std::vector<TodoNodePtr> out;
  for (const TodoNodePtr& child : children) {
    if (child && filter.accepts(child->ownerTeamId)) out.push_back(child);
  }
  return out;
}

}  // namespace tamlo
