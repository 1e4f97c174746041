/*
 * Tracks the platform brightness and the last seen theme mode, notifies listeners only when either
 * one really changes, and derives node and header colours from the effective mode of the two.
 */
#include "theme/theme_state.h"

namespace tamlo::theme {

void ThemeState::setPlatformDark(bool dark) {
  if (dark == platformDark_) return;
  platformDark_ = dark;
  notifyListeners();
}

AppThemeMode ThemeState::setting() const {
  return settings_.themeMode();
}

void ThemeState::settingsChanged() {
  AppThemeMode now = setting();
  // Compared with the last seen mode, so repeated settings notifications with the same mode stay
  // silent.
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

NodeColorPair ThemeState::nodeColors(const TodoNode& node) const {
  return resolveNodeThemeFor(node, effectiveMode());
}

Argb ThemeState::headerColorForIndex(int64_t themeIndex) const {
  return resolveHeaderColorForIndex(themeIndex, effectiveMode());
}

}  // namespace tamlo::theme
