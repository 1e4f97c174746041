// Titles from another member's device may hold anything. Each title of a small
// hostile corpus is shown as a row, as the list's header and quoted in the
// delete question, and the harness must draw it and keep answering.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/x11_session.h"

namespace {

using tamlo::testing::X11Session;

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string combiningMarks() {
  // Thousands of marks stacked on one letter, cycling through the block.
  std::string out = "T";
  for (int i = 0; i < 6000; ++i) {
    const int c = 0x300 + i % 0x70;
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out + "ask";
}

struct Hostile {
  const char* name;
  std::string title;
};

class HostileTitle : public ::testing::TestWithParam<int> {};

Hostile corpus(int i) {
  switch (i) {
    case 0:
      return {"combining-marks", combiningMarks()};
    case 1:
      // Unbalanced embeddings and overrides, deeper than any layout allows.
      return {"bidi-controls", repeat("\xE2\x80\xAE\xE2\x80\xAB"
                                      "abc\xD7\x90",
                                      3000) +
                                   repeat("\xE2\x81\xA7", 500)};
    case 2:
      return {"zero-width-runs", "a" + repeat("\xE2\x80\x8D", 100000) + "b" + repeat("\xE2\x80\x8B", 100000)};
    case 3:
      return {"many-lines", repeat("line\n", 50000)};
    default:
      return {"ten-megabytes", repeat("wide ", 2 * 1024 * 1024)};
  }
}

TEST_P(HostileTitle, IsDrawnInRowHeaderAndQuestion) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto hostile = corpus(GetParam());
  nlohmann::json fixture;
  fixture["language"] = "en";
  fixture["title"] = hostile.title;
  fixture["tasks"] =
      nlohmann::json::array({hostile.title, {{"title", hostile.title}, {"list", true}, {"children", {"x"}}}});
  fixture["askAboutFirstList"] = true;
  const std::string path = x.tempPath(std::string("hostile-") + hostile.name + ".json");
  std::ofstream(path) << fixture.dump();

  auto p = x.startScreens("list-page", {"--fixture", path, "--width", "800", "--height", "600"});
  ASSERT_TRUE(p.waitForLine("[screens] ready", 20000)) << p.stderrText();
  ASSERT_TRUE(p.waitForLine("[screens] confirm Delete list?", 10000)) << p.stderrText();
  // The dialog's buttons are reported once it is laid out and drawn.
  ASSERT_TRUE(p.waitForLine("[screens] widget tamlo-dialog-cancel ", 10000)) << p.stderrText();
  auto window = x.waitForWindowOfPid(p.pid(), 5000);
  ASSERT_TRUE(window);
  EXPECT_TRUE(x.screenshot(x.screenshotPath(std::string("list-hostile-") + hostile.name + ".png"), *window));
  x.pressKey(*window, "Escape");
  EXPECT_TRUE(p.waitForLine("[screens] confirm answered false", 10000)) << p.stderrText();
  EXPECT_TRUE(p.running()) << p.stderrText();
}

std::string caseName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"CombiningMarks", "BidiControls", "ZeroWidthRuns", "ManyLines",
                                      "TenMegabytes"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileTitle, ::testing::Range(0, 5), caseName);

}  // namespace
