// The rich-text editor in process: documents go through the text buffer and
// come back as they came; edits, formats, undo and the clipboard.
#include "richtext/rich_text_widget.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include <random>

#include "support/gtk_ready.h"
#include "support/run_loop.h"

namespace tamlo::richtext {
namespace {

nlohmann::json asJson(const std::string& text) {
  return nlohmann::json::parse(text);
}

// A 1×1 PNG.
const std::string kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class RichTextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    window = std::make_unique<Gtk::Window>();
    view = Gtk::make_managed<RichTextView>();
    window->add(*view);
    window->show_all();
  }
  void TearDown() override { window.reset(); }

  // Types as the keyboard would: through the buffer's interactive insert.
  void type(const std::string& text) { view->get_buffer()->insert_interactive_at_cursor(text); }
  void select(int from, int to) {
    auto b = view->get_buffer();
    b->select_range(b->get_iter_at_offset(from), b->get_iter_at_offset(to));
  }

  std::unique_ptr<Gtk::Window> window;
  RichTextView* view = nullptr;
};

// The hint can be taller than a typed line (a larger theme font): the first
// letter redraws the whole view, so no part of the hint stays on screen.
TEST_F(RichTextViewTest, TheFirstLetterRedrawsAllTheHintCovered) {
  view->setPlaceholder("Details, notes, links …");
  window->resize(400, 300);
  ASSERT_TRUE(testing::spinUntil([&] { return view->get_allocated_height() > 100; }, 3000));
  auto text = view->get_window(Gtk::TEXT_WINDOW_TEXT);
  ASSERT_TRUE(text);
  testing::drainMainContext();
  // What is still to be drawn from here on: only what the letter asks for.
  cairo_region_destroy(gdk_window_get_update_area(text->gobj()));
  type("a");
  cairo_region_t* update = gdk_window_get_update_area(text->gobj());
  ASSERT_NE(update, nullptr) << "nothing to redraw";
  cairo_rectangle_int_t below{0, 40, 1, 1};  // under the first line, where a tall hint reaches
  EXPECT_EQ(cairo_region_contains_rectangle(update, &below), CAIRO_REGION_OVERLAP_IN);
  cairo_region_destroy(update);
}

TEST_F(RichTextViewTest, DocumentsComeBackAsTheyCame) {
  const char* corpus[] = {
      R"([{"insert":"Hello "},{"insert":"bold","attributes":{"bold":true}},{"insert":"\n"}])",
      R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"a"},)"
      R"({"insert":"\n","attributes":{"list":"checked"}},{"insert":"b"},)"
      R"({"insert":"\n","attributes":{"list":"unchecked"}},{"insert":"c"},)"
      R"({"insert":"\n","attributes":{"list":"ordered"}}])",
      R"([{"insert":"x","attributes":{"link":"https://e.org","color":"#f00","font":"serif"}},)"
      R"({"insert":{"image":")"
      "data:image/"
      "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
      R"("}},)"
      R"({"insert":{"video":"v"},"attributes":{"width":"2"}},{"insert":"\n","attributes":{"align":"center","mystery":[1]}}])",
      R"([{"retain":2},{"insert":"after a kept op\n"}])",
      R"([{"insert":"émoji 😀\n\n"}])",
  };
  for (const char* text : corpus) {
    SCOPED_TRACE(text);
    view->setContent(text);
    EXPECT_EQ(asJson(view->content()), asJson(text));
  }
  view->setContent("plain words");
  EXPECT_EQ(asJson(view->content()), asJson(R"([{"insert":"plain words\n"}])"));
  view->setContent("[{\"insert\":\"  \\n\"}]");
  EXPECT_EQ(view->content(), "");
}

// Many lines with formats, an unknown attribute and a picture, so that the
// first screens and the later slices each hold some of every kind.
std::string longNote(int lines) {
  nlohmann::json ops = nlohmann::json::array();
  for (int i = 0; i < lines; ++i) {
    ops.push_back({{"insert", "line " + std::to_string(i) + " "}});
    ops.push_back({{"insert", "bold"}, {"attributes", {{"bold", true}, {"mystery", i % 3}}}});
    if (i % 7 == 0) {
      ops.push_back({{"insert", "\n"}, {"attributes", {{"list", "checked"}}}});
    } else {
      ops.push_back({{"insert", "\n"}});
    }
    if (i % 250 == 0) ops.push_back({{"insert", {{"image", kPng}}}});
  }
  ops.push_back({{"insert", "last\n"}});
  return writeDocument(readContent(ops.dump()));
}

TEST_F(RichTextViewTest, ALongNoteArrivesInSlicesAndIsWholeThroughout) {
  const std::string note = longNote(700);
  int edits = 0;
  view->signalEdited().connect([&] { ++edits; });
  view->setContent(note);
  ASSERT_TRUE(view->loading()) << "a note this long is not put in at once";
  EXPECT_LT(view->get_buffer()->get_line_count(), 700);
  EXPECT_EQ(view->content(), note) << "saving early loses nothing";

  // The user writes at the top while the rest comes in.
  auto b = view->get_buffer();
  b->place_cursor(b->begin());
  type("Top ");
  const int userEdits = edits;
  EXPECT_GT(userEdits, 0);
  ASSERT_TRUE(testing::spinUntil([&] { return !view->loading(); }, 10000));
  EXPECT_EQ(edits, userEdits) << "the slices are no edits of the user's";
  EXPECT_EQ(b->get_iter_at_mark(b->get_insert()).get_offset(), 4) << "the cursor stays where it was";
  auto expected = readContent(note);
  expected.lines[0].segments[0].text = "Top " + expected.lines[0].segments[0].text;
  EXPECT_EQ(view->content(), writeDocument(expected));
  view->undo();
  EXPECT_EQ(view->content(), note);

  // A new content replaces one still arriving.
  view->setContent(note);
  view->setContent(R"([{"insert":"short\n"}])");
  EXPECT_FALSE(view->loading());
  testing::drainMainContext();
  EXPECT_EQ(view->content(), R"([{"insert":"short\n"}])");
}

TEST_F(RichTextViewTest, TypingFormatsAndUndo) {
  view->setContent("");
  view->toggleInline("bold");
  type("B");
  view->toggleInline("bold");
  type("x");
  EXPECT_EQ(asJson(view->content()),
            asJson(R"([{"insert":"B","attributes":{"bold":true}},{"insert":"x\n"}])"));

  // A list line keeps its format when Enter splits it.
  view->toggleLineFormat("list", "bullet");
  type("\ny");
  EXPECT_EQ(asJson(view->content()),
            asJson(R"([{"insert":"B","attributes":{"bold":true}},{"insert":"x"},)"
                   R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"y"},)"
                   R"({"insert":"\n","attributes":{"list":"bullet"}}])"));

  view->undo();  // the typing
  view->undo();  // the list
  EXPECT_EQ(asJson(view->content()),
            asJson(R"([{"insert":"B","attributes":{"bold":true}},{"insert":"x\n"}])"));
  view->redo();
  view->redo();
  EXPECT_EQ(view->document().lines.size(), 2u);

  select(0, 2);
  view->toggleInline("italic");
  EXPECT_TRUE(view->inlineActive("italic"));
  view->clearFormat();
  EXPECT_EQ(plainText(view->document()), "Bx\ny\n");
  EXPECT_FALSE(view->document().lines[0].segments[0].attributes.contains("bold"));
  view->undo();
  EXPECT_TRUE(view->document().lines[0].segments[0].attributes.contains("italic"));
}

TEST_F(RichTextViewTest, ChecksLinksAndReadOnly) {
  view->setContent(R"([{"insert":"todo"},{"insert":"\n","attributes":{"list":"unchecked"}}])");
  view->toggleCheck(0);
  EXPECT_EQ(view->document().lines[0].blockAttributes, asJson(R"({"list":"checked"})"));
  select(0, 4);
  view->setLink(std::string("https://example.org"));
  EXPECT_EQ(view->document().lines[0].segments[0].attributes, asJson(R"({"link":"https://example.org"})"));

  view->setReadOnly(true);
  const auto before = view->content();
  view->toggleInline("bold");
  view->toggleCheck(0);
  view->undo();
  EXPECT_EQ(view->content(), before);
}

TEST_F(RichTextViewTest, CopyPasteKeepsFormatsWithinTheApp) {
  view->setContent(R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"\n"}])");
  select(0, 2);
  view->copyRich();
  auto clipboard = Gtk::Clipboard::get();
  ASSERT_TRUE(testing::spinUntil(
      [&] { return clipboard->wait_is_target_available(RichTextView::kClipboardTarget); }, 5000));
  EXPECT_EQ(clipboard->wait_for_text(), "ab");
  auto b = view->get_buffer();
  b->place_cursor(b->get_iter_at_offset(3));
  view->pasteRich();
  ASSERT_TRUE(testing::spinUntil([&] { return view->document().lines.size() == 2; }, 5000));
  EXPECT_EQ(asJson(view->content()),
            asJson(R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"\n"},)"
                   R"({"insert":"ab","attributes":{"bold":true}},{"insert":"\n"}])"));
}

TEST_F(RichTextViewTest, ImagesAreChildWidgets) {
  view->setContent(R"([{"insert":{"image":")" + kPng + R"("}},{"insert":"\n"}])");
  testing::drainMainContext();
  int images = 0;
  for (auto* child : view->get_children()) images += child->get_name() == "tamlo-note-image";
  EXPECT_EQ(images, 1);
  EXPECT_NE(view->content(), "");
}

// Random edits of every kind a user makes. A save between them must read
// exactly what a whole read of the buffer gives: a line the save takes from
// what it remembered must never be stale.
class EditFuzz {
 public:
  EditFuzz(RichTextView& view, unsigned seed) : view_(view), random_(seed) {}

  std::string step() {
    auto b = view_.get_buffer();
    const int size = b->get_char_count();
    const int from = pick(size), to = std::min(size, from + pick(40));
    const int line = pick(b->get_line_count() - 1);
    switch (pick(10)) {
      case 0:
        b->place_cursor(b->get_iter_at_offset(from));
        b->insert_interactive_at_cursor(pick(3) == 0 ? "a\nb" : "x");
        return "type at " + std::to_string(from);
      case 1:
        b->erase_interactive(b->get_iter_at_offset(from), b->get_iter_at_offset(to), true);
        return "delete " + std::to_string(from) + ".." + std::to_string(to);
      case 2: {
        b->place_cursor(b->get_iter_at_offset(from));
        view_.insertDocumentAtCursor(
            readContent(R"([{"insert":"p1"},{"insert":"b","attributes":{"bold":true}},)"
                        R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"p2\np3"}])"));
        return "paste at " + std::to_string(from);
      }
      case 3:
      case 4:
        b->select_range(b->get_iter_at_offset(from), b->get_iter_at_offset(to));
        view_.toggleInline(pick(2) ? "bold" : "italic");
        return "inline " + std::to_string(from) + ".." + std::to_string(to);
      case 5:
        b->select_range(b->get_iter_at_offset(from), b->get_iter_at_offset(to));
        view_.toggleLineFormat("list", pick(2) ? nlohmann::json("bullet") : nlohmann::json("unchecked"));
        return "list " + std::to_string(from) + ".." + std::to_string(to);
      case 6:
        view_.toggleCheck(line);
        return "check line " + std::to_string(line);
      case 7:
        b->place_cursor(b->get_iter_at_offset(from));
        view_.insertImage(kPng);
        return "image at " + std::to_string(from);
      case 8:
        view_.undo();
        return "undo";
      default:
        view_.redo();
        return "redo";
    }
  }

 private:
  int pick(int below) { return below <= 0 ? 0 : std::uniform_int_distribution<int>(0, below)(random_); }

  RichTextView& view_;
  std::mt19937 random_;
};

// The buffer read whole, as a save without remembered lines would.
std::string wholeRead(RichTextView& view) {
  auto b = view.get_buffer();
  return writeDocument(view.rangeDocument(b->begin(), b->end()));
}

// What a save of the whole document stores: nothing when it holds no
// text, else its Delta text ending in a line break.
std::string wholeSave(Document doc) {
  if (!hasContent(doc)) return {};
  doc.lines.back().terminated = true;
  return writeDocument(doc);
}

TEST_F(RichTextViewTest, SavesAfterRandomEditsEqualAWholeRead) {
  // Saving after every edit, and after a few at once.
  const std::pair<unsigned, int> runs[] = {{1, 1}, {2, 1}, {3, 3}, {4, 5}};
  for (const auto& [seed, saveEvery] : runs) {
    view->setContent(longNote(30));
    EditFuzz fuzz(*view, seed);
    for (int step = 0; step < 150; ++step) {
      const std::string what = fuzz.step();
      if (step % saveEvery != 0) continue;
      ASSERT_EQ(writeDocument(view->document()), wholeRead(*view))
          << "seed " << seed << ", step " << step << ": " << what;
      auto b = view->get_buffer();
      ASSERT_EQ(view->content(), wholeSave(view->rangeDocument(b->begin(), b->end())))
          << "seed " << seed << ", step " << step << ": " << what;
    }
  }
}

TEST_F(RichTextViewTest, SavesWhileALongNoteArrivesEqualAWholeRead) {
  view->setContent(longNote(700));
  ASSERT_TRUE(view->loading());
  EditFuzz fuzz(*view, 7);
  for (int step = 0; view->loading() || step < 40; ++step) {
    const std::string what = fuzz.step();
    // Lines still to come are no part of the buffer: compare what is in it.
    const Document saved = view->document();
    auto b = view->get_buffer();
    const Document whole = view->rangeDocument(b->begin(), b->end());
    ASSERT_GE(saved.lines.size(), whole.lines.size());
    const Document inBuffer{
        {saved.lines.begin(), saved.lines.begin() + static_cast<long>(whole.lines.size())}};
    ASSERT_EQ(writeDocument(inBuffer), writeDocument(whole)) << "step " << step << ": " << what;
    ASSERT_EQ(view->content(), wholeSave(saved)) << "step " << step << ": " << what;
    if (step % 10 == 9 && view->loading()) {
      // Let one slice of the rest arrive between edits.
      const int lines = b->get_line_count();
      ASSERT_TRUE(
          testing::spinUntil([&] { return b->get_line_count() != lines || !view->loading(); }, 10000));
    }
  }
  EXPECT_EQ(writeDocument(view->document()), wholeRead(*view));
}

// After a note has arrived its lines are read ahead for the saves in idle
// slices; edits between the slices must leave what was read ahead true.
TEST_F(RichTextViewTest, EditsWhileLinesAreReadAheadKeepSavesWhole) {
  // Scrolled, as on the page: a window as tall as a long note is refused by X.
  window.reset();
  window = std::make_unique<Gtk::Window>();
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  view = Gtk::make_managed<RichTextView>();
  scroll->add(*view);
  window->add(*scroll);
  window->set_default_size(600, 400);
  window->show_all();
  for (const unsigned seed : {11u, 12u, 13u}) {
    view->setContent(longNote(1500));
    ASSERT_TRUE(testing::spinUntil([&] { return !view->loading(); }, 10000));
    ASSERT_TRUE(view->warming()) << "a note that has just arrived is read ahead";
    EditFuzz fuzz(*view, seed);
    std::string steps;
    for (int step = 0; view->warming() && step < 400; ++step) {
      steps += fuzz.step() + "; ";
      g_main_context_iteration(nullptr, false);
    }
    ASSERT_TRUE(testing::spinUntil([&] { return !view->warming(); }, 10000));
    auto b = view->get_buffer();
    ASSERT_EQ(view->content(), wholeSave(view->rangeDocument(b->begin(), b->end())))
        << "seed " << seed << ": " << steps;
  }
  // A short note is read ahead at once and saves as it came.
  view->setContent(R"([{"insert":"short\n"}])");
  ASSERT_TRUE(testing::spinUntil([&] { return !view->warming(); }, 10000));
  EXPECT_EQ(view->content(), R"([{"insert":"short\n"}])");
}

}  // namespace
}  // namespace tamlo::richtext
