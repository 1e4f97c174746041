/*
 * Installs one CSS provider on the default screen and keeps its sheet matched to the theme-mode
 * setting and the platform's dark preference. install wires three platform sources (GTK settings
 * properties, the desktop GSettings key and the settings portal over the session bus) into
 * refreshPlatform, which hands readPlatformDark's answer to ThemeState. ThemeState's notifications
 * come back as reload, which rebuilds the sheet and loads it only when its text changed. Portal
 * replies arrive after install returns, so each callback carries a lifetime token, and the
 * destructor cancels pending calls before it releases the bus, the GSettings object and the
 * provider.
 */
#include "theme/theme_provider_gtk.h"

#include <gio/gio.h>
#include <gtkmm/stylecontext.h>

#include "platform/log.h"
#include "theme/desktop_color_scheme.h"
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
  // The lookup is recursive (TRUE), so a schema from any parent source counts; the schema
  // reference is dropped before g_settings_new, which looks the schema up again by name.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kDesktopSchema, TRUE);
  if (!schema) return nullptr;
  bool hasKey = g_settings_schema_has_key(schema, kColorSchemeKey);
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new(kDesktopSchema) : nullptr;
}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
// Upper bound on the portal Read call; past it the reply callback gets no reply and returns early.
constexpr int kPortalTimeoutMs = 2000;

// What an asynchronous portal callback needs: the provider, if it still exists.
struct PortalCall {
  ThemeProvider* self;
  // Checked before self is touched; a false token means self must not be used.
  platform::AliveToken alive;
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ThemeProvider::ThemeProvider(ThemeState& state, SettingsService& settings)
    : state_(state), appSettings_(settings) {}

ThemeProvider::~ThemeProvider() {
  // Cancelled first, so pending bus and portal callbacks end without touching the members released
  // below.
  lifetime_.cancelAll();
  if (portalBus_) {
    // The signal's user data is this raw pointer with no destroy notify, so the subscription must
    // be removed before the provider goes away.
    if (portalSignal_) g_dbus_connection_signal_unsubscribe(portalBus_, portalSignal_);
    g_object_unref(portalBus_);
  }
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
    // Sources are asked in order GTK, desktop, portal, and the first that says dark wins; a light
    // answer never overrides a dark one. Example: theme name "Adwaita-dark" returns true even when
    // color-scheme is "default".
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
  // A portal that never answered counts as light.
  return portalDark_.value_or(false);
}

void ThemeProvider::watchPortal() {
  // No session bus (tests, bare X servers) simply ends here without a log line.
  g_bus_get(
      G_BUS_TYPE_SESSION, lifetime_.cancellable(),
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Owning the heap PortalCall here frees it on every return path below.
        std::unique_ptr<PortalCall> call(static_cast<PortalCall*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        // Error details are discarded, so a missing session bus just means no portal watching.
        if (!bus) return;
        // The provider may be gone by the time the connection is ready; the bus reference is then
        // dropped instead of stored.
        if (!call->alive) {
          g_object_unref(bus);
          return;
        }
        call->self->portalConnected(bus);
      },
      new PortalCall{this, lifetime_.token()});
}

void ThemeProvider::portalConnected(GDBusConnection* bus) {
  // Takes over the reference g_bus_get_finish returned; the destructor releases it.
  portalBus_ = bus;
  portalSignal_ = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          gpointer self) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // Bodies of another shape are ignored. The &s formats borrow strings from parameters, and
        // only the boxed value is a new reference, released below.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        // Only the key is checked, since the subscription's arg0 filter already limits signals to
        // the appearance namespace.
        if (g_strcmp0(key, "color-scheme") == 0) static_cast<ThemeProvider*>(self)->portalValue(value);
        g_variant_unref(value);
      },
      this, nullptr);
  // The signal reports only later changes, so the current value is read once; subscribing first
  // means a change between the two is not missed.
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, kPortalSettings, "Read",
      g_variant_new("(ss)", kAppearance, "color-scheme"), nullptr, G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
      lifetime_.cancellable(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PortalCall> call(static_cast<PortalCall*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // no portal, or it does not know the key
        if (call->alive) call->self->portalValue(reply);
        g_variant_unref(reply);
      },
      new PortalCall{this, lifetime_.token()});
}

void ThemeProvider::portalValue(GVariant* value) {
  // The new portal answer replaces any earlier one, and refreshPlatform re-asks all three sources.
  portalDark_ = portalPrefersDark(value);
  refreshPlatform();
}

void ThemeProvider::install() {
  // A second call does nothing, so signals are connected only once.
  if (provider_) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    log::line("theme", "no screen; the style sheet is not installed");
    return;
  }
  provider_ = Gtk::CssProvider::create();
  provider_->signal_parsing_error().connect(
      [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        // Errors collect during a load; the line is 1-based, or 0 when GTK gives no section.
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

  // settingsSub_ forwards every settings notification to ThemeState, which notifies only when the
  // mode really changed; themeSub_ turns each ThemeState notification into reload.
  settingsSub_ = ListenerSubscription(appSettings_, [this] { state_.settingsChanged(); });
  themeSub_ = ListenerSubscription(state_, [this] { reload(); });
  // These explicit calls seed the state: settingsChanged does not notify while the mode is still
  // system and the platform stays light, so reload runs last to build the first sheet anyway.
  state_.settingsChanged();
  refreshPlatform();
  reload();
  // Portal watching starts last; its answer comes later and goes through refreshPlatform.
  watchPortal();
}

void ThemeProvider::setExtraCss(std::string css) {
  extraCss_ = std::move(css);
  // Before install, reload does nothing; the rules are kept and go into the first sheet install
  // loads.
  reload();
}

void ThemeProvider::refreshPlatform() {
  state_.setPlatformDark(readPlatformDark());
}

void ThemeProvider::reload() {
  if (!provider_) return;
  // Order is generated sheet, fade rule, then the extra rules, so later rules win at equal
  // specificity.
  std::string css = buildThemeCss(state_.setting(), state_.platformDark());
  // Colour changes fade over 200 ms.
  css += "window, .tamlo-page { transition: background-color 200ms ease-out, color 200ms ease-out; }\n";
  css += extraCss_;
  // Equal text skips parsing, so notifications that change nothing cost only the build and the
  // comparison.
  if (css == css_) return;
  css_ = std::move(css);
  // Cleared before loading so parseErrors holds only this load's errors, filled by the handler
  // during load_from_data.
  parseErrors_.clear();
  try {
    provider_->load_from_data(css_);
  } catch (const Glib::Error& err) {
    log::error("theme", "style sheet rejected", err.what().raw());
  }
}

}  // namespace tamlo::theme
