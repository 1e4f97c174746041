#include "theme/theme_provider_gtk.h"

#include <gio/gio.h>
#include <gtkmm/stylecontext.h>

#include "platform/log.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"

namespace tamlo::theme {
namespace {

constexpr const char* kDesktopSchema = "org.gnome.desktop.interface";
constexpr const char* kColorSchemeKey = "color-scheme";

// The desktop's interface settings, only when the schema with the key is
// installed (g_settings_new aborts on an unknown schema).
GSettings* openDesktopSettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kDesktopSchema, TRUE);
  if (!schema) return nullptr;
  bool hasKey = g_settings_schema_has_key(schema, kColorSchemeKey);
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new(kDesktopSchema) : nullptr;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ThemeProvider::ThemeProvider() = default;

ThemeProvider::~ThemeProvider() {
  preferDark_.disconnect();
  themeName_.disconnect();
  if (desktop_) {
    if (desktopHandler_) g_signal_handler_disconnect(desktop_, desktopHandler_);
    g_object_unref(desktop_);
  }
  if (provider_) {
    if (auto screen = Gdk::Screen::get_default())
      Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
  }
}

bool ThemeProvider::readPlatformDark() const {
  if (settings_) {
    if (settings_->property_gtk_application_prefer_dark_theme().get_value()) return true;
    std::string name = settings_->property_gtk_theme_name().get_value();
    if (endsWith(name, "-dark") || endsWith(name, ":dark")) return true;
  }
  if (desktop_) {
    gchar* scheme = g_settings_get_string(desktop_, kColorSchemeKey);
    bool dark = scheme && std::string(scheme) == "prefer-dark";
    g_free(scheme);
    if (dark) return true;
  }
  return false;
}

void ThemeProvider::install() {
  if (provider_) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    log::line("theme", "no screen; the style sheet is not installed");
    return;
  }
  provider_ = Gtk::CssProvider::create();
  provider_->signal_parsing_error().connect(
      [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        parseErrors_ += "line " + std::to_string(section ? section->get_start_line() + 1 : 0) + ": " +
                        error.what().raw() + "\n";
      });
  Gtk::StyleContext::add_provider_for_screen(screen, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  settings_ = Gtk::Settings::get_for_screen(screen);
  if (settings_) {
    preferDark_ = settings_->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        [this] { refreshPlatform(); });
    themeName_ = settings_->property_gtk_theme_name().signal_changed().connect([this] { refreshPlatform(); });
  }
  desktop_ = openDesktopSettings();
  if (desktop_) {
    desktopHandler_ =
        g_signal_connect_swapped(desktop_, "changed::color-scheme",
                                 G_CALLBACK(+[](ThemeProvider* self) { self->refreshPlatform(); }), this);
  }

  ThemeState& state = ThemeState::instance();
  settingsSub_ =
      ListenerSubscription(SettingsService::instance(), [] { ThemeState::instance().settingsChanged(); });
  themeSub_ = ListenerSubscription(state, [this] { reload(); });
  state.settingsChanged();
  refreshPlatform();
  reload();
}

void ThemeProvider::setExtraCss(std::string css) {
  extraCss_ = std::move(css);
  reload();
}

void ThemeProvider::refreshPlatform() {
  ThemeState::instance().setPlatformDark(readPlatformDark());
}

void ThemeProvider::reload() {
  if (!provider_) return;
  const ThemeState& state = ThemeState::instance();
  std::string css = buildThemeCss(state.setting(), state.platformDark());
  // Colour changes fade over 200 ms.
  css += "window, .tamlo-page { transition: background-color 200ms ease-out, color 200ms ease-out; }\n";
  css += extraCss_;
  if (css == css_) return;
  css_ = std::move(css);
  parseErrors_.clear();
  try {
    provider_->load_from_data(css_);
  } catch (const Glib::Error& err) {
    log::error("theme", "style sheet rejected", err.what().raw());
  }
}

ThemeProvider& themeProvider() {
  static ThemeProvider provider;
  return provider;
}

}  // namespace tamlo::theme
