// The theme in effect right now: the theme-mode setting together with the
// platform's brightness (reported by the GTK side). Screens read the palette
// and node colours here and listen for changes.
#pragma once

#include "settings/settings_service.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "theme/node_colors.h"
#include "tree/todo_node.h"

namespace tamlo::theme {

class ThemeState : public ChangeNotifier {
 public:
  // settings must outlive the state.
  explicit ThemeState(const SettingsService& settings) : settings_(settings) {}

  // The platform's brightness; a change notifies. Set by the GTK side.
  bool platformDark() const { return platformDark_; }
  void setPlatformDark(bool dark);

  // Settings' theme mode; notifies when it changed since the last call (the
  // GTK side calls it on every settings notification).
  void settingsChanged();

  AppThemeMode setting() const;
  AppThemeMode effectiveMode() const { return effectiveThemeMode(setting(), platformDark_); }
  bool isDarkChrome() const { return theme::isDarkChrome(setting(), platformDark_); }
  const AppPalette& palette() const { return AppPalette::forSetting(setting(), platformDark_); }
  const AppTheme& theme() const { return appThemeFor(setting(), platformDark_); }

  // What rows, headers and badges paint in the theme in effect.
  NodeColorPair nodeColors(const TodoNode& node) const;
  Argb headerColor(const TodoNode& node) const { return nodeColors(node).top; }
  Argb headerColorForIndex(int64_t themeIndex) const;

 private:
  const SettingsService& settings_;
  bool platformDark_ = false;
  AppThemeMode lastSetting_ = AppThemeMode::system;
};

// The node's pair at its theme index, with its custom colours.
NodeColorPair resolveNodeTheme(const TodoNode& node);
NodeColorPair resolveNodeThemeFor(const TodoNode& node, AppThemeMode mode);

}  // namespace tamlo::theme
