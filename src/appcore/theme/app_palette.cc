/*
 * Builds three fixed colour tables (accessible, dark and light), each an array of 18 ARGB values
 * indexed by the PaletteRole value, and hands each out as a function-local static that is built on
 * first use and shared by every caller. forSetting returns the accessible table for that setting
 * and otherwise asks isDarkChrome whether the setting and the platform brightness mean dark. The
 * role list and the role names follow the enum's declaration order, so a caller can loop over
 * every role and label it.
 */
#include "theme/app_palette.h"

namespace tamlo::theme {
namespace {

constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kBlack = 0xFF000000;

// Entries must stay in PaletteRole order, because role() indexes colors_ by the enum value. Both
// flags are true, which makes this table dark chrome and accessible. Almost every role is plain
// black or white; overlaySoft is white with alpha round(0.24 × 255) = 61.
AppPalette buildAccessible() {
  return AppPalette(
      {
          kBlack,                     // bg
          kBlack,                     // surface1
          kBlack,                     // surface2
          kBlack,                     // dialogBg
          kWhite,                     // textStrong
          kWhite,                     // textBody
          kWhite,                     // textMuted
          kWhite,                     // textFaint
          kWhite,                     // textVeryFaint
          kWhite,                     // borderSoft
          withOpacity(kWhite, 0.24),  // overlaySoft
          kWhite,                     // accent
          0xFFFF8A80,                 // destructive
          kWhite,                     // snackBg
          kBlack,                     // snackText
          0xFF82B1FF,                 // statusInfo
          0xFF80E27E,                 // statusPositive
          0xFFFFCC80,                 // statusWarn
      },
      true, true);
}

// The text roles are white at falling opacity rather than separate greys; for example, textMuted
// gets alpha round(0.54 × 255) = round(137.7) = 138. Flags: dark chrome, not accessible.
AppPalette buildDark() {
  return AppPalette(
      {
          kBlack,                     // bg
          0xFF1A1A1A,                 // surface1
          0xFF141414,                 // surface2
          0xFF1E1E1E,                 // dialogBg
          kWhite,                     // textStrong
          withOpacity(kWhite, 0.70),  // textBody
          withOpacity(kWhite, 0.54),  // textMuted
          withOpacity(kWhite, 0.38),  // textFaint
          withOpacity(kWhite, 0.24),  // textVeryFaint
          withOpacity(kWhite, 0.12),  // borderSoft
          withOpacity(kWhite, 0.08),  // overlaySoft
          0xFF4FC3F7,                 // accent
          0xFFFF6B6B,                 // destructive
          0xFF333333,                 // snackBg
          kWhite,                     // snackText
          0xFF448AFF,                 // statusInfo
          0xFF69F0AE,                 // statusPositive
          0xFFFFA726,                 // statusWarn
      },
      true, false);
}

// Unlike dark, the text roles are opaque greys. overlaySoft is black at alpha round(0.06 × 255) =
// 15. Both flags are false.
AppPalette buildLight() {
  return AppPalette(
      {
          kWhite,                     // bg
          0xFFF5F5F5,                 // surface1
          0xFFEEEEEE,                 // surface2
          kWhite,                     // dialogBg
          0xFF111111,                 // textStrong
          0xFF333333,                 // textBody
          0xFF555555,                 // textMuted
          0xFF777777,                 // textFaint
          0xFFAAAAAA,                 // textVeryFaint
          0xFFE0E0E0,                 // borderSoft
          withOpacity(kBlack, 0.06),  // overlaySoft
          0xFF0277BD,                 // accent
          0xFFC62828,                 // destructive
          0xFF222222,                 // snackBg
          kWhite,                     // snackText
          0xFF1565C0,                 // statusInfo
          0xFF1B7A3F,                 // statusPositive
          0xFFB25000,                 // statusWarn
      },
      false, false);
}

// The order must match PaletteRole, because paletteRoleName reads this array at the enum's numeric
// value.
constexpr std::array<std::string_view, kPaletteRoleCount> kRoleNames = {
    "bg",          "surface1",  "surface2",      "dialogBg",   "textStrong",     "textBody",
    "textMuted",   "textFaint", "textVeryFaint", "borderSoft", "overlaySoft",    "accent",
    "destructive", "snackBg",   "snackText",     "statusInfo", "statusPositive", "statusWarn",
};

}  // namespace

const std::array<PaletteRole, kPaletteRoleCount>& allPaletteRoles() {
  // The lambda runs once, on the first call; the language guarantees that a function-local static
  // is initialised only once, even when first calls overlap.
  static const auto roles = [] {
    std::array<PaletteRole, kPaletteRoleCount> out{};
    // The enum has no explicit values, so its members are 0 through kPaletteRoleCount − 1 and this
    // loop yields each role exactly once.
    for (size_t i = 0; i < kPaletteRoleCount; ++i) out[i] = static_cast<PaletteRole>(i);
    return out;
  }();
  return roles;
}

std::string_view paletteRoleName(PaletteRole role) {
  auto i = static_cast<size_t>(role);
  // A value outside the enumerators, such as one produced by a cast, gets "?" instead of an
  // out-of-range read.
  return i < kRoleNames.size() ? kRoleNames[i] : std::string_view("?");
}

// Each palette lives until the program ends, so callers may keep the returned reference.
const AppPalette& AppPalette::accessible() {
  static const AppPalette palette = buildAccessible();
  return palette;
}
const AppPalette& AppPalette::dark() {
  static const AppPalette palette = buildDark();
  return palette;
}
const AppPalette& AppPalette::light() {
  static const AppPalette palette = buildLight();
  return palette;
}

bool isDarkChrome(AppThemeMode setting, bool platformDark) {
  switch (setting) {
    case AppThemeMode::dark:
    case AppThemeMode::accessible:
      return true;
    case AppThemeMode::light:
      return false;
    case AppThemeMode::system:
      return platformDark;
  }
  // Reached only for a value that is none of the four enumerators; it then falls back to the
  // platform brightness.
  return platformDark;
}

const AppPalette& AppPalette::forSetting(AppThemeMode setting, bool platformDark) {
  // This must come first, because isDarkChrome returns true for accessible and would otherwise
  // select the dark table.
  if (setting == AppThemeMode::accessible) return accessible();
  return theme::isDarkChrome(setting, platformDark) ? dark() : light();
}

}  // namespace tamlo::theme
