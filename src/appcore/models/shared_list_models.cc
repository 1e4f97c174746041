/*
 * Reads the rows of list sharing into value types and makes changed copies of them without
 * touching the originals. A member's rights are flat columns of the member's own row, so fromMap
 * reads them from that row. SharedListConfig does not read its members itself; the caller passes
 * them in.
 */
#include "models/shared_list_models.h"

#include "models/iso_time.h"
#include "platform/map_read.h"

namespace tamlo::models {

SharePermissions SharePermissions::fromMap(const nlohmann::json& row) {
  // Each missing flag is false, and the values fill canViewDetails, canCreate and canEdit in their
  // declared order.
  return {optBool(row, "can_view_details").value_or(false), optBool(row, "can_create").value_or(false),
          optBool(row, "can_edit").value_or(false)};
}

nlohmann::ordered_json SharePermissions::toMap() const {
  // ordered_json keeps insertion order, so the keys come out in the order they are set below.
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["can_view_details"] = canViewDetails;
  m["can_create"] = canCreate;
  m["can_edit"] = canEdit;
  return m;
}

SharedListMember SharedListMember::fromMap(const nlohmann::json& row) {
  requireMap(row, "a shared list member row");
  SharedListMember m;
  m.id = requireString(row, "id");
  m.sharedListId = requireString(row, "shared_list_id");
  m.ownerId = requireString(row, "owner_id");
  m.invitedEmail = requireString(row, "invited_email");
  m.memberId = optString(row, "member_id");
  m.permissions = SharePermissions::fromMap(row);
  // A row without a status counts as a pending invitation.
  m.status = optString(row, "status").value_or("pending");
  m.createdAt = requireIsoTime(row, "created_at");
  return m;
}

SharedListMember SharedListMember::withPermissions(const SharePermissions& p) const {
  // A copy with only the rights replaced; every other field stays the same.
  SharedListMember m = *this;
  m.permissions = p;
  return m;
}

SharedListConfig SharedListConfig::fromMap(const nlohmann::json& row, std::vector<SharedListMember> members) {
  requireMap(row, "a shared list row");
  SharedListConfig c;
  c.id = requireString(row, "id");
  c.listId = requireString(row, "list_id");
  c.ownerId = requireString(row, "owner_id");
  c.linkToken = optString(row, "link_token");
  c.linkWithDetails = optBool(row, "link_with_details").value_or(false);
  c.linkEnabled = optBool(row, "link_enabled").value_or(false);
  // Members come from the caller, not from the row; the default is an empty list.
  c.members = std::move(members);
  return c;
}

SharedListConfig SharedListConfig::copyWith(std::optional<std::string> newLinkToken,
                                            std::optional<bool> newLinkWithDetails,
                                            std::optional<std::vector<SharedListMember>> newMembers) const {
  SharedListConfig c = *this;
  // A nullopt argument means "keep", so a set link token can be replaced but never cleared here.
  if (newLinkToken) c.linkToken = std::move(newLinkToken);
  if (newLinkWithDetails) c.linkWithDetails = *newLinkWithDetails;
  if (newMembers) c.members = std::move(*newMembers);
  return c;
}

}  // namespace tamlo::models
