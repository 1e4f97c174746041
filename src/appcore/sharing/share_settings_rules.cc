/*
 * Implements the share settings page's screen-free rules: trimming and checking a typed invitation
 * address, choosing earlier invitees as suggestions, mapping a member's status to its look, and
 * testing whether a node lies in a shared list. Addresses are compared only after lower, so letter
 * case never separates two addresses. Both the invite check and the suggestions refuse any address
 * a current member already has.
 */
#include "sharing/share_settings_rules.h"

#include <algorithm>
#include <cctype>

#include "tree/todo_tree_ops.h"

namespace tamlo::sharing {
namespace {

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127; the text is lowered byte
  // by byte, so only single-byte letters change.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isMemberAddress(const std::string& lowerAddress, const std::vector<models::SharedListMember>& members) {
  return std::any_of(members.begin(), members.end(),
                     [&](const auto& m) { return lower(m.invitedEmail) == lowerAddress; });
}

}  // namespace

std::string trimmedAddress(std::string_view fieldText) {
  const auto first = fieldText.find_first_not_of(" \t\r\n");
  // Empty or all-whitespace text gives an empty string, which checkInvite then treats as invalid.
  if (first == std::string_view::npos) return {};
  const auto last = fieldText.find_last_not_of(" \t\r\n");
  return std::string(fieldText.substr(first, last - first + 1));
}

InviteCheck checkInvite(std::string_view fieldText, const std::vector<models::SharedListMember>& members) {
  const std::string address = trimmedAddress(fieldText);
  if (address.empty() || address.find('@') == std::string::npos) return InviteCheck::invalidAddress;
  if (isMemberAddress(lower(address), members)) return InviteCheck::alreadyMember;
  return InviteCheck::ok;
}

std::vector<std::string> inviteSuggestions(const std::vector<std::string>& previous,
                                           std::string_view fieldText,
                                           const std::vector<models::SharedListMember>& members) {
  std::vector<std::string> out;
  const std::string typed = lower(trimmedAddress(fieldText));
  if (typed.empty()) return out;
  for (const auto& address : previous) {
    // Suggestions keep the order of previous, and the loop stops once five have been kept.
    if (out.size() == kMaxInviteSuggestions) break;
    if (lower(address).find(typed) == std::string::npos || isMemberAddress(lower(address), members)) continue;
    out.push_back(address);
  }
  return out;
}

MemberStatusLook memberStatusLook(const std::string& status) {
  if (status == "pending") return MemberStatusLook::pending;
  if (status == "declined") return MemberStatusLook::declined;
  if (status == "left") return MemberStatusLook::left;
  // Any other status, including "accepted" or an unknown one, is shown as active.
  return MemberStatusLook::active;
}

bool liesInSharedList(const TodoNode& root, std::string_view id, const std::set<std::string>& sharedListIds) {
  // With no shared lists, no node can lie in one, so the path walk is skipped.
  if (sharedListIds.empty()) return false;
  // Each node pathTo returns for this id is checked, and only list nodes whose id is in the set
  // count.
  for (const TodoNode* node : pathTo(root, id))
    if (node->isList && sharedListIds.count(node->id)) return true;
  return false;
}

}  // namespace tamlo::sharing
