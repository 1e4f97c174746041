/*
 * Reads a profile row into AppUser and derives copies that change only the avatar fields.
 */
#include "models/user_models.h"

#include "platform/map_read.h"
#include "platform/text.h"

namespace tamlo::models {

AppUser AppUser::fromMap(const nlohmann::json& row) {
  requireMap(row, "a profile row");
  AppUser u;
  u.id = requireString(row, "id");
  u.email = optString(row, "email").value_or("");
  if (auto name = optString(row, "display_name")) {
    // A display name of only whitespace counts as none, so displayName stays unset instead of
    // holding an empty string.
    std::string_view trimmed = trimText(*name);
    if (!trimmed.empty()) u.displayName = std::string(trimmed);
  }
  u.mfaEnabled = optBool(row, "mfa_enabled").value_or(false);
  u.avatarUrl = optString(row, "avatar_url");
  u.avatarPath = optString(row, "avatar_path");
  return u;
}

AppUser AppUser::copyWith(std::optional<std::string> newAvatarPath, std::optional<std::string> newAvatarUrl,
                          bool setAvatar) const {
  AppUser u = *this;
  // With setAvatar, a call without avatar arguments clears both avatar values; without setAvatar,
  // the same call returns an unchanged copy.
  if (setAvatar) {
    u.avatarPath = std::move(newAvatarPath);
    u.avatarUrl = std::move(newAvatarUrl);
  } else {
    if (newAvatarPath) u.avatarPath = std::move(newAvatarPath);
    if (newAvatarUrl) u.avatarUrl = std::move(newAvatarUrl);
  }
  return u;
}

}  // namespace tamlo::models
