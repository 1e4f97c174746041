/*
 * Checks the theme layer from the palette down. Each theme setting and platform brightness picks
 * one column of a fixed role table. Node gradients wrap by index and give way to custom colours or
 * to the fixed accessible pair. The generated CSS holds a colour definition and two classes for
 * every role, plus a rule for every gradient. ThemeState recomputes and notifies listeners only
 * when its inputs change. The tests are case tables that loops compare against the library, and
 * colours are printed as hex strings so that a failing role shows readable values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "teams/team_access.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "theme/desktop_color_scheme.h"
#include "theme/node_colors.h"
#include "theme/theme_css.h"
#include "theme/theme_state.h"
#include "unit/settings/fake_preference_store.h"

namespace tamlo::theme {
namespace {

using R = PaletteRole;

// The three columns of the palette as the product defines them.
struct Row {
  // One palette role with its expected colour in the accessible, dark and light palettes.
  PaletteRole role;
  Argb accessible, dark, light;
};
// A function-local static, built once on first use and shared by every test that reads it.
const std::vector<Row>& paletteTable() {
  static const std::vector<Row> rows = {
      {R::bg, 0xFF000000, 0xFF000000, 0xFFFFFFFF},
      {R::surface1, 0xFF000000, 0xFF1A1A1A, 0xFFF5F5F5},
      {R::surface2, 0xFF000000, 0xFF141414, 0xFFEEEEEE},
      {R::dialogBg, 0xFF000000, 0xFF1E1E1E, 0xFFFFFFFF},
      {R::textStrong, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF111111},
      {R::textBody, 0xFFFFFFFF, 0xB3FFFFFF, 0xFF333333},       // white at 70 %
      {R::textMuted, 0xFFFFFFFF, 0x8AFFFFFF, 0xFF555555},      // 54 %
      {R::textFaint, 0xFFFFFFFF, 0x61FFFFFF, 0xFF777777},      // 38 %
      {R::textVeryFaint, 0xFFFFFFFF, 0x3DFFFFFF, 0xFFAAAAAA},  // 24 %
      {R::borderSoft, 0xFFFFFFFF, 0x1FFFFFFF, 0xFFE0E0E0},     // 12 %
      {R::overlaySoft, 0x3DFFFFFF, 0x14FFFFFF, 0x0F000000},    // 24 %, 0.08, black 0.06
      {R::accent, 0xFFFFFFFF, 0xFF4FC3F7, 0xFF0277BD},
      {R::destructive, 0xFFFF8A80, 0xFFFF6B6B, 0xFFC62828},
      {R::snackBg, 0xFFFFFFFF, 0xFF333333, 0xFF222222},
      {R::snackText, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF},
      {R::statusInfo, 0xFF82B1FF, 0xFF448AFF, 0xFF1565C0},
      {R::statusPositive, 0xFF80E27E, 0xFF69F0AE, 0xFF1B7A3F},
      {R::statusWarn, 0xFFFFCC80, 0xFFFFA726, 0xFFB25000},
  };
  return rows;
}

// Picks which of the three Row colours a mode case should yield.
enum class Column { accessible, dark, light };

TEST(PaletteTest, EveryModeResolvesEveryRoleFromItsColumn) {
  struct Case {
    AppThemeMode setting;
    bool platformDark;
    Column column;
    bool darkChrome;
  };
  // System follows platformDark, light and dark ignore it, and accessible gives the same column
  // either way; only the light column has light chrome.
  const std::vector<Case> cases = {
      {AppThemeMode::system, false, Column::light, false},
      {AppThemeMode::system, true, Column::dark, true},
      {AppThemeMode::light, true, Column::light, false},
      {AppThemeMode::dark, false, Column::dark, true},
      {AppThemeMode::accessible, false, Column::accessible, true},
      {AppThemeMode::accessible, true, Column::accessible, true},
  };
  // A table shorter or longer than the role enum would make the per-role loop below prove too
  // little, so the test stops here.
  ASSERT_EQ(paletteTable().size(), kPaletteRoleCount);
  for (const Case& c : cases) {
    // forSetting returns a reference, which the ThemeState test later compares by address with
    // AppPalette::dark() and light().
    const AppPalette& p = AppPalette::forSetting(c.setting, c.platformDark);
    std::string label = std::string(appThemeModeName(c.setting)) + (c.platformDark ? "/dark" : "/light");
    EXPECT_EQ(p.isDarkChrome(), c.darkChrome) << label;
    EXPECT_EQ(isDarkChrome(c.setting, c.platformDark), c.darkChrome) << label;
    for (const Row& row : paletteTable()) {
      Argb want = c.column == Column::accessible ? row.accessible
                  : c.column == Column::dark     ? row.dark
                                                 : row.light;
      EXPECT_EQ(hexArgb(p.role(row.role)), hexArgb(want)) << label << " " << paletteRoleName(row.role);
    }
  }
  // Roles and names line up.
  std::set<std::string_view> names;
  // Collecting the names in a set catches two roles that share one name: the set would come out
  // smaller than kPaletteRoleCount.
  for (PaletteRole r : allPaletteRoles()) names.insert(paletteRoleName(r));
  EXPECT_EQ(names.size(), kPaletteRoleCount);
  EXPECT_EQ(paletteRoleName(R::statusWarn), "statusWarn");
}

TEST(PaletteTest, ThemeInEffectFollowsSettingAndPlatform) {
  struct Case {
    AppThemeMode setting;
    bool platformDark;
    const char* theme;
    AppThemeMode effective;
  };
  const std::vector<Case> cases = {
      {AppThemeMode::system, false, "light", AppThemeMode::light},
      {AppThemeMode::system, true, "dark", AppThemeMode::dark},
      {AppThemeMode::light, true, "light", AppThemeMode::light},
      {AppThemeMode::dark, false, "dark", AppThemeMode::dark},
      {AppThemeMode::accessible, true, "accessible", AppThemeMode::accessible},
      {AppThemeMode::accessible, false, "accessible", AppThemeMode::accessible},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appThemeFor(c.setting, c.platformDark).name, c.theme);
    EXPECT_EQ(effectiveThemeMode(c.setting, c.platformDark), c.effective);
  }
  EXPECT_TRUE(AppTheme::accessible().darkBrightness);
  EXPECT_EQ(AppTheme::accessible().primary, 0xFFFFEB3Bu);
  EXPECT_EQ(AppTheme::dark().divider, 0x1FFFFFFFu);
  EXPECT_EQ(AppTheme::dark().titleBarFg, 0x8AFFFFFFu);
}

// Slots are the index modulo 18, kept non-negative. For example, -1 gives 17, and INT64_MIN, which
// is -2^63, gives 10 because 2^63 mod 18 is 8 and 18 - 8 is 10.
TEST(NodeColorsTest, GradientIndexWrapsModulo18) {
  struct Case {
    int64_t index;
    size_t slot;
  };
  const std::vector<Case> cases = {{0, 0},   {17, 17}, {18, 0},   {36, 0},         {19, 1},
                                   {-1, 17}, {-18, 0}, {-19, 17}, {INT64_MIN, 10}, {INT64_MAX, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(gradientSlot(c.index), c.slot) << c.index;
    EXPECT_EQ(nodeGradientAt(c.index), nodeGradients()[c.slot]) << c.index;
  }
  EXPECT_EQ(nodeGradientAt(-1), (NodeColorPair{0xFF7722BB, 0xFF551799}));
  EXPECT_EQ(nodeGradientAt(36), (NodeColorPair{0xFF111111, 0xFF000000}));
  EXPECT_EQ(cssGradientClass(-1), "tamlo-gradient-17");
}

TEST(NodeColorsTest, CustomColoursOverrideAndModesAdjust) {
  // index 3: 0xFF1E7DAA over 0xFF155C80
  EXPECT_EQ(resolveNodeTheme(3, std::nullopt, std::nullopt), (NodeColorPair{0xFF1E7DAA, 0xFF155C80}));
  EXPECT_EQ(resolveNodeTheme(3, std::nullopt, 0xFF00FF00), (NodeColorPair{0xFF1E7DAA, 0xFF00FF00}));
  EXPECT_EQ(resolveNodeTheme(3, 0xFFFF0000, std::nullopt), (NodeColorPair{0xFFFF0000, 0xFF155C80}));
  // With both custom colours set, the index plays no part: 21 would wrap to slot 3, yet neither
  // gradient colour shows.
  EXPECT_EQ(resolveNodeTheme(21, 0xFFFF0000, 0xFF00FF00), (NodeColorPair{0xFFFF0000, 0xFF00FF00}));

  const NodeColorPair black = nodeGradientAt(0);
  // Dark and system leave the pair as it is; the light case below lifts it.
  EXPECT_EQ(adjustThemeColors(black, AppThemeMode::dark), black);
  EXPECT_EQ(adjustThemeColors(black, AppThemeMode::system), black);
  // Light: 12 % (top) and 9 % (bottom) of the way toward white: a slightly lighter black.
  EXPECT_EQ(hexArgb(adjustThemeColors(black, AppThemeMode::light).top), "#FF2E2E2E");
  EXPECT_EQ(hexArgb(adjustThemeColors(black, AppThemeMode::light).bottom), "#FF171717");
  // Alpha moves too.
  EXPECT_EQ(hexArgb(adjustThemeColors({0x00000000, 0x00000000}, AppThemeMode::light).top), "#1F1F1F1F");
  // Accessible: the fixed pair, custom colours or not.
  const NodeColorPair fixed{0xFF1C1C1C, 0xFF050505};
  // The accessible mode ignores both the index and the custom colours.
  EXPECT_EQ(resolveNodeThemeFor(9, 0xFFFF0000, 0xFF00FF00, AppThemeMode::accessible), fixed);
  EXPECT_EQ(resolveNodeThemeFor(4, std::nullopt, std::nullopt, AppThemeMode::accessible), fixed);
  // 18 wraps to slot 0, whose top is the same colour nodeGradientAt(36) gave above.
  EXPECT_EQ(resolveHeaderColorForIndex(18, AppThemeMode::dark), 0xFF111111u);
  EXPECT_EQ(resolveHeaderColorForIndex(5, AppThemeMode::accessible), 0xFF1C1C1Cu);
}

TEST(ThemeCssTest, SheetDefinesEveryRoleAndGradientForEachMode) {
  for (AppThemeMode mode : kAppThemeModes) {
    for (bool platformDark : {false, true}) {
      const AppPalette& p = AppPalette::forSetting(mode, platformDark);
      std::string css = buildThemeCss(mode, platformDark);
      for (PaletteRole r : allPaletteRoles()) {
        // Each role must appear as an exact @define-color statement with the palette's own colour,
        // so a wrong colour in the sheet fails as surely as a missing one.
        std::string define = "@define-color " + cssColorName(r) + " " + cssColor(p.role(r)) + ";";
        EXPECT_NE(css.find(define), std::string::npos) << define;
        EXPECT_NE(css.find("." + cssForegroundClass(r) + " "), std::string::npos);
        EXPECT_NE(css.find("." + cssBackgroundClass(r) + " "), std::string::npos);
      }
      AppThemeMode effective = effectiveThemeMode(mode, platformDark);
      // The gradient rules use the effective mode, so a system setting on a dark platform must
      // produce the dark-adjusted pairs.
      for (int i = 0; i < 18; ++i) {
        NodeColorPair pair = adjustThemeColors(nodeGradientAt(i), effective);
        std::string rule = "." + cssGradientClass(i) + " { background-image: linear-gradient(to bottom, " +
                           cssColor(pair.top) + ", " + cssColor(pair.bottom) + "); }";
        EXPECT_NE(css.find(rule), std::string::npos) << rule;
      }
    }
  }
  EXPECT_EQ(cssColor(0xFF0277BD), "#0277bd");
  // Opaque colours come out as lowercase #rrggbb. Others use rgba with alpha over 255 to three
  // places, for example 0xB3 is 179 and 179/255 ≈ 0.702.
  EXPECT_EQ(cssColor(0xB3FFFFFF), "rgba(255,255,255,0.702)");
}

TEST(ThemeStateTest, FollowsSettingAndPlatformAndNotifiesOnChange) {
  CachedTeamService teams(platform::makeInMemoryPreferenceStore());
  SettingsService settings(std::make_shared<testing::FakePreferenceStore>(), teams);
  // The state starts from settings; setPlatformDark and settingsChanged are called first so the
  // listener below counts only later changes.
  ThemeState state(settings);
  state.setPlatformDark(false);
  state.settingsChanged();
  int notified = 0;
  ListenerSubscription sub(state, [&] { ++notified; });

  // Index 19 wraps to slot 1, whose gradient top is used, while the custom bottom replaces the
  // gradient bottom; in light mode the pair is then adjusted.
  auto node = TodoNode::make("n", "n", true, {.themeIndex = 19, .customColorBottom = 0xFF123456});
  EXPECT_EQ(state.nodeColors(*node), adjustThemeColors({0xFFDDDDDD, 0xFF123456}, AppThemeMode::light));

  state.setPlatformDark(true);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(&state.palette(), &AppPalette::dark());
  EXPECT_EQ(state.nodeColors(*node), (NodeColorPair{0xFFDDDDDD, 0xFF123456}));
  EXPECT_EQ(state.headerColor(*node), 0xFFDDDDDDu);
  // Setting the same brightness again must not notify.
  state.setPlatformDark(true);
  EXPECT_EQ(notified, 1) << "no change, no notification";

  // Changing the setting alone notifies nothing until settingsChanged() is called.
  settings.setThemeMode(AppThemeMode::light);
  state.settingsChanged();
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(&state.palette(), &AppPalette::light());
  EXPECT_EQ(state.headerColorForIndex(0), adjustThemeColors(nodeGradientAt(0), AppThemeMode::light).top);
}

TEST(DesktopColorSchemeTest, PortalValues) {
  struct Case {
    const char* text;  // GVariant text form
    std::optional<bool> dark;
  };
  // Nested variants and a one-element tuple are unwrapped to the number. 1 means dark, 0 and 2
  // mean not dark, and any other number or type gives no answer.
  const std::vector<Case> cases = {
      {"(<<uint32 1>>,)", true}, {"(<uint32 1>,)", true},    {"<uint32 1>", true},
      {"uint32 0", false},       {"uint32 2", false},        {"uint32 7", std::nullopt},
      {"'dark'", std::nullopt},  {"(<'x'>,)", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariant* v = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
    ASSERT_NE(v, nullptr) << c.text;
    // g_variant_parse returns a floating reference; sinking it lets the later g_variant_unref free
    // it.
    g_variant_ref_sink(v);
    EXPECT_EQ(portalPrefersDark(v), c.dark) << c.text;
    g_variant_unref(v);
  }
  // A null variant gives no answer rather than failing.
  EXPECT_EQ(portalPrefersDark(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tamlo::theme
