// The detail page through the screens harness, with real X input: it shows
// in light and dark, typing into a note makes leaving ask, and Escape with
// nothing changed closes the page at once; its small buttons, seal line and
// dark body hold in every theme.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/x11_session.h"

namespace {

using tamlo::testing::Process;
using tamlo::testing::X11Session;

// The colour of one pixel of a screenshot as 0xRRGGBB (all ones when
// unreadable or outside).
uint32_t pixelAt(const std::string& png, int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixbuf) return 0xFFFFFFFFu;
  uint32_t rgb = 0xFFFFFFFFu;
  if (x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(pixbuf) && y < gdk_pixbuf_get_height(pixbuf)) {
    const guint8* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  g_object_unref(pixbuf);
  return rgb;
}

std::string writeFixture(X11Session& x) {
  const std::string path = x.tempPath("detail-fixture.json");
  std::ofstream(path)
      << R"({"title":"Quarterly review","dueInHours":20,"notes":[)"
         R"("[{\"insert\":\"Agenda\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":2}},)"
         R"({\"insert\":\"Numbers \"},{\"insert\":\"first\",\"attributes\":{\"bold\":true}},)"
         R"({\"insert\":\"\\n\"},{\"insert\":{\"image\":\"{\\\"src\\\":\\\"data:image/png;base64,)"
         R"(iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAIElEQVR4nGOwylsKRB+22AARAwonalUUEJ0ICAAiFA4Ae54XzQe41TAAAAAASUVORK5CYII=)"
         R"(\\\",\\\"w\\\":160}\"}},)"
         R"({\"insert\":\"\\n\"},{\"insert\":\"Book the room\"},)"
         R"({\"insert\":\"\\n\",\"attributes\":{\"list\":\"checked\"}}]",)"
         R"("[{\"insert\":\"Last round.\\n\"}]"]})";
  return path;
}

TEST(DetailHarness, ShowsInBothThemesAndAsksOnlyWhenChanged) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto fixture = writeFixture(x);
  for (const std::string theme : {"light", "dark"}) {
    auto p = x.startScreens("detail-page",
                            {"--fixture", fixture, "--width", "900", "--height", "700", "--theme", theme});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    EXPECT_TRUE(x.screenshot(x.screenshotPath("detail-page-" + theme + ".png"), *window));
    ASSERT_TRUE(X11Session::widgetBox(p, "tamlo-detail-note-1")) << p.stdoutText();
    ASSERT_TRUE(X11Session::widgetBox(p, "tamlo-detail-toolbar"));
    // The formatting bar's row is centred.
    const auto first = X11Session::widgetBox(p, "tamlo-toolbar-undo");
    const auto last = X11Session::widgetBox(p, "tamlo-toolbar-sketch");
    ASSERT_TRUE(first && last);
    EXPECT_NEAR(first->x + (last->x + last->w), 900, 8);
    if (theme == "light") {
      // Untouched: Escape leaves without a question.
      x.pressKey(*window, "Escape");
      EXPECT_TRUE(p.waitForLine("[screens] detail closed", 5000)) << p.stdoutText();
      EXPECT_FALSE(X11Session::widgetBox(p, "tamlo-detail-leave-dialog"));
    } else {
      // A click into the note counts as a change: the back button asks.
      x.clickIn(*window, *X11Session::widgetBox(p, "tamlo-detail-note-0"));
      x.clickIn(*window, *X11Session::widgetBox(p, "tamlo-back-button"));
      EXPECT_TRUE(p.waitForLine("[screens] widget tamlo-detail-leave-dialog", 5000)) << p.stdoutText();
    }
    p.terminate();
  }
}

// The repeat and billable toggles of the due row take a real click (their
// drawing sits in a window of its own above the part that takes taps).
TEST(DetailHarness, DueRowTogglesOpenTheirSheetsOnARealClick) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto fixture = writeFixture(x);
  for (const auto& [toggle, sheet] : {std::pair{"tamlo-detail-recurrence", "tamlo-recurrence-sheet"},
                                      std::pair{"tamlo-detail-billable", "tamlo-billable-sheet"}}) {
    auto p = x.startScreens("detail-page", {"--fixture", fixture, "--width", "900", "--height", "700"});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window);
    auto box = X11Session::widgetBox(p, toggle);
    ASSERT_TRUE(box) << toggle << "\n" << p.stdoutText();
    x.clickIn(*window, *box);
    EXPECT_TRUE(p.waitForLine(std::string("[screens] widget ") + sheet, 5000)) << toggle << "\n"
                                                                               << p.stdoutText();
    p.terminate();
  }
}

// The due row's clear button and a sealed note's separator in every theme
// and in German: small borderless icon buttons (the accessible theme once
// boxed them at 88 pixels and pushed the separator's line apart), the seal
// time shown whole beside a long author address that gives way, and the
// page's dark body under the title and the notes.
TEST(DetailHarness, SeparatorsAndTheDueRowKeepSmallButtonsAndTheWholeSealTime) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const std::string fixture = x.tempPath("separator-fixture.json");
  std::ofstream(fixture)
      << R"({"title":"Seal line","dueInHours":20,"author":"a.very.long.address.of.a.colleague@example-company.org",)"
         R"("notes":["[{\"insert\":\"Draft\\n\"}]","[{\"insert\":\"Sealed\\n\"}]"]})";
  const std::pair<std::string, std::string> runs[] = {
      {"light", "en"}, {"dark", "en"}, {"accessible", "en"}, {"accessible", "de"}};
  for (const auto& [theme, language] : runs) {
    SCOPED_TRACE(theme + " " + language);
    auto p = x.startScreens("detail-page", {"--fixture", fixture, "--width", "480", "--height", "640",
                                            "--theme", theme, "--language", language});
    ASSERT_TRUE(p.waitForLine("[screens] ready", 15000)) << p.stderrText();
    const std::string shot = x.screenshotPath("detail-separator-" + theme + "-" + language + ".png");
    auto window = x.waitForWindowOfPid(p.pid(), 5000);
    ASSERT_TRUE(window && x.screenshot(shot, *window));
    for (const char* name : {"tamlo-detail-due-clear", "tamlo-detail-note-edit-1"}) {
      const auto b = X11Session::widgetBox(p, name);
      ASSERT_TRUE(b) << name << "\n" << p.stdoutText();
      EXPECT_LE(b->w, 32) << name;
      EXPECT_LE(b->h, 32) << name;
    }
    const auto band = X11Session::widgetBox(p, "tamlo-detail-separator-1");
    const auto author = X11Session::widgetBox(p, "tamlo-detail-note-author-1");
    const auto sealed = X11Session::widgetBox(p, "tamlo-detail-note-sealed-1");
    const auto edit = X11Session::widgetBox(p, "tamlo-detail-note-edit-1");
    ASSERT_TRUE(band && author && sealed && edit) << p.stdoutText();
    EXPECT_LE(band->h, 34);
    EXPECT_GT(author->w, 40) << "the address shows, shortened";
    EXPECT_LE(author->x + author->w, sealed->x);
    EXPECT_LE(sealed->x + sealed->w, edit->x) << "the seal time ends before the edit button";
    EXPECT_LE(edit->x + edit->w, 480);
    // The title and the notes lie on the page's dark body in every theme;
    // only the header above and the bands around the notes take the list's colour.
    const auto title = X11Session::widgetBox(p, "tamlo-detail-title-band");
    const auto note = X11Session::widgetBox(p, "tamlo-detail-note-1");
    ASSERT_TRUE(title && note);
    EXPECT_EQ(pixelAt(shot, title->x + title->w - 4, title->y + title->h / 2), 0x1e1e1eu);
    EXPECT_EQ(pixelAt(shot, note->x + note->w - 8, note->y + note->h - 8), 0x1e1e1eu);
    p.terminate();
  }
}

}  // namespace
