// The share settings page's decisions that need no screen: whether a typed
// address may be invited, which earlier invitees to suggest, and how a
// member's status is shown.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/shared_list_models.h"
#include "tree/todo_node.h"

namespace tamlo::sharing {

enum class InviteCheck { invalidAddress, alreadyMember, ok };

// The field's text trimmed: empty or without an at sign is invalid; an
// address any member already has (whatever the status) is refused.
InviteCheck checkInvite(std::string_view fieldText, const std::vector<models::SharedListMember>& members);
std::string trimmedAddress(std::string_view fieldText);

inline constexpr std::size_t kMaxInviteSuggestions = 5;

// Earlier invitees that contain the field's text (trimmed, lower case) and
// are no member's address yet, at most five; none while the field is empty.
std::vector<std::string> inviteSuggestions(const std::vector<std::string>& previous,
                                           std::string_view fieldText,
                                           const std::vector<models::SharedListMember>& members);

enum class MemberStatusLook { pending, declined, left, active };
MemberStatusLook memberStatusLook(const std::string& status);
// Only an accepted member's permission can be changed; only the others can
// be sent the invitation again.
inline bool showsPermissionChoice(const models::SharedListMember& m) {
  return m.status == "accepted";
}
inline bool showsResend(const models::SharedListMember& m) {
  return m.status != "accepted";
}
// Read only is shown while the member may neither create nor edit.
inline bool showsAsReadOnly(const models::SharePermissions& p) {
  return !p.canCreate && !p.canEdit;
}

// Whether the node of this id lies in (or is) one of the lists the user
// shares with others: its task pages then work in their shared context.
bool liesInSharedList(const TodoNode& root, std::string_view id, const std::set<std::string>& sharedListIds);

}  // namespace tamlo::sharing
