// The colour roles every screen reads. Three columns: accessible (whatever the
// platform says), dark and light; the setting and the platform's brightness
// pick one.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "settings/app_theme_mode.h"
#include "theme/color.h"

namespace tamlo::theme {

enum class PaletteRole {
  bg,
  surface1,
  surface2,
  dialogBg,
  textStrong,
  textBody,
  textMuted,
  textFaint,
  textVeryFaint,
  borderSoft,
  overlaySoft,
  accent,
  destructive,
  snackBg,
  snackText,
  statusInfo,
  statusPositive,
  statusWarn,
};
inline constexpr size_t kPaletteRoleCount = 18;

// The roles in declaration order, for sheets and tests.
const std::array<PaletteRole, kPaletteRoleCount>& allPaletteRoles();
// The role's name as written in code ("bg", "textStrong", ...).
std::string_view paletteRoleName(PaletteRole role);

class AppPalette {
 public:
  // The palette for a theme-mode setting; platformDark is the platform's
  // brightness, consulted only for the system setting.
  static const AppPalette& forSetting(AppThemeMode setting, bool platformDark);
  static const AppPalette& accessible();
  static const AppPalette& dark();
  static const AppPalette& light();

  // True for the dark and accessible columns.
  bool isDarkChrome() const { return darkChrome_; }
  bool isAccessible() const { return accessible_; }

  Argb role(PaletteRole r) const { return colors_[static_cast<size_t>(r)]; }

  Argb bg() const { return role(PaletteRole::bg); }
  Argb surface1() const { return role(PaletteRole::surface1); }
  Argb surface2() const { return role(PaletteRole::surface2); }
  Argb dialogBg() const { return role(PaletteRole::dialogBg); }
  Argb textStrong() const { return role(PaletteRole::textStrong); }
  Argb textBody() const { return role(PaletteRole::textBody); }
  Argb textMuted() const { return role(PaletteRole::textMuted); }
  Argb textFaint() const { return role(PaletteRole::textFaint); }
  Argb textVeryFaint() const { return role(PaletteRole::textVeryFaint); }
  Argb borderSoft() const { return role(PaletteRole::borderSoft); }
  Argb overlaySoft() const { return role(PaletteRole::overlaySoft); }
  Argb accent() const { return role(PaletteRole::accent); }
  Argb destructive() const { return role(PaletteRole::destructive); }
  Argb snackBg() const { return role(PaletteRole::snackBg); }
  Argb snackText() const { return role(PaletteRole::snackText); }
  Argb statusInfo() const { return role(PaletteRole::statusInfo); }
  Argb statusPositive() const { return role(PaletteRole::statusPositive); }
  Argb statusWarn() const { return role(PaletteRole::statusWarn); }

  using Colors = std::array<Argb, kPaletteRoleCount>;
  AppPalette(Colors colors, bool darkChrome, bool accessible)
      : colors_(colors), darkChrome_(darkChrome), accessible_(accessible) {}

 private:
  Colors colors_;
  bool darkChrome_;
  bool accessible_;
};

// True for the dark and accessible settings, false for light, and for system
// exactly when the platform is dark.
bool isDarkChrome(AppThemeMode setting, bool platformDark);

}  // namespace tamlo::theme
