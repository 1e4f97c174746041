// A member's changes to a shared list as the outbox keeps them: each changed
// row with the row it was changed from and when the member changed it; the
// field-by-field merge of a change the backend skipped as stale; and taking
// rows into an open page's tree in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree/todo_node.h"

namespace tamlo::sharing {

inline constexpr const char* kSharedRowsKind = "shared_rows";

struct SharedRowChange {
  nlohmann::ordered_json row;                  // as the push writes it
  std::optional<nlohmann::ordered_json> base;  // none: a row the member added
  int64_t changedAtMs = 0;
};

struct SharedRowsPayload {
  std::string listId;
  std::string ownerId;
  std::string listTitle;  // for what the member is told
  std::vector<SharedRowChange> rows;

  std::string toJson() const;
  // None for text that is not such a payload.
  static std::optional<SharedRowsPayload> parse(const std::string& text);
};

// The columns merged one by one; a row's place (parent and order) is one.
const std::vector<std::vector<std::string>>& sharedRowFieldGroups();

struct MergedRow {
  nlohmann::ordered_json row;  // the stored row with the member's changes on it
  bool differs = false;        // from the stored row: to be pushed again
  // Field groups both changed, where the stored (later) value was kept.
  std::vector<std::string> lost;
};

// Reapplies the member's change (mine over base) onto the stored row. A field
// only the member changed takes the member's value; one both changed to
// different values keeps the later change (the member's time against the
// stored row's stamp). Without a base every differing field counts as both.
MergedRow mergeStaleRow(const nlohmann::ordered_json& mine, const std::optional<nlohmann::ordered_json>& base,
                        const nlohmann::ordered_json& stored, int64_t changedAtMs, int64_t storedAtMs);

// A row as the backend answered it, in the form a push writes, and its
// stamp in milliseconds (0 when none).
nlohmann::ordered_json canonicalSharedRow(const nlohmann::json& stored, const std::string& listId,
                                          const std::string& ownerId);
int64_t sharedRowStampMs(const nlohmann::json& stored);

// Takes a row into the list's tree in place: its fields, and its place when
// the new parent is in the tree and not below the node. False when the
// row's node is not in the tree.
bool takeRowIntoTree(TodoNode& list, const nlohmann::ordered_json& row);
// A row not in the tree yet (added on this device) as a new node under its
// parent; false when it is there already or its parent is not.
bool addRowToTree(TodoNode& list, const nlohmann::ordered_json& row);
// Takes the node out of the tree; false when it is not there.
bool removeFromTree(TodoNode& list, const std::string& id);

}  // namespace tamlo::sharing
