/*
 * Checks two start-up rules with tables of cases: how a window smaller than its minimum size is
 * laid out, and how the stored settings plus the desktop's dark flag and locale list become the
 * theme and language in effect. The last test attaches a counting listener to
 * AppConfigurationModel, then checks the count after desktop flips and settings changes, including
 * a flip that repeats the current value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/app_configuration.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "widgets/rules/min_size_rule.h"

namespace tamlo {
namespace {

// Each row gives the available width and height, the minimum width and height, the expected layout
// and the child size. For example, 400x200 against 480x300 is short both ways, so it gives
// bothScroll with a 480x300 child.
TEST(MinSizeRuleTest, Layouts) {
  struct Case {
    double w, h, minW, minH;
    MinSizeLayout layout;
    double childW, childH;
  };
  // A NaN width is expected to give asIs and a NaN child width, so NaN does not count as being
  // under the minimum.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {479, 700, 480, 0, MinSizeLayout::horizontalScroll, 480, 700},
      {480, 700, 480, 0, MinSizeLayout::asIs, 480, 700},
      {1280, 0, 480, 0, MinSizeLayout::asIs, 1280, 0},  // no minimum height at 0
      {nan, 700, 480, 0, MinSizeLayout::asIs, nan, 700},
      {600, 299, 480, 300, MinSizeLayout::verticalScroll, 600, 300},
      {400, 200, 480, 300, MinSizeLayout::bothScroll, 480, 300},
  };
  for (const Case& c : cases) {
    MinSizeDecision d = minSizeLayout(c.w, c.h, c.minW, c.minH);
    EXPECT_EQ(d.layout, c.layout) << c.w << "x" << c.h;
    // NaN never equals itself, so two NaN widths are matched through isnan rather than ==.
    EXPECT_TRUE(d.childWidth == c.childW || (std::isnan(d.childWidth) && std::isnan(c.childW))) << c.w;
    EXPECT_EQ(d.childHeight, c.childH) << c.w << "x" << c.h;
  }
  EXPECT_EQ(minSizeLayout(479, 700).layout, MinSizeLayout::horizontalScroll);  // the app's 480 x 0
  // A height of 1 already passes, because the default minimum height is 0 and so no height check
  // applies.
  EXPECT_EQ(minSizeLayout(480, 1).layout, MinSizeLayout::asIs);
}

// In system mode the theme follows the desktop flag; the light, dark and accessible modes ignore
// it, as the rows pairing them with the opposite flag show.
TEST(AppConfigurationTest, ThemeAndLanguageInEffect) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  CachedTeamService teams(prefs);
  SettingsService settings(prefs, teams);
  struct Case {
    theme::AppThemeMode mode;
    bool desktopDark;
    std::string theme;
  };
  const std::vector<Case> cases = {
      {theme::AppThemeMode::system, false, "light"},         {theme::AppThemeMode::system, true, "dark"},
      {theme::AppThemeMode::light, true, "light"},           {theme::AppThemeMode::dark, false, "dark"},
      {theme::AppThemeMode::accessible, true, "accessible"},
  };
  for (const Case& c : cases) {
    settings.setThemeMode(c.mode);
    EXPECT_EQ(appConfigurationFor(settings, c.desktopDark, {}).theme->name, c.theme);
  }
  // With no stored locale the language comes from the desktop list: "fr_FR.UTF-8" gives "fr",
  // while for {"pt_BR", "C"} neither entry is taken and "de" is expected.
  settings.setLocale(std::nullopt);
  EXPECT_EQ(appConfigurationFor(settings, false, {"fr_FR.UTF-8", "en"}).language, "fr");
  EXPECT_EQ(appConfigurationFor(settings, false, {"pt_BR", "C"}).language, "de");
  // A stored locale wins over the desktop list.
  settings.setLocale("hr");
  EXPECT_EQ(appConfigurationFor(settings, false, {"fr"}).language, "hr");
}

TEST(AppConfigurationTest, ModelRebuildsOnEverySettingsChangeAndDesktopFlip) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  CachedTeamService teams(prefs);
  SettingsService settings(prefs, teams);
  // The model starts with the desktop light and no stored theme mode, so the first theme is
  // "light".
  AppConfigurationModel model(settings, false);
  int rebuilds = 0;
  ListenerSubscription sub(model, [&] { ++rebuilds; });
  EXPECT_EQ(model.current().theme->name, "light");

  model.setDesktopDark(true);
  EXPECT_EQ(model.current().theme->name, "dark");
  EXPECT_EQ(rebuilds, 1);
  // Setting the same desktop value again does not rebuild, so the count stays at 1.
  model.setDesktopDark(true);
  EXPECT_EQ(rebuilds, 1);

  settings.setThemeMode(theme::AppThemeMode::accessible);
  EXPECT_EQ(model.current().theme->name, "accessible");
  settings.setLocale("it");
  EXPECT_EQ(model.current().language, "it");
  settings.setUndoDurationSeconds(7);  // any settings notification rebuilds
  // The total of 4 is one desktop flip plus three settings changes.
  EXPECT_EQ(rebuilds, 4);
}

}  // namespace
}  // namespace tamlo
