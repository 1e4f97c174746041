// The colour picker's and the billable sheet's decisions: preset marks,
// start colours, the HSL strips' clamps, the apply button's text colour,
// and how a pick lands in a node.
#include <gtest/gtest.h>

#include <set>

#include "pickers/billable_choice.h"
#include "pickers/gradient_choice.h"

namespace tamlo::pickers {
namespace {

TEST(GradientChoiceTest, StartAndMarks) {
  const auto& order = gradientPresetOrder();
  // The preset order lists 18 distinct presets.
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 18u);

  // Preset index 20 wraps to 20 mod 18 = 2, and -1 wraps to 17.
  const auto wrapped = gradientStart(20, std::nullopt, std::nullopt);
  EXPECT_EQ(wrapped.markedPreset, 2);
  EXPECT_FALSE(wrapped.customOpen);
  EXPECT_EQ(wrapped.top, theme::nodeGradients()[2].top);
  EXPECT_EQ(gradientStart(-1, std::nullopt, std::nullopt).markedPreset, 17);

  // A stored custom top wins over the preset index: no preset is marked, and the custom editor
  // opens.
  const auto custom = gradientStart(3, 0xFF123456, std::nullopt);
  EXPECT_FALSE(custom.markedPreset);
  EXPECT_TRUE(custom.customOpen);
  EXPECT_EQ(custom.top, 0xFF123456u);
  EXPECT_EQ(custom.bottom, 0xFF123456u);  // no bottom: both start as the top
}

TEST(GradientChoiceTest, StripsClampAndKeepGreyGrey) {
  const theme::Argb grey = 0xFF808080;
  EXPECT_EQ(pickHue(grey, 70, 100), grey);  // saturation 0: hue changes nothing
  const theme::Argb blue = 0xFF1155CC;
  // A strip position below 0 clamps to the red end, and 130 of 100 equals 0 because a full 360
  // degrees comes back to red.
  EXPECT_NEAR(toHsl(pickHue(blue, -30, 100)).hue, 0, 0.5);
  EXPECT_EQ(pickHue(blue, 130, 100), pickHue(blue, 0, 100));  // 360 degrees: red again
  // Lightness is held to 0.05 to 0.95, so even grey never reaches pure black or white at the strip
  // ends.
  EXPECT_NEAR(toHsl(pickLightness(blue, -5, 100)).lightness, 0.05, 0.01);
  EXPECT_NEAR(toHsl(pickLightness(blue, 500, 100)).lightness, 0.95, 0.01);
  EXPECT_NE(pickLightness(grey, 0, 100), 0xFF000000u);
  EXPECT_NE(pickLightness(grey, 100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(theme::alphaOf(pickHue(0x80FF0000, 50, 100)), 0xFF);  // picks are opaque
  EXPECT_NEAR(toHsl(fromHsl({200, 0.5, 0.4})).hue, 200, 1);
  // White would sit at x = 200 and is pulled back to 196. A zero-width strip gives 0.
  EXPECT_DOUBLE_EQ(lightnessMarkerX(0xFFFFFFFF, 200), 196);  // kept inside the strip
  EXPECT_DOUBLE_EQ(hueMarkerX(0xFFFF0000, 200), 0);
  EXPECT_DOUBLE_EQ(hueMarkerX(0xFFFF0000, 0), 0);
}

TEST(GradientChoiceTest, ApplyTextAndResults) {
  // The bright yellow takes black text, and the darker blue does not.
  EXPECT_TRUE(applyTextIsBlack(0xFFEEDD00));
  EXPECT_FALSE(applyTextIsBlack(0xFF1155CC));

  auto node = TodoNode::make("n", "List", true);
  node->themeIndex = 5;
  // A pick carrying custom colours leaves themeIndex untouched and stores both colours.
  applyGradientPick(*node, {0, 0xFF112233, 0xFF445566});
  EXPECT_EQ(node->themeIndex, 5);
  EXPECT_EQ(node->customColorTop, 0xFF112233u);
  EXPECT_EQ(node->customColorBottom, 0xFF445566u);
  // A preset-only pick sets the index and clears both custom colours.
  applyGradientPick(*node, {9, std::nullopt, std::nullopt});
  EXPECT_EQ(node->themeIndex, 9);
  EXPECT_FALSE(node->customColorTop);
  EXPECT_FALSE(node->customColorBottom);
}

TEST(BillableChoiceTest, OptionsAndApplying) {
  const auto t = l10n::lookupAppLocalizations("en");
  // With no own value, the first option names the inherited value and is the one selected.
  const auto options = billableOptions(*t, std::nullopt, false);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].title, "Like the list above (No)");
  EXPECT_TRUE(options[0].selected);
  EXPECT_FALSE(options[1].selected);
  EXPECT_TRUE(billableOptions(*t, false, true)[2].selected);

  auto node = TodoNode::make("n", "Task", false);
  // applyBillable reports whether the node changed. Inheriting on a node that already inherits, or
  // dismissing the sheet, changes nothing.
  EXPECT_FALSE(applyBillable(*node, BillableChoice{std::nullopt}));  // inherit again: no change
  EXPECT_FALSE(applyBillable(*node, std::nullopt));                  // dismissed
  node->billable = true;
  // A node set to billable changes when told to inherit again, and afterwards billable no longer
  // tests true.
  EXPECT_TRUE(applyBillable(*node, BillableChoice{std::nullopt}));
  EXPECT_FALSE(node->billable);
}

}  // namespace
}  // namespace tamlo::pickers
