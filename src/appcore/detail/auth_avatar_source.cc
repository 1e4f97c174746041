#include "detail/auth_avatar_source.h"

namespace tamlo::detail {

platform::Task<std::optional<std::string>> AuthAvatarSource::fetchAvatarUrlFor(std::string userId) {
  // The own picture may have just changed on the account page; the cached
  // profile has it before the backend's answer would.
  if (const auto& me = auth_.cachedUser(); me && me->id == userId) co_return me->avatarUrl;
  co_return co_await auth_.fetchAvatarUrlFor(std::move(userId));
}

}  // namespace tamlo::detail
