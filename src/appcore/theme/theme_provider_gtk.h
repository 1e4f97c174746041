// Installs the generated style sheet on the screen and keeps it in step with
// the theme-mode setting and the platform's light or dark preference.
#pragma once

#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>

#include <optional>
#include <string>

#include "platform/task.h"
#include "settings/settings_service.h"

typedef struct _GSettings GSettings;
typedef struct _GDBusConnection GDBusConnection;

namespace tamlo::theme {

class ThemeState;

class ThemeProvider {
 public:
  // Both must outlive the provider.
  ThemeProvider(ThemeState& state, SettingsService& settings);
  ~ThemeProvider();
  ThemeProvider(const ThemeProvider&) = delete;
  ThemeProvider& operator=(const ThemeProvider&) = delete;

  // Adds the sheet to the default screen (application priority), reads the
  // platform's preference and follows both from now on.
  void install();
  bool installed() const { return static_cast<bool>(provider_); }
  // Rules appended after the generated sheet (layout of the widget kit); they
  // should name colours by role (@tamlo_<role>) only.
  void setExtraCss(std::string css);
  // The sheet as last loaded.
  const std::string& css() const { return css_; }
  // CSS parsing errors of the last load (empty when clean).
  const std::string& parseErrors() const { return parseErrors_; }

  // Dark when GTK prefers a dark variant (gtk-application-prefer-dark-theme
  // or a theme named "...-dark"/"...:dark") or the desktop's colour scheme
  // prefers dark: org.gnome.desktop.interface color-scheme where installed,
  // or the settings portal's org.freedesktop.appearance color-scheme where a
  // session bus and a portal answer.
  bool readPlatformDark() const;

 private:
  void refreshPlatform();
  void reload();
  void watchPortal();
  void portalConnected(GDBusConnection* bus);
  void portalValue(GVariant* value);

  Glib::RefPtr<Gtk::CssProvider> provider_;
  Glib::RefPtr<Gtk::Settings> settings_;
  GSettings* desktop_ = nullptr;
  gulong desktopHandler_ = 0;
  sigc::connection preferDark_;
  sigc::connection themeName_;
  GDBusConnection* portalBus_ = nullptr;
  unsigned portalSignal_ = 0;
  std::optional<bool> portalDark_;
  ThemeState& state_;
  SettingsService& appSettings_;
  platform::Lifetime lifetime_;
  ListenerSubscription settingsSub_;
  ListenerSubscription themeSub_;
  std::string extraCss_;
  std::string css_;
  std::string parseErrors_;
};

}  // namespace tamlo::theme
