// The desktop's colour-scheme preference as the settings portal reports it
// (namespace "org.freedesktop.appearance", key "color-scheme").
#pragma once

#include <glib.h>

#include <optional>

namespace tamlo::theme {

// 1 → dark (true); 0 (no preference) or 2 (light) → false; anything else,
// including a value of another type, → nullopt. Variants wrapped in variants
// (as older portals answer Read) are unwrapped first.
std::optional<bool> portalPrefersDark(GVariant* value);

}  // namespace tamlo::theme
