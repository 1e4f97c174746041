// Files and pictures on the detail page, with X input against the stand-in:
// attach a picture, see the count on the list row, open it in the viewer,
// delete it; put a picture and a sketch into a note, resize the picture, and
// find both on a second device.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"
#include "tree/todo_node.h"

namespace {

using namespace tamlo::testing;

std::string storedDraft(const std::string& dir, const Account& a, const std::string& title) {
  const auto task = storedTask(dir, a, title);
  return task && !task->notes.empty() ? task->notes[0].content : std::string();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How many pixels of the note's sketch (its PNG data address) are light:
// the pad is dark and its pen starts white.
size_t sketchedPixels(const std::string& content) {
  const std::string prefix = "data:image/png;base64,";
  const auto at = content.find(prefix);
  if (at == std::string::npos) return 0;
  const auto end = content.find('"', at);
  const std::string text = content.substr(at + prefix.size(), end - at - prefix.size());
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read =
      gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  size_t drawn = 0;
  GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture) {
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x)
        drawn += pixels[y * stride + x * channels] > 128;
  }
  g_object_unref(loader);
  return drawn;
}

// Signs in on a fresh device and opens a new task inside a new list.
void openNewTask(JourneyApp& app, const Account& account, const std::string& title) {
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Work", true)) << app.errors();
  ASSERT_TRUE(app.openList("Work")) << app.errors();
  ASSERT_TRUE(app.addLine(title)) << app.errors();
  ASSERT_TRUE(app.openTask(title)) << app.errors();
}

std::string gradientPicture(X11Session& x) {
  const std::string picture = x.tempPath("harbour.png");
  EXPECT_EQ(runCommand({"convert", "-size", "320x200", "gradient:#3366cc-#ffcc33", picture}).first, 0);
  return picture;
}

TEST(MediaE2e, AFileIsAttachedCountedViewedAndDeleted) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("media-files");
  ASSERT_TRUE(account);
  const std::string picture = gradientPicture(x);
  JourneyApp app(x, freshDataDir(x, "media-files"), "media-files");
  openNewTask(app, *account, "Files");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Files").has_value(); }, 15000)) << "task not pushed";
  const std::string task = *taskId(*account, "Files");

  // Attach: a row on the page and on the server, a count on the list row.
  ASSERT_TRUE(app.click("tamlo-attach-add"));
  ASSERT_TRUE(app.chooseFile(picture)) << "no file dialog\n" << app.errors();
  const bool rowShown = app.box("tamlo-attach-row-0", 15000).has_value();
  if (!rowShown) x.screenshot(x.screenshotPath("detail-media-attach-failed.png"));
  EXPECT_TRUE(waitFor([&] { return attachmentRows(*account, task) == 1; }, 10000));
  ASSERT_TRUE(rowShown) << app.errors();
  app.shot("detail-media-1-attached.png");
  ASSERT_TRUE(app.saveAndClose());
  EXPECT_TRUE(app.box("tamlo-row-badge-Files")) << "no count on the row";
  app.shot("detail-media-2-row-badge.png");

  // Open: a picture shows in the app's viewer.
  ASSERT_TRUE(app.openTask("Files"));
  app.forget();
  ASSERT_TRUE(app.click("tamlo-attach-row-0"));
  ASSERT_TRUE(app.box("tamlo-viewer-image", 15000)) << app.errors();
  app.shot("detail-media-3-viewer.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-viewer-back"));
  ASSERT_TRUE(app.settled("tamlo-attach-row-0"));

  // A swipe asks too; saying no keeps the file.
  const auto row = app.box("tamlo-attach-row-0");
  ASSERT_TRUE(row);
  app.forget();
  app.drag(row->x + row->w / 2, row->y + row->h / 2, -200, 0);
  ASSERT_TRUE(app.click("tamlo-dialog-cancel")) << "no question after the swipe\n" << app.errors();
  ASSERT_TRUE(app.gone("tamlo-dialog-cancel"));
  EXPECT_TRUE(app.gone("tamlo-viewer-image", 0)) << "the swipe opened the file";
  EXPECT_EQ(attachmentRows(*account, task), 1u);

  // Delete, after the question.
  app.forget();
  ASSERT_TRUE(app.click("tamlo-attach-delete-0"));
  ASSERT_TRUE(app.click("tamlo-dialog-confirm")) << app.errors();
  EXPECT_TRUE(app.box("tamlo-attach-empty"));
  EXPECT_TRUE(waitFor([&] { return attachmentRows(*account, task) == 0; }, 10000));
}

TEST(MediaE2e, APictureAndASketchInANoteReachASecondDevice) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto account = confirmedAccount("media-pictures");
  ASSERT_TRUE(account);
  const std::string picture = gradientPicture(x);
  const std::string dirA = freshDataDir(x, "media-device-a");
  JourneyApp app(x, dirA, "media-a");
  openNewTask(app, *account, "Pictures");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Pictures").has_value(); }, 15000)) << "task not pushed";
  const std::string task = *taskId(*account, "Pictures");

  // A picture from a file, given a width by its top right handle (it fills
  // the page's width, so the bottom ones lie below the fold). A first drag
  // starts from 200 wide, whatever the picture shows.
  ASSERT_TRUE(app.click("tamlo-detail-note-0"));
  app.typeText("Harbour ");
  ASSERT_TRUE(app.click("tamlo-toolbar-image"));
  ASSERT_TRUE(app.chooseFile(picture)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-note-image")) << app.errors();
  const auto image = app.box("tamlo-note-image");
  ASSERT_TRUE(image);
  // Selected by a click on its visible top: its middle may lie under the
  // sections below the notes.
  x.clickAt(app.window(), image->x + image->w / 2, image->y + std::min(image->h / 2, 60));
  app.drag(image->x + image->w - 8, image->y + 8, -80, 0);

  // A sketch after it.
  app.forget();
  ASSERT_TRUE(app.click("tamlo-toolbar-sketch"));
  // The pad slides in: draw where the canvas has come to rest.
  ASSERT_TRUE(app.settled("tamlo-sketch-canvas")) << app.errors();
  const auto canvas = app.box("tamlo-sketch-canvas");
  ASSERT_TRUE(canvas);
  app.drag(canvas->x + 60, canvas->y + 60, 200, 120);
  app.shot("detail-media-4-sketch.png");
  app.forget();
  ASSERT_TRUE(app.click("tamlo-sketch-confirm"));
  ASSERT_TRUE(app.settled("tamlo-detail-note-0"));
  app.shot("detail-media-5-note-with-pictures.png");
  ASSERT_TRUE(app.saveAndClose());

  // Both pictures are in the note, the first with the width it was given.
  ASSERT_TRUE(waitFor(
      [&] {
        const auto notes =
            asUser(*account, "/rest/v1/todo_notes?select=content&is_deleted=eq.false&todo_id=eq." + task);
        return notes.is_array() && notes.size() == 1 &&
               count(notes[0].value("content", ""), R"("image":)") == 2;
      },
      15000))
      << app.errors();
  const std::string content = storedDraft(dirA, *account, "Pictures");
  EXPECT_NE(content.find("/storage/v1/object/"), std::string::npos) << "the file's picture is uploaded\n"
                                                                    << content.substr(0, 400);
  EXPECT_NE(content.find(R"(\"w\":120)"), std::string::npos) << content.substr(0, 400);
  EXPECT_EQ(content.find(picture), std::string::npos) << "no local path leaves the device";
  // The stroke is in the sketch: a line of 3 pixels across some 230.
  EXPECT_GT(sketchedPixels(content), 300u);
  app.quit();

  // A second device with a fresh folder shows both.
  const std::string dirB = freshDataDir(x, "media-device-b", "en", "dark");
  JourneyApp other(x, dirB, "media-b");
  ASSERT_TRUE(other.ok()) << other.errors();
  ASSERT_TRUE(other.signIn(*account)) << other.errors();
  ASSERT_TRUE(other.settled("tamlo-list-title")) << other.errors();
  ASSERT_TRUE(other.openList("Work")) << other.errors();
  ASSERT_TRUE(other.openTask("Pictures")) << other.errors();
  EXPECT_TRUE(other.box("tamlo-note-image"));
  other.shot("detail-media-6-second-device-dark.png");
  EXPECT_EQ(storedDraft(dirB, *account, "Pictures"), content);
}

}  // namespace
