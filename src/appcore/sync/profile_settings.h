// The user's choices that follow the account from device to device: theme
// mode, language, and the root list's theme and colours, kept in the user's
// profile row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {
class SettingsService;
namespace platform::backend {
class RestClient;
}

namespace profile_settings {

// Colours travel as signed 32-bit integers.
int64_t toSignedColour(uint32_t argb);
uint32_t fromSignedColour(int64_t value);

// The theme mode and language as they were when a pull was queued: a pull
// never overwrites a choice the user made after that.
struct QueuedChoices {
  std::string themeMode;
  std::optional<std::string> locale;
};
QueuedChoices choicesOf(const SettingsService& settings);

// Writes the current theme mode and language, and with a root its theme and
// colours. Logs its failure and never throws.
platform::Task<void> push(platform::backend::RestClient& rest, SettingsService& settings, std::string userId,
                          TodoNodePtr root);

// Applies the stored values to the settings and the root. A profile that
// never stored a theme mode holds no choice yet: the local one is kept and
// written up instead (true is returned then). Logs its failure; never throws.
platform::Task<bool> pull(platform::backend::RestClient& rest, SettingsService& settings, TodoNodePtr root,
                          std::string userId, QueuedChoices queued);

}  // namespace profile_settings
}  // namespace tamlo
