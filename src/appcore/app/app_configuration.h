// What the application component applies to every screen at once: the title,
// the theme in effect and the language in effect. AppConfigurationModel
// recomputes it on every settings notification and on every change of the
// desktop's light or dark appearance, and tells its listeners to rebuild.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_service.h"
#include "theme/app_theme.h"

namespace tamlo {

inline constexpr std::string_view kAppTitle = "velkanstrom tamlo";
inline constexpr int kThemeChangeAnimationMs = 200;

struct AppConfiguration {
  theme::AppThemeMode themeMode = theme::AppThemeMode::system;  // the setting
  const theme::AppTheme* theme = nullptr;                       // the theme in effect
  std::string language;                                         // one of the nine supported codes

  friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

// system follows the desktop's appearance; light, dark and accessible are
// fixed. The language: the setting, else the desktop's languages, else German.
AppConfiguration appConfigurationFor(const SettingsService& settings, bool desktopDark,
                                     const std::vector<std::string>& desktopLanguages);

class AppConfigurationModel : public ChangeNotifier {
 public:
  // Listens to settings for its own lifetime.
  AppConfigurationModel(SettingsService& settings, bool desktopDark);

  const AppConfiguration& current() const { return current_; }
  bool desktopDark() const { return desktopDark_; }
  // From the UI side's watch of the desktop setting; notifies when it differs.
  void setDesktopDark(bool dark);

 private:
  void recompute();

  SettingsService& settings_;
  bool desktopDark_;
  AppConfiguration current_;
  ListenerSubscription subscription_;
};

}  // namespace tamlo
