/*
 * Exercises the image rules. classifyImageSource sorts a source into remote, data, local file or
 * refused against a list of allowed folders. shownImageWidth and draggedImageWidth clamp widths to
 * the layout and the resize handles, and dimensionsAllowed checks pixel sizes against caps.
 */
#include "richtext/image_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tamlo::richtext {
namespace {

namespace fs = std::filesystem;

TEST(ImageRulesTest, LocalPathsAreReadOnlyInsideThisInstallationsFolders) {
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder. Only "own" is allowed;
  // other.png lies outside it and link.png points out of it.
  char templ[] = "/tmp/tamlo-image-rules-XXXXXX";
  ASSERT_TRUE(::mkdtemp(templ));
  const fs::path base = templ;
  fs::create_directories(base / "own");
  std::ofstream(base / "own" / "a.png") << "x";
  std::ofstream(base / "other.png") << "x";
  fs::create_symlink(base / "other.png", base / "own" / "link.png");
  const ImageSourcePolicy policy{{base / "own"}};
  // A local path must be absolute and must exist. It also has to stay inside an allowed folder
  // once ".." and symlinks are resolved. data sources pass only with an image type.
  const std::pair<std::string, ImageSourceKind> cases[] = {
      {"https://h/a.png", ImageSourceKind::remote},
      {"http://h/a.png", ImageSourceKind::remote},
      {"data:image/png;base64,AA", ImageSourceKind::data},
      {"data:text/html;base64,AA", ImageSourceKind::refused},
      {(base / "own" / "a.png").string(), ImageSourceKind::localFile},
      {(base / "own" / ".." / "other.png").string(), ImageSourceKind::refused},
      {(base / "own" / "link.png").string(), ImageSourceKind::refused},
      {(base / "other.png").string(), ImageSourceKind::refused},
      {(base / "own" / "missing.png").string(), ImageSourceKind::refused},
      {"own/a.png", ImageSourceKind::refused},
      {"file:///etc/passwd", ImageSourceKind::refused},
      {"", ImageSourceKind::refused},
  };
  for (const auto& [src, kind] : cases) EXPECT_EQ(classifyImageSource(src, policy), kind) << src;
  // Without allowed folders, no local path at all.
  EXPECT_EQ(classifyImageSource((base / "own" / "a.png").string(), {}), ImageSourceKind::refused);
  // Removes the temporary tree; an earlier failed ASSERT would skip this.
  fs::remove_all(base);
}

TEST(ImageRulesTest, WidthsFollowTheLayoutAndTheHandles) {
  // 900 is capped at the layout width of 500, and 10 is raised to the minimum of 60. With no
  // width, a layout of 500 gives 484.
  EXPECT_EQ(shownImageWidth(900, 500), 500);
  EXPECT_EQ(shownImageWidth(10, 500), 60);
  EXPECT_EQ(shownImageWidth(std::nullopt, 500), 484);
  // 1500 + 1000 is capped at 2000. With the third argument true the delta is subtracted: 300 -
  // 1000 clamps to 60, and 300 - (-50) gives 350.
  EXPECT_EQ(draggedImageWidth(1500, 1000, false), 2000);
  EXPECT_EQ(draggedImageWidth(300, 1000, true), 60);
  EXPECT_EQ(draggedImageWidth(300, -50, true), 350);
  // The first drag of a picture without a width starts from 200.
  EXPECT_EQ(draggedImageWidth(std::nullopt, 10, false), 210);
}

TEST(ImageRulesTest, DimensionCaps) {
  // Width 101 fails although its area of 1010 is small. 80 × 80 = 6400 fails on area, and a zero
  // side fails.
  const ImageCaps caps{1024, 100, 5000};
  EXPECT_TRUE(dimensionsAllowed(100, 50, caps));
  EXPECT_FALSE(dimensionsAllowed(101, 10, caps));
  EXPECT_FALSE(dimensionsAllowed(80, 80, caps));
  EXPECT_FALSE(dimensionsAllowed(0, 10, caps));
}

}  // namespace
}  // namespace tamlo::richtext
