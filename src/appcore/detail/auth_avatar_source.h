// Author pictures from the accounts: the signed-in user's own from the
// cached profile, everyone else's from the backend (remembered there).
#pragma once

#include "accounts/auth_service.h"
#include "detail/avatar_source.h"

namespace tamlo::detail {

class AuthAvatarSource final : public AvatarSource {
 public:
  explicit AuthAvatarSource(AuthService& auth) : auth_(auth) {}
  platform::Task<std::optional<std::string>> fetchAvatarUrlFor(std::string userId) override;

 private:
  AuthService& auth_;
};

}  // namespace tamlo::detail
