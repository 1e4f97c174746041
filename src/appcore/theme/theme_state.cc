#include "theme/theme_state.h"

namespace tamlo::theme {

ThemeState& ThemeState::instance() {
  static ThemeState state;
  return state;
}

void ThemeState::setPlatformDark(bool dark) {
  if (dark == platformDark_) return;
  platformDark_ = dark;
  notifyListeners();
}

AppThemeMode ThemeState::setting() const {
  return SettingsService::instance().themeMode();
}

void ThemeState::settingsChanged() {
  AppThemeMode now = setting();
  if (now == lastSetting_) return;
  lastSetting_ = now;
  notifyListeners();
}

NodeColorPair resolveNodeTheme(const TodoNode& node) {
  return resolveNodeTheme(node.themeIndex, node.customColorTop, node.customColorBottom);
}

NodeColorPair resolveNodeThemeFor(const TodoNode& node, AppThemeMode mode) {
  return adjustThemeColors(resolveNodeTheme(node), mode);
}

NodeColorPair resolveNodeColors(const TodoNode& node) {
  return resolveNodeThemeFor(node, ThemeState::instance().effectiveMode());
}

Argb resolveHeaderColor(const TodoNode& node) {
  return resolveNodeColors(node).top;
}

Argb resolveHeaderColorForIndex(int64_t themeIndex) {
  return resolveHeaderColorForIndex(themeIndex, ThemeState::instance().effectiveMode());
}

}  // namespace tamlo::theme
