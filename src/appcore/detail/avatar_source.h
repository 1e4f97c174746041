// Where the detail page gets the picture address of a note's author. The
// accounts service answers for other users; until it is wired, nobody has one.
#pragma once

#include <optional>
#include <string>

#include "platform/task.h"

namespace tamlo::detail {

class AvatarSource {
 public:
  virtual ~AvatarSource() = default;
  // The author's avatar address; none when there is none or on failure.
  virtual platform::Task<std::optional<std::string>> fetchAvatarUrlFor(std::string userId) = 0;
};

class NoAvatarSource final : public AvatarSource {
 public:
  platform::Task<std::optional<std::string>> fetchAvatarUrlFor(std::string) override {
    co_return std::nullopt;
  }
};

}  // namespace tamlo::detail
