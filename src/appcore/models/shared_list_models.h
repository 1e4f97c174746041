// Lists shared with invited people: the owner's set-up (`shared_lists`),
// the invitations (`shared_list_members`), a member's rights, and the lists
// and tasks that others share with the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree/todo_node.h"

namespace tamlo::models {

struct SharePermissions {
  bool canViewDetails = false;
  bool canCreate = false;
  bool canEdit = false;

  static SharePermissions readOnly() { return {true, false, false}; }
  static SharePermissions readAndEdit() { return {true, true, true}; }

  // Reads "can_view_details", "can_create", "can_edit"; each false when absent.
  static SharePermissions fromMap(const nlohmann::json& row);
  // {"can_view_details", "can_create", "can_edit"} in that order.
  nlohmann::ordered_json toMap() const;

  friend bool operator==(const SharePermissions&, const SharePermissions&) = default;
};

struct SharedListMember {
  std::string id{};
  std::string sharedListId{};
  std::string ownerId{};
  std::string invitedEmail{};
  std::optional<std::string> memberId{};  // set once accepted
  SharePermissions permissions{};
  std::string status{"pending"};
  int64_t createdAt = 0;  // ms since the epoch

  static SharedListMember fromMap(const nlohmann::json& row);
  SharedListMember withPermissions(const SharePermissions& p) const;

  friend bool operator==(const SharedListMember&, const SharedListMember&) = default;
};

struct SharedListConfig {
  std::string id{};
  std::string listId{};
  std::string ownerId{};
  std::optional<std::string> linkToken{};
  bool linkWithDetails = false;
  bool linkEnabled = false;
  std::vector<SharedListMember> members{};

  static SharedListConfig fromMap(const nlohmann::json& row, std::vector<SharedListMember> members = {});
  // Each given value replaces the old one; ids and linkEnabled are kept, and
  // the link token cannot be cleared this way.
  SharedListConfig copyWith(std::optional<std::string> newLinkToken = std::nullopt,
                            std::optional<bool> newLinkWithDetails = std::nullopt,
                            std::optional<std::vector<SharedListMember>> newMembers = std::nullopt) const;

  friend bool operator==(const SharedListConfig&, const SharedListConfig&) = default;
};

// A list someone else shared with the user, as the sharing service builds it.
struct SharedListMeta {
  std::string id{};  // the membership row id
  std::string listId{};
  std::string ownerId{};
  std::string ownerEmail{};
  std::string listTitle{};
  int64_t themeIndex = 0;
  SharePermissions permissions{};

  friend bool operator==(const SharedListMeta&, const SharedListMeta&) = default;
};

// One task of such a list, as the tasks pane shows it.
struct SharedTaskEntry {
  TodoNodePtr taskNode{};
  SharedListMeta listMeta{};
};

}  // namespace tamlo::models
