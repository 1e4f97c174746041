// The theme-mode setting and its stored form (the value name).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tamlo::theme {

enum class AppThemeMode { system, dark, light, accessible };

inline constexpr std::array<AppThemeMode, 4> kAppThemeModes = {AppThemeMode::system, AppThemeMode::dark,
                                                               AppThemeMode::light, AppThemeMode::accessible};

// "system", "dark", "light", "accessible".
std::string_view appThemeModeName(AppThemeMode mode);
// The mode whose name equals text exactly; nullopt for anything else.
std::optional<AppThemeMode> parseAppThemeMode(std::string_view text);

}  // namespace tamlo::theme
