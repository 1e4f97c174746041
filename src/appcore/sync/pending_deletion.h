// A task deleted for good whose deletion has not reached the backend yet.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tree/todo_node.h"

namespace tamlo {

struct PendingDeletion {
  int64_t changeTime = 0;
  std::optional<std::string> ownerUserId{};
  std::optional<std::string> ownerTeamId{};

  static PendingDeletion fromNode(const TodoNode& node);
  // A bare number is read as the change time. Throws
  // MapReadError when "o" or "t" is neither text nor null.
  static PendingDeletion fromJson(const nlohmann::json& value);
  nlohmann::ordered_json toJson() const;
  friend bool operator==(const PendingDeletion&, const PendingDeletion&) = default;
};

}  // namespace tamlo
