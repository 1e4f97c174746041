// Pictures in the editor: inserting one, selecting it, resizing it with a
// handle, and which sources a note from elsewhere may name.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "richtext/image_embed_widget.h"
#include "richtext/rich_text_widget.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"

namespace tamlo::richtext {
namespace {

// A 1×1 PNG.
const std::string kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class ImageEmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(500, 400);
    view = Gtk::make_managed<RichTextView>();
    window->add(*view);
    window->show_all();
    tamlo::testing::drainMainContext();
  }
  void TearDown() override { window.reset(); }

  std::vector<ImageEmbedView*> pictures() {
    std::vector<ImageEmbedView*> out;
    for (auto* child : view->get_children()) {
      if (auto* p = dynamic_cast<ImageEmbedView*>(child)) out.push_back(p);
    }
    return out;
  }
  static void send(ImageEmbedView& p, GdkEventType type, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.x = e->motion.x_root = x;
      e->motion.y = e->motion.y_root = y;
      e->motion.window = GDK_WINDOW(g_object_ref(p.get_window()->gobj()));
    } else {
      e->button.button = 1;
      e->button.x = e->button.x_root = x;
      e->button.y = e->button.y_root = y;
      e->button.window = GDK_WINDOW(g_object_ref(p.get_window()->gobj()));
    }
    gtk_widget_event(GTK_WIDGET(p.gobj()), e);
    gdk_event_free(e);
  }

  std::unique_ptr<Gtk::Window> window;
  RichTextView* view = nullptr;
};

TEST_F(ImageEmbedTest, InsertedPicturesGoInAsEmbedsAndReadOnlyNotesRefuseThem) {
  view->setContent(R"([{"insert":"ab\n"}])");
  auto buffer = view->get_buffer();
  buffer->place_cursor(buffer->get_iter_at_offset(1));
  ASSERT_TRUE(view->insertImage(kPng));
  // Written as an object with its source; the bare form is still read.
  EXPECT_EQ(view->content(),
            R"([{"insert":"a"},{"insert":{"image":"{\"src\":\")" + kPng + R"(\"}"}},{"insert":"b\n"}])");
  view->undo();
  EXPECT_EQ(view->content(), R"([{"insert":"ab\n"}])");
  view->setReadOnly(true);
  EXPECT_FALSE(view->insertImage(kPng));
}

TEST_F(ImageEmbedTest, DraggingAHandleWritesTheWidthOnceAndKeepsThePictureSelected) {
  view->setContent(R"([{"insert":{"image":")" + kPng + R"("}},{"insert":"\n"}])");
  testing::drainMainContext();
  ASSERT_EQ(pictures().size(), 1u);
  auto* picture = pictures()[0];
  ASSERT_TRUE(picture->hasPicture());
  ASSERT_TRUE(picture->get_realized());
  send(*picture, GDK_BUTTON_PRESS, 20, 20);
  EXPECT_FALSE(view->selectedImage().empty());
  // The bottom-right handle sits at the picture's corner, 8 pixels in.
  const double corner = 8 + picture->shownWidth();
  send(*picture, GDK_BUTTON_PRESS, corner, corner);
  send(*picture, GDK_MOTION_NOTIFY, corner + 50, corner);
  const std::string before = view->content();
  EXPECT_EQ(before, R"([{"insert":{"image":")" + kPng + R"("}},{"insert":"\n"}])")
      << "no change while dragging";
  send(*picture, GDK_BUTTON_RELEASE, corner + 50, corner);
  tamlo::testing::drainMainContext();
  // The first drag starts from 200, not from the shown width.
  EXPECT_EQ(view->content(),
            R"([{"insert":{"image":"{\"src\":\")" + kPng + R"(\",\"w\":250.0}"}},{"insert":"\n"}])");
  EXPECT_EQ(view->selectedImage(), R"({"src":")" + kPng + R"(","w":250.0})");
  // Typing afterwards takes the selection away.
  view->get_buffer()->insert_interactive_at_cursor("x");
  EXPECT_TRUE(view->selectedImage().empty());
}

TEST_F(ImageEmbedTest, SourcesFromElsewhereShowAsBoxes) {
  auto services = std::make_shared<ImageServices>();
  services->caps.maxBytes = 2048;
  view->setImageServices(services);
  // Another device's local path, a page instead of a picture, a data address over the cap.
  const std::string huge = "data:image/png;base64," + std::string(4096, 'A');
  view->setContent(R"([{"insert":{"image":"/etc/passwd"}},{"insert":{"image":"data:text/html;base64,PGI+"}},)"
                   R"({"insert":{"image":")" +
                   huge + R"("}},{"insert":"\n"}])");
  testing::drainMainContext();
  const auto shown = pictures();
  ASSERT_EQ(shown.size(), 3u);
  for (auto* p : shown) EXPECT_FALSE(p->hasPicture());
  // The document still holds them as they came.
  EXPECT_NE(view->content().find("/etc/passwd"), std::string::npos);
}

}  // namespace
}  // namespace tamlo::richtext
