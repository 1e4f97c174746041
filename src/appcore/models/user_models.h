// The signed-in user's profile (a row of `profiles`).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"  // MapReadError, thrown by fromMap

namespace tamlo::models {

struct AppUser {
  std::string id{};
  std::string email{};                       // "" when the row has none
  std::optional<std::string> displayName{};  // trimmed; none when blank
  bool mfaEnabled = false;
  std::optional<std::string> avatarUrl{};
  std::optional<std::string> avatarPath{};

  // Throws MapReadError when "id" is missing or a value has another type.
  static AppUser fromMap(const nlohmann::json& row);

  // setAvatar: both avatar values come from the arguments, also when none
  // (removes the avatar); otherwise an absent argument keeps the old value.
  AppUser copyWith(std::optional<std::string> avatarPath = std::nullopt,
                   std::optional<std::string> avatarUrl = std::nullopt, bool setAvatar = false) const;

  friend bool operator==(const AppUser&, const AppUser&) = default;
};

}  // namespace tamlo::models
