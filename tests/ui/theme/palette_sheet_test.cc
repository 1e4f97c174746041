// The generated style sheet under a real GTK: it loads cleanly for every mode,
// follows the platform's dark preference, colours widgets by role, and the
// logo renders in colour and grey. Writes palette-<mode>.png sheets.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "sketch/sketch_pad_page.h"
#include "teams/team_access.h"
#include "theme/color.h"
#include "theme/node_colors.h"
#include "theme/theme_css.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "ui/support/shell_window.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::theme {
namespace {

// Initializes GTK once per process: the lambda runs on the first call and its result is cached, so
// a failed init is not retried. gtk_init_check returns false without a display, which SetUp turns
// into a skip, and init_gtkmm_internals sets up the C++ wrappers since no Gtk::Main object is
// made.
bool initGtk() {
  static bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ok;
}

// Runs the main loop without blocking until no event is pending; tests call it after each settings
// change so the provider's reaction lands before they check.
void drain() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

std::string screenshotDir() {
  // The directory comes from TAMLO_TEST_BINARY_DIR, or the working directory when unset;
  // create_directories makes the screenshots folder and any parents, and does nothing when it
  // already exists.
  const char* b = std::getenv("TAMLO_TEST_BINARY_DIR");
  std::string dir = std::string(b ? b : ".") + "/screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

Argb pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  // flush pushes pending cairo drawing into the buffer before it is read.
  s->flush();
  // Reads the four bytes at row y and column x as one native uint32, which for FORMAT_ARGB32 holds
  // alpha, red, green and blue from the top byte down, with colour premultiplied by alpha; x and y
  // are not range-checked.
  return *reinterpret_cast<const uint32_t*>(s->get_data() + y * s->get_stride() + x * 4);
}

// One settings instance for the whole run: the installed provider listens to it.
struct ThemeWorld {
  // Members are built in declaration order, so teams exists before settings, and state before the
  // provider that takes it.
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  ThemeState state{settings};
  ThemeProvider provider{state, settings};
};

ThemeWorld& world() {
  // Created on the heap and never deleted, so the provider lives for the whole run and no
  // destructor runs at process exit.
  static ThemeWorld* w = new ThemeWorld();
  return *w;
}

class ThemeUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips every test without a display; gtkSettings then stays empty, which TearDown checks.
    if (!initGtk()) GTEST_SKIP() << "no display";
    gtkSettings = Gtk::Settings::get_default();
    // Each test starts with the platform preferring light; the provider is installed and the state
    // recomputed from the settings before any check.
    gtkSettings->property_gtk_application_prefer_dark_theme() = false;
    world().provider.install();
    world().state.settingsChanged();
    drain();
  }
  void TearDown() override {
    if (gtkSettings) gtkSettings->property_gtk_application_prefer_dark_theme() = false;
    // Puts back system mode and a light platform, so the next test starts from the same point
    // whatever mode this one left.
    world().settings.setThemeMode(AppThemeMode::system);
    drain();
  }
  Glib::RefPtr<Gtk::Settings> gtkSettings;
};

TEST_F(ThemeUiTest, SheetLoadsCleanlyForEveryMode) {
  // Every mode is tried under both platform preferences.
  for (AppThemeMode mode : kAppThemeModes) {
    for (bool dark : {false, true}) {
      gtkSettings->property_gtk_application_prefer_dark_theme() = dark;
      world().settings.setThemeMode(mode);
      drain();
      // rfind with position 0 matches only at the start, so this holds when the provider's sheet
      // begins with the sheet built for that pair; text after it is allowed.
      EXPECT_EQ(world().provider.css().rfind(buildThemeCss(mode, dark), 0), 0u)
          << appThemeModeName(mode) << (dark ? "/dark" : "/light");
      EXPECT_EQ(world().provider.parseErrors(), "") << appThemeModeName(mode);
    }
  }
}

TEST_F(ThemeUiTest, SystemModeFollowsThePlatformWithoutARestart) {
  world().settings.setThemeMode(AppThemeMode::system);
  gtkSettings->property_gtk_application_prefer_dark_theme() = true;
  drain();
  EXPECT_TRUE(world().state.platformDark());
  EXPECT_TRUE(world().state.isDarkChrome());
  // Palettes are compared by address, so the state must hand out the shared instances, not copies.
  EXPECT_EQ(&world().state.palette(), &AppPalette::dark());
  EXPECT_EQ(world().state.theme().name, "dark");

  gtkSettings->property_gtk_application_prefer_dark_theme() = false;
  drain();
  EXPECT_FALSE(world().state.isDarkChrome());
  EXPECT_EQ(&world().state.palette(), &AppPalette::light());

  // Accessible wins over whatever the platform says.
  world().settings.setThemeMode(AppThemeMode::accessible);
  drain();
  EXPECT_EQ(&world().state.palette(), &AppPalette::accessible());
  EXPECT_EQ(world().state.theme().name, "accessible");
  // A node with theme index 4 and a custom top colour still gets the accessible theme's one fixed
  // pair: neither choice shows through.
  auto node = TodoNode::make("n", "n", false, {.themeIndex = 4, .customColorTop = 0xFFFF0000});
  EXPECT_EQ(world().state.nodeColors(*node), (NodeColorPair{0xFF1C1C1C, 0xFF050505}));
}

TEST_F(ThemeUiTest, LogoRendersInColourAndGrey) {
  // The same 64 px logo, once in colour and once in grey.
  auto colour = widgets::renderLogo(64, false);
  auto grey = widgets::renderLogo(64, true);
  bool anyColour = false, anyOpaque = false, allGrey = true, sameAlpha = true;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      Argb c = pixelAt(colour, x, y), g = pixelAt(grey, x, y);
      // Channels are compared as stored, premultiplied; premultiplying keeps a grey pixel's
      // channels equal, so allGrey holds for translucent pixels as well.
      anyColour |= redOf(c) != greenOf(c) || greenOf(c) != blueOf(c);
      anyOpaque |= alphaOf(c) == 0xFF;
      allGrey &= redOf(g) == greenOf(g) && greenOf(g) == blueOf(g);
      // Greying must change no pixel's alpha.
      sameAlpha &= alphaOf(c) == alphaOf(g);
    }
  }
  EXPECT_TRUE(anyColour) << "the logo asset did not render: " << widgets::logoAssetPath();
  EXPECT_TRUE(anyOpaque);
  EXPECT_TRUE(allGrey);
  EXPECT_TRUE(sameAlpha);
  // The luminance weights, on one opaque pixel.
  Argb c = pixelAt(colour, 32, 12), g = pixelAt(grey, 32, 12);
  // Only an opaque pixel holds its colour unscaled, so the weighted sum is taken there.
  ASSERT_EQ(alphaOf(c), 0xFF);
  // Rec. 709 weights; the 0.51 tolerance lets the grey byte be the rounded sum, as 0.2126·200 +
  // 0.7152·100 + 0.0722·50 = 117.65 gives 118.
  double l = 0.2126 * redOf(c) + 0.7152 * greenOf(c) + 0.0722 * blueOf(c);
  EXPECT_NEAR(redOf(g), l, 0.51);
}

// A private session bus with a stand-in settings portal that answers the
// colour scheme it is given and announces changes.
class FakePortal {
 public:
  // start brings up the private bus and serves the portal on it; announce changes the answer and
  // signals it; the destructor undoes start in reverse order.
  bool start() {
    // --print-address=1 writes the bus address to standard output, read from the pipe below;
    // --nofork keeps the spawned pid the daemon's own.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      g_clear_error(&error);
      return false;
    }
    std::string address;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address.push_back(c);
    close(out);
    if (address.empty()) return false;
    // Points this process's session bus at the private daemon.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    // AUTHENTICATION_CLIENT with MESSAGE_BUS_CONNECTION makes the connection register with the
    // bus, so it gets a name and can ask for the portal name below.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return false;
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Only the method-call slot is filled; the unary + turns the captureless lambda into a plain
    // function pointer, and self is the this passed at registration.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) {
          // The handler ignores which setting was asked for and answers the scheme as it is at
          // call time, so a change to scheme shows in the next Read.
          guint32 scheme = static_cast<FakePortal*>(self)->scheme;
          // Older portals wrap the value twice.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
        },
        nullptr,
        nullptr,
        {}};
    // The object sits on the portal's path with this as its user data, so the portal must outlive
    // the connection's use of it.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // Ownership is requested with no callbacks, so start returns without knowing whether the name
    // was granted.
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    return true;
  }
  void announce(guint32 value) {
    // The field is set before the signal goes out, so a Read answered after the change gives the
    // new value.
    scheme = value;
    // A null destination broadcasts the signal; unlike the Read reply, the value here is wrapped
    // only once.
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)),
        nullptr);
  }
  ~FakePortal() {
    // The name, the node info and the connection go first; then the address is unset and the
    // daemon is stopped and reaped.
    if (owner_) g_bus_unown_name(owner_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }
  guint32 scheme = 0;

 private:
  GPid pid_ = 0;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint owner_ = 0;
};

bool spinUntil(const std::function<bool()>& done) {
  // A five-second deadline on the monotonic clock; each pass runs at most one main-context
  // iteration without blocking.
  gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  // The last call decides, so a condition met right at the deadline still counts.
  return done();
}

TEST_F(ThemeUiTest, SystemModeFollowsTheDesktopColourSchemeFromThePortal) {
  world().settings.setThemeMode(AppThemeMode::system);
  // The platform flag is cleared by hand, so only the portal can set it.
  world().state.setPlatformDark(false);
  FakePortal portal;
  if (!portal.start()) GTEST_SKIP() << "no dbus-daemon";
  portal.scheme = 1;  // prefer dark
  {
    // This second provider is made after the portal is up, so it asks the private bus; it goes out
    // of scope before the portal, declared outside the block, is destroyed.
    ThemeProvider provider(world().state, world().settings);
    provider.install();
    EXPECT_TRUE(spinUntil([] { return world().state.platformDark(); })) << "the portal's answer was not read";
    EXPECT_EQ(&world().state.palette(), &AppPalette::dark());
    portal.announce(2);  // the desktop turns light
    EXPECT_TRUE(spinUntil([] { return !world().state.platformDark(); })) << "the change was not followed";
  }
  // Runs what the provider's teardown left queued.
  drain();
}

// A sheet of every role, the 18 gradients, some themed controls and the logo.
Gtk::Widget* buildSheet(const std::string& title) {
  // The box's children are, in order, the heading, the roles grid, the gradients grid and the
  // controls row; the test reads the grids back by these positions. make_managed leaves each
  // widget owned by its container, and the box by whoever adds it.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->get_style_context()->add_class(kCssPage);
  box->set_border_width(12);
  auto* heading = Gtk::make_managed<Gtk::Label>(title);
  heading->get_style_context()->add_class(kCssDialogTitle);
  heading->set_xalign(0);
  box->pack_start(*heading, false, false);

  auto* roles = Gtk::make_managed<Gtk::Grid>();
  roles->set_row_spacing(4);
  roles->set_column_spacing(8);
  const auto& palette = world().state.palette();
  int i = 0;
  for (PaletteRole role : allPaletteRoles()) {
    auto* swatch = Gtk::make_managed<Gtk::Label>("");
    swatch->set_size_request(36, 20);
    swatch->get_style_context()->add_class(cssBackgroundClass(role));
    auto* name =
        Gtk::make_managed<Gtk::Label>(std::string(paletteRoleName(role)) + " " + hexArgb(palette.role(role)));
    name->set_xalign(0);
    name->get_style_context()->add_class(cssForegroundClass(PaletteRole::textBody));
    // Nine roles per column pair: role i has its swatch at column (i/9)·2 and its name beside it,
    // row i%9; role 11, for one, lands at column 2, row 2.
    roles->attach(*swatch, (i / 9) * 2, i % 9);
    roles->attach(*name, (i / 9) * 2 + 1, i % 9);
    ++i;
  }
  box->pack_start(*roles, false, false);

  auto* gradients = Gtk::make_managed<Gtk::Grid>();
  gradients->set_column_spacing(4);
  // All 18 gradient tiles sit in one row, tile g in column g, each labelled with its index.
  for (int g = 0; g < 18; ++g) {
    auto* tile = Gtk::make_managed<Gtk::Label>(std::to_string(g));
    tile->set_size_request(40, 40);
    tile->get_style_context()->add_class(cssGradientClass(g));
    tile->get_style_context()->add_class(cssForegroundClass(PaletteRole::textStrong));
    gradients->attach(*tile, g, 0);
  }
  box->pack_start(*gradients, false, false);

  auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* raised = Gtk::make_managed<Gtk::Button>("Raised");
  raised->get_style_context()->add_class(kCssRaisedButton);
  auto* outlined = Gtk::make_managed<Gtk::Button>("Outlined");
  outlined->get_style_context()->add_class(kCssOutlinedButton);
  auto* text = Gtk::make_managed<Gtk::Button>("Text");
  text->get_style_context()->add_class(kCssTextButton);
  auto* snack = Gtk::make_managed<Gtk::Box>();
  snack->get_style_context()->add_class(kCssSnackBar);
  snack->set_border_width(8);
  snack->pack_start(*Gtk::make_managed<Gtk::Label>("Snack bar"), false, false);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{raised, outlined, text, snack})
    controls->pack_start(*w, false, false);
  // The logo at 52 and 96 px, each first in colour and then in grey.
  controls->pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(52), false, false);
  controls->pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(52, true), false, false);
  controls->pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(96), false, false);
  controls->pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(96, true), false, false);
  box->pack_start(*controls, false, false);
  return box;
}

TEST_F(ThemeUiTest, PaletteSheetsShowEveryRoleInItsColour) {
  struct Case {
    const char* file;
    AppThemeMode mode;
  };
  for (const Case& c : {Case{"light", AppThemeMode::light}, Case{"dark", AppThemeMode::dark},
                        Case{"accessible", AppThemeMode::accessible}}) {
    world().settings.setThemeMode(c.mode);
    drain();
    Gtk::OffscreenWindow window;
    window.add(*buildSheet(std::string("palette: ") + c.file));
    window.show_all();
    drain();
    auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                            window.get_allocated_height());
    auto cr = Cairo::Context::create(shot);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    std::string path = screenshotDir() + "/palette-" + c.file + ".png";
    shot->write_to_png(path);
    EXPECT_TRUE(std::filesystem::exists(path));

    // The accent swatch (row 11 → column 2, row 2) is painted in the accent role.
    const AppPalette& p = AppPalette::forSetting(c.mode, false);
    auto* box = dynamic_cast<Gtk::Box*>(window.get_child());
    ASSERT_NE(box, nullptr);
    // Child 1 is the roles grid and child 2 the gradients grid, in the order buildSheet packed
    // them.
    auto* grid = dynamic_cast<Gtk::Grid*>(box->get_children()[1]);
    ASSERT_NE(grid, nullptr);
    Gtk::Widget* accent = grid->get_child_at(2, 2);
    ASSERT_NE(accent, nullptr);
    Gtk::Allocation a = accent->get_allocation();
    int x = 0, y = 0;
    accent->translate_coordinates(window, a.get_width() / 2, a.get_height() / 2, x, y);
    // The swatch's centre pixel must match the accent exactly, compared as hex text.
    EXPECT_EQ(hexArgb(pixelAt(shot, x, y)), hexArgb(p.accent())) << c.file;
    // A gradient tile: its top row is near the pair's top colour for the mode.
    auto* tiles = dynamic_cast<Gtk::Grid*>(box->get_children()[2]);
    ASSERT_NE(tiles, nullptr);
    Gtk::Widget* tile9 = tiles->get_child_at(9, 0);
    // A pixel 2 px in and 1 px down, at the tile's top edge where the gradient is near its top
    // colour; only red and green are compared, within 6.
    tile9->translate_coordinates(window, 2, 1, x, y);
    Argb want = adjustThemeColors(nodeGradientAt(9), c.mode).top;
    Argb got = pixelAt(shot, x, y);
    EXPECT_NEAR(redOf(got), redOf(want), 6) << c.file;
    EXPECT_NEAR(greenOf(got), greenOf(want), 6) << c.file;
  }
}

// The style context's colours are whole bytes, so the round trip is exact.
double contrast(const Gdk::RGBA& a, const Gdk::RGBA& b) {
  auto argbOf = [](const Gdk::RGBA& c) {
    // Each channel is clamped to 0..1, scaled to 255 and rounded to nearest, so 0.5 becomes 128;
    // alpha is forced opaque, so translucency plays no part in the ratio.
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return argb(0xFF, byte(c.get_red()), byte(c.get_green()), byte(c.get_blue()));
  };
  return contrastRatio(argbOf(a), argbOf(b));
}

// A plain toolkit button (no style class of ours) stays readable in every
// mode, also under the pointer: the accessible theme's white text once sat
// on the toolkit's light default.
TEST_F(ThemeUiTest, PlainButtonsKeepTheirLabelReadable) {
  // Each theme mode is tried on a fresh button in its own offscreen window.
  for (AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible}) {
    world().settings.setThemeMode(mode);
    drain();
    Gtk::OffscreenWindow window;
    Gtk::Button button("Copy");
    window.add(button);
    window.show_all();
    drain();
    for (Gtk::StateFlags state : {Gtk::STATE_FLAG_NORMAL, Gtk::STATE_FLAG_PRELIGHT}) {
      auto context = button.get_style_context();
      // The context is put in the state first, and the same state is passed to the property
      // lookup.
      context->set_state(state);
      GdkRGBA* bg = nullptr;
      // The background comes back as a newly allocated GdkRGBA, freed once wrapped.
      gtk_style_context_get(context->gobj(), static_cast<GtkStateFlags>(state), "background-color", &bg,
                            nullptr);
      ASSERT_NE(bg, nullptr);
      const Gdk::RGBA background(bg);
      gdk_rgba_free(bg);
      const Gdk::RGBA text = context->get_color(state);
      // 4.5 is the WCAG minimum contrast ratio for normal text.
      EXPECT_GE(contrast(background, text), 4.5)
          << appThemeModeName(mode) << (state == Gtk::STATE_FLAG_PRELIGHT ? " hover" : "") << ": "
          << background.to_string() << " under " << text.to_string();
    }
  }
}

Gdk::RGBA backgroundOf(Gtk::Widget& widget) {
  GdkRGBA* bg = nullptr;
  // Only the normal state is read; hover and other states are not.
  gtk_style_context_get(widget.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "background-color", &bg,
                        nullptr);
  const Gdk::RGBA colour(bg);
  gdk_rgba_free(bg);
  return colour;
}

Gtk::Widget* named(Gtk::Widget& root, const std::string& name) {
  // Searches depth first, starting with root itself, through Gtk::Container children only; the
  // first match in child order wins, and visibility is not checked.
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (Gtk::Widget* hit = named(*child, name)) return hit;
  return nullptr;
}

// The picture viewer's bar once took the theme's dark accent text over its
// black: it only got its own colours after the sketch pad had been opened.
TEST_F(ThemeUiTest, PictureViewerBarIsReadableInEveryMode) {
  for (AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible}) {
    // Each mode builds a fresh shell with a FakeClock, pushes a plain page and opens the viewer
    // over it, so the viewer gets its colours without the sketch pad ever opening.
    world().settings.setThemeMode(mode);
    drain();
    platform::FakeClock clock;
    Gtk::OffscreenWindow window;
    auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
    window.add(*shell);
    shell->navigator().push(Gtk::make_managed<Gtk::Label>("list"));
    sketch::ImageViewerArgs args;
    args.fileName = "photo.png";
    sketch::openImageViewer(*shell, std::move(args));
    window.show_all();
    drain();
    Gtk::Widget* bar = named(window, "tamlo-viewer-bar");
    ASSERT_NE(bar, nullptr);
    const Gdk::RGBA background = backgroundOf(*bar);
    // The bar must be opaque, since contrast() drops alpha and a translucent bar would be judged
    // by its RGB alone.
    EXPECT_DOUBLE_EQ(background.get_alpha(), 1.0) << appThemeModeName(mode) << ": the bar has its own colour";
    for (const char* name : {"tamlo-viewer-back", "tamlo-viewer-title"}) {
      Gtk::Widget* widget = named(*bar, name);
      ASSERT_NE(widget, nullptr) << name;
      // For the back button the text colour is read from its child, the widget that draws the
      // label.
      if (auto* button = dynamic_cast<Gtk::Button*>(widget)) widget = button->get_child();
      const Gdk::RGBA text = widget->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
      EXPECT_GE(contrast(background, text), 4.5) << appThemeModeName(mode) << " " << name << ": "
                                                 << background.to_string() << " under " << text.to_string();
    }
  }
}

// A bottom sheet stands out from the scrimmed page behind it in every mode:
// in the accessible theme both are black, so its edge carries it.
TEST_F(ThemeUiTest, SheetsStandOutFromThePageBehind) {
  // The coroutine waits on the confirm dialog; each round answers the dialog at the end, before
  // its window goes.
  auto ask = [](widgets::AppShell* s) -> platform::Task<void> {
    widgets::ConfirmDialogArgs args;
    args.title = "?";
    co_await s->confirm(std::move(args));
  };
  // A bottom sheet and a confirm dialog are each checked in all three modes.
  for (const char* surface : {"tamlo-sheet", "tamlo-dialog"})
    for (AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible}) {
      SCOPED_TRACE(surface);
      world().settings.setThemeMode(mode);
      drain();
      platform::FakeClock clock;
      Gtk::OffscreenWindow window;
      auto* shell = &testing::showShell(window, clock, {}, "list");
      if (std::string(surface) == "tamlo-sheet")
        shell->showSheet(Gtk::make_managed<Gtk::Label>("sheet"));
      else
        ask(shell).detach("test");
      drain();
      Gtk::Widget* sheet = named(window, surface);
      ASSERT_NE(sheet, nullptr);
      auto context = sheet->get_style_context();
      const Gtk::Border border = context->get_border(Gtk::STATE_FLAG_NORMAL);
      GdkRGBA* edgeColour = nullptr;
      gtk_style_context_get(context->gobj(), GTK_STATE_FLAG_NORMAL, "border-top-color", &edgeColour, nullptr);
      // With a visible top border the edge is that border's colour; without one it is the
      // surface's own background.
      const Gdk::RGBA edge = border.get_top() > 0 ? Gdk::RGBA(edgeColour) : backgroundOf(*sheet);
      gdk_rgba_free(edgeColour);
      // The page's colour under the scrim's 42 % black.
      Gdk::RGBA page = backgroundOf(window);
      // Scaling each channel by 0.58 darkens the page as 42 % black over it would: white 1.0
      // becomes 0.58, and alpha is set back to 1.
      page.set_rgba(page.get_red() * 0.58, page.get_green() * 0.58, page.get_blue() * 0.58);
      // A ratio of 1.2 asks only that the edge be told apart, not that text on it be readable.
      EXPECT_GE(contrast(edge, page), 1.2)
          << appThemeModeName(mode) << ": " << edge.to_string() << " on " << page.to_string();
      // An open dialog is answered no, which lets the confirm task finish.
      if (shell->dialogOpen()) shell->answerDialog(false);
      drain();
    }
}

// A two-digit stepper (the due picker's hours and minutes) keeps about the
// width it has in the light theme: the accessible theme's large word buttons
// once turned its plus and minus into wide boxes.
TEST_F(ThemeUiTest, SteppersStayCompactInEveryMode) {
  // Measures the natural width of a fresh 0 to 23 spin button, two characters wide, under the
  // given mode; light is measured first.
  auto widthIn = [](AppThemeMode mode) {
    world().settings.setThemeMode(mode);
    drain();
    Gtk::OffscreenWindow window;
    Gtk::SpinButton spin(Gtk::Adjustment::create(7, 0, 23, 1));
    spin.set_width_chars(2);
    window.add(spin);
    window.show_all();
    drain();
    int minimum = 0, natural = 0;
    spin.get_preferred_width(minimum, natural);
    return natural;
  };
  const int light = widthIn(AppThemeMode::light);
  // Integer arithmetic truncates: a light width of 90 allows up to 112, not 112.5.
  for (AppThemeMode mode : {AppThemeMode::dark, AppThemeMode::accessible})
    EXPECT_LE(widthIn(mode), light * 5 / 4) << appThemeModeName(mode) << " against " << light;
}

}  // namespace
}  // namespace tamlo::theme
