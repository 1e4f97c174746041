/*
 * Derives the configuration from the settings, the desktop's dark flag and its languages. The
 * model keeps a copy that is rebuilt in full on each settings notification or change of the flag,
 * before listeners are told.
 */
#include "app/app_configuration.h"

namespace tamlo {

AppConfiguration appConfigurationFor(const SettingsService& settings, bool desktopDark,
                                     const std::vector<std::string>& desktopLanguages) {
  AppConfiguration config;
  config.themeMode = settings.themeMode();
  config.theme = &theme::appThemeFor(settings.themeMode(), desktopDark);
  config.language = appLocaleInEffect(settings.locale(), desktopLanguages);
  return config;
}

AppConfigurationModel::AppConfigurationModel(SettingsService& settings, bool desktopDark)
    : settings_(settings), desktopDark_(desktopDark) {
  current_ = appConfigurationFor(settings_, desktopDark_, desktopLanguages());
  // Every settings notification rebuilds the whole configuration.
  subscription_ = ListenerSubscription(settings_, [this] {
    recompute();
    notifyListeners();
  });
}

void AppConfigurationModel::setDesktopDark(bool dark) {
  // An unchanged flag neither recomputes nor notifies, so repeated reports of the same appearance
  // cause no rebuild.
  if (dark == desktopDark_) return;
  desktopDark_ = dark;
  recompute();
  notifyListeners();
}

void AppConfigurationModel::recompute() {
  current_ = appConfigurationFor(settings_, desktopDark_, desktopLanguages());
}

}  // namespace tamlo
