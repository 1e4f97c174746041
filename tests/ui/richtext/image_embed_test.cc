// Pictures in the editor: inserting one, selecting it, resizing it with a
// handle, and which sources a note from elsewhere may name.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/clock.h"
#include "richtext/delta.h"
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

  std::vector<ImageEmbedView*> pictures() { return pictures(*view); }
  static std::vector<ImageEmbedView*> pictures(RichTextView& in) {
    std::vector<ImageEmbedView*> out;
    for (auto* child : in.get_children()) {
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

// A picture three times as tall as wide, as a data address.
std::string tallPng() {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 20, 60);
  pixbuf->fill(0xC85050FF);
  gchar* bytes = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(bytes, size, "png");
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes), size);
  std::string out = std::string("data:image/png;base64,") + text;
  g_free(text);
  g_free(bytes);
  return out;
}

// An editor as tall as its content, as the notes of a list are: it must
// hold its pictures whole once they take the width the layout gives them,
// and when their bytes arrive later.
TEST_F(ImageEmbedTest, AnEditorAsTallAsItsContentHoldsItsPicturesWhole) {
  window->remove();
  window->resize(900, 500);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*column);
  window->add(*scroll);
  auto* editor = Gtk::make_managed<RichTextView>();
  const std::string png = tallPng();
  // The remote picture's bytes come only when the clock says so.
  platform::FakeClock clock;
  auto services = std::make_shared<ImageServices>();
  services->fetch = [png, &clock](std::string) -> platform::Task<std::string> {
    co_await platform::sleepFor(clock, 1000);
    gsize size = 0;
    guchar* raw = g_base64_decode(png.substr(png.find(',') + 1).c_str(), &size);
    std::string bytes(reinterpret_cast<char*>(raw), size);
    g_free(raw);
    co_return bytes;
  };
  editor->setImageServices(services);
  editor->setContent(R"([{"insert":"above\n"},{"insert":{"image":")" + png +
                     R"("}},{"insert":"\n"},{"insert":{"image":"https://example.org/late.png"}},)"
                     R"({"insert":"\nbelow\n"}])");
  column->pack_start(*editor, false, false);
  window->show_all();
  auto whole = [&](size_t loaded) {
    const auto shown = pictures(*editor);
    if (shown.size() != 2) return false;
    size_t whole = 0;
    for (auto* picture : shown) {
      int x = 0, y = 0;
      if (!picture->hasPicture() || !picture->translate_coordinates(*editor, 0, 0, x, y)) continue;
      // Wider than the 600 first offered, and inside the editor.
      const int height = picture->get_allocated_height();
      if (height < 3 * 600 || y + height > editor->get_allocated_height()) return false;
      ++whole;
    }
    return whole == loaded;
  };
  EXPECT_TRUE(testing::spinUntil([&] { return whole(1); }, 5000))
      << "editor " << editor->get_allocated_height();
  clock.advance(1000);
  EXPECT_TRUE(testing::spinUntil([&] { return whole(2); }, 5000))
      << "editor " << editor->get_allocated_height();
  EXPECT_FALSE(editor->canUndo()) << "measuring is no edit";
}

// A right-to-left line pasted under pictures, above them, or typed on the
// cursor's line: every picture stays where the view's direction puts it, and
// the document takes in nothing but the pasted text.
TEST_F(ImageEmbedTest, ALineOfTheOtherDirectionLeavesOtherLinesInPlace) {
  const std::string picture =
      R"({"insert":{"image":"{\"src\":\")" + kPng + R"(\",\"w\":100.0}"}},{"insert":"\n"})";
  view->setContent("[" + picture + "," + picture + R"(,{"insert":"12:30\n"}])");
  auto lefts = [&] {
    std::vector<int> out;
    for (auto* p : pictures()) {
      int x = 0, y = 0;
      p->translate_coordinates(*view, 0, 0, x, y);
      out.push_back(x);
    }
    return out;
  };
  ASSERT_TRUE(testing::spinUntil([&] { return lefts().size() == 2 && lefts()[0] >= 0; }, 3000));
  const auto before = lefts();
  ASSERT_LT(before[1], 100);
  Document hebrew = readContent(R"([{"insert":"\u05e9\u05dc\u05d5\u05dd\n"}])");
  const auto buffer = view->get_buffer();
  auto lineStarting = [&](const std::string& text) {
    for (int line = 0; line < buffer->get_line_count(); ++line) {
      auto it = buffer->get_iter_at_line(line);
      auto end = it;
      end.forward_to_line_end();
      if (buffer->get_text(it, end).raw().rfind(text, 0) == 0) return it;
    }
    return buffer->end();
  };
  for (const int at : {-1, 0}) {
    // Pasted after everything, then before everything.
    buffer->place_cursor(at < 0 ? buffer->end() : buffer->begin());
    view->insertDocumentAtCursor(hebrew);
    // The cursor rests on a line of its own direction.
    buffer->place_cursor(lineStarting("\u05e9"));
    EXPECT_TRUE(testing::spinUntil([&] { return lefts() == before; }, 3000))
        << "pasted at " << at << ": " << lefts()[0] << ", " << lefts()[1];
  }
  const std::string content = view->content();
  EXPECT_EQ(content.find("align"), std::string::npos) << content;
  // The number line keeps the left edge too.
  Gdk::Rectangle number;
  view->get_iter_location(lineStarting("12:30"), number);
  EXPECT_LT(number.get_x(), 100);
}

}  // namespace
}  // namespace tamlo::richtext
