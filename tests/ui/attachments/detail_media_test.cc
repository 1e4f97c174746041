// Files and pictures on the detail page, in process with a fake backend and
// fake dialogs: attach a file, open it, delete it, and put a picture into a
// note (uploaded when signed in, inside the note when not).
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "attachments/attachments_section_widget.h"
#include "detail/detail_page.h"
#include "platform/preference_store.h"
#include "support/fake_attachment_backend.h"
#include "support/gtk_ready.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"

namespace tamlo::attachments {
namespace {

namespace fs = std::filesystem;

// A 1×1 PNG.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class FakePicker : public FilePicker {
 public:
  std::optional<std::string> next;
  // Both dialogs return `next`, and an empty value stands for a cancelled dialog. It is never
  // cleared, so later picks reuse it until a test resets it.
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return next;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string) override { co_return next; }
};

class Tree : public ChangeNotifier {
 public:
  // The page's dependencies read this root and observe the notifier.
  TodoNodePtr root = makeEmptyRoot();
};

template <class W>
W* find(Gtk::Widget& top, const std::string& name) {
  // Searches depth first and returns the first widget with the name that casts to W. A match of
  // another type gives null, so the search goes on to its siblings. Only containers are descended
  // into.
  if (top.get_name() == name) return dynamic_cast<W*>(&top);
  if (auto* container = dynamic_cast<Gtk::Container*>(&top)) {
    for (auto* child : container->get_children()) {
      if (auto* found = find<W>(*child, name)) return found;
    }
  }
  return nullptr;
}

class DetailMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // mkdtemp replaces the X's in place and creates the folder, so each run gets its own folder
    // for test files and opened copies.
    char templ[] = "/tmp/tamlo-media-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ));
    folder = templ;
    temp = std::make_unique<PrivateTempDir>(folder);
    media.service = &service;
    media.picker = &picker;
    media.temp = temp.get();
    media.userId = [this] { return user; };
    // The first callback sets the count and the second adds a delta. badge starts at -1, so
    // reaching 0 proves the load reported a count.
    media.badges = {[this](int64_t n, const std::string&) { badge = n; },
                    [this](int64_t d, const std::string&) { badge += d; }};
    // Opening a file only records its path, so no outside program starts.
    media.openFile = [this](const std::string& path) { opened.push_back(path); };
    window = std::make_unique<Gtk::Window>();
    shell = &testing::showShell(*window, clock, {800, 700}, "list");
  }
  void TearDown() override {
    window.reset();
    if (!folder.empty()) fs::remove_all(folder);
  }

  detail::DetailPage* open() {
    // The task "t1" is appended under the root before the page opens, and its id, with user "u1",
    // shapes the upload paths.
    task = TodoNode::make("t1", "Task", false);
    tree.root->children.push_back(task);
    detail::DetailOptions o;
    o.node = task;
    o.multiNotes = true;
    detail::DetailDependencies deps{
        teams,   clock, [] { return std::optional(detail::NoteUser{"u1", "me@example.org"}); },
        avatars, tree,  [this] { return tree.root; },
        {},      &media};
    auto* page = Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps));
    shell->navigator().push(page);
    tamlo::testing::drainMainContext();
    return page;
  }
  std::string writeFile(const std::string& name, const std::string& bytes) {
    const auto path = folder / name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is whole
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string pngBytes() {
    gsize n = 0;
    // g_base64_decode allocates the buffer; it is copied into a string and freed.
    guchar* raw = g_base64_decode(kPngBase64.c_str(), &n);
    std::string bytes(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return bytes;
  }

  fs::path folder;
  tamlo::testing::FakeAttachmentBackend backend;
  // The id generator always returns the same value, so the stored picture path can be checked
  // exactly.
  AttachmentService service{backend, [] { return std::string("0123456789abcdef01234567"); }};
  FakePicker picker;
  std::unique_ptr<PrivateTempDir> temp;
  DetailMedia media;
  // A value here means signed in; the user id also starts upload paths.
  std::optional<std::string> user = "u1";
  int64_t badge = -1;
  std::vector<std::string> opened;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  platform::FakeClock clock;
  detail::NoAvatarSource avatars;
  Tree tree;
  TodoNodePtr task;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
};

TEST_F(DetailMediaTest, AttachOpenAndDeleteAFile) {
  auto* page = open();
  auto* section = find<AttachmentsSection>(*page, "tamlo-attachments");
  ASSERT_TRUE(section);
  // The attachment list loads after the page opens, and its count reaches the badge.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return badge == 0; }, 5000)) << "the load sets the count";

  picker.next = writeFile("na me.txt", "hello");
  section->addFile();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return section->state().attachments().size() == 1; }, 5000));
  EXPECT_EQ(badge, 1);
  EXPECT_TRUE(find<Gtk::Widget>(*section, "tamlo-attach-row-0"));

  const auto attachment = section->state().attachments()[0];
  EXPECT_EQ(attachment.fileName, "na me.txt");
  section->open(attachment);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !opened.empty(); }, 5000));
  const fs::path copy = opened[0];
  // The opened copy lands in the private temp folder under the original name, space included. Mode
  // 0600 leaves it readable and writable by the owner only.
  EXPECT_EQ(copy.parent_path(), temp->path());
  EXPECT_EQ(copy.filename(), "na me.txt");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Cancelling the question keeps the file; yes deletes it.
  section->remove(attachment);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 5000));
  // Answering no keeps the file. Answering yes removes it, brings the badge back to 0, and makes
  // the stored object's removal the last backend call.
  shell->answerDialog(false);
  tamlo::testing::drainMainContext();
  EXPECT_EQ(section->state().attachments().size(), 1u);
  section->remove(attachment);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 5000));
  shell->answerDialog(true);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return section->state().attachments().empty(); }, 5000));
  EXPECT_EQ(badge, 0);
  EXPECT_EQ(backend.calls.back(), "remove object " + attachment.storagePath);
}

TEST_F(DetailMediaTest, APictureAttachmentOpensInTheViewerNotInAnotherProgram) {
  auto* page = open();
  auto* section = find<AttachmentsSection>(*page, "tamlo-attachments");
  ASSERT_TRUE(section);
  picker.next = writeFile("photo.png", pngBytes());
  section->addFile();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return section->state().attachments().size() == 1; }, 5000));
  // The type is detected as image/png, which sends opening to the viewer.
  ASSERT_EQ(section->state().attachments()[0].mimeType.value_or(""), "image/png");

  section->open(section->state().attachments()[0]);
  ASSERT_TRUE(tamlo::testing::spinUntil(
      [&] {
        return shell->navigator().top() && shell->navigator().top()->get_name() == "tamlo-image-viewer";
      },
      5000));
  // The in-app viewer opens and openFile is never called; finding its image widget shows the PNG
  // bytes were decoded.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(find<Gtk::Widget>(*shell->navigator().top(), "tamlo-viewer-image")) << "the bytes decoded";
}

TEST_F(DetailMediaTest, APictureIsUploadedWhenSignedInAndTravelsInTheNoteWhenNot) {
  auto* page = open();
  // The picture buttons show their icons (they have no text of their own).
  for (const char* name : {"tamlo-toolbar-image", "tamlo-toolbar-image-clipboard"}) {
    auto* button = find<Gtk::Button>(*page, name);
    ASSERT_TRUE(button && button->get_image()) << name;
    EXPECT_TRUE(button->get_image()->get_visible()) << name;
  }
  picker.next = writeFile("photo.PNG", pngBytes());
  // Signed in, the picture is uploaded and linked by public URL. Its path is the user, the task
  // and the generated id, and the name ends in "_image.png" even though the file was ".PNG".
  page->insertImageFromFile();
  ASSERT_TRUE(tamlo::testing::spinUntil(
      [&] { return page->editor(0)->content().find("https://b/public/") != std::string::npos; }, 5000));
  EXPECT_NE(page->editor(0)->content().find("u1/t1/0123456789abcdef01234567_image.png"), std::string::npos);

  // A failed upload falls back to putting the picture inside the note as a data URI.
  backend.failPut = true;
  page->insertImageFromFile();
  ASSERT_TRUE(tamlo::testing::spinUntil(
      [&] { return page->editor(0)->content().find("data:image/png;base64,") != std::string::npos; }, 5000));

  // The sketch pad's way in.
  EXPECT_TRUE(page->insertImageAtCursor("data:image/png;base64," + kPngBase64));

  // A path typed into the dialog passes no filter: an SVG is refused by its bytes.
  const auto before = page->editor(0)->content();
  const auto calls = backend.calls.size();
  // A .png name with SVG content must be refused: the note stays the same for 500 ms and the
  // backend gets no call.
  picker.next = writeFile("drawing.png", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
  page->insertImageFromFile();
  EXPECT_FALSE(tamlo::testing::spinUntil([&] { return page->editor(0)->content() != before; }, 500));
  EXPECT_EQ(backend.calls.size(), calls);
}

// Dragged left past 96 px a row asks before deleting; a shorter drag springs
// back; neither opens the file, while a plain tap does.
TEST_F(DetailMediaTest, ASwipeAsksToDeleteOnlyPastItsThresholdAndNeverOpens) {
  auto* page = open();
  auto* section = find<AttachmentsSection>(*page, "tamlo-attachments");
  ASSERT_TRUE(section);
  picker.next = writeFile("notes.txt", "hello");
  section->addFile();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return section->state().attachments().size() == 1; }, 5000));

  struct Case {
    double dx;
    bool asks, opens;
  };
  for (const Case c :
       {Case{-60, false, false}, Case{-95, false, false}, Case{-140, true, false}, Case{0, false, true}}) {
    SCOPED_TRACE(c.dx);
    opened.clear();
    auto* row = find<Gtk::EventBox>(*section, "tamlo-attach-row-0");
    ASSERT_TRUE(row);
    tamlo::testing::swipeAcross(*row, c.dx);
    tamlo::testing::drainMainContext();
    EXPECT_EQ(shell->dialogOpen(), c.asks);
    if (shell->dialogOpen()) shell->answerDialog(false);
    if (c.opens) {
      ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !opened.empty(); }, 5000));
    }
    tamlo::testing::drainMainContext();
    EXPECT_EQ(!opened.empty(), c.opens);
    // The row is back in place and the file is kept.
    row = find<Gtk::EventBox>(*section, "tamlo-attach-row-0");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->get_style_context()->has_class("tamlo-swiping"));
    EXPECT_EQ(row->get_child()->get_margin_end(), 0);
    EXPECT_EQ(section->state().attachments().size(), 1u);
  }
}

// A click on a button by its own input window, delivered as the main loop would.
void clickButton(Gtk::Widget& button) {
  GdkWindow* own = nullptr;
  // A GtkButton receives input through its own child GdkWindow, whose user data is the button.
  // That window is found by this match.
  GList* windows = gdk_window_get_children(button.get_window()->gobj());
  for (GList* l = windows; l; l = l->next) {
    gpointer data = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &data);
    if (data == button.gobj()) own = GDK_WINDOW(l->data);
  }
  g_list_free(windows);
  ASSERT_NE(own, nullptr);
  // A press and then a release at the button's centre, with button 1 held on the release. Fed
  // through gtk_main_do_event, they travel as real input would, so a handler on the row could see
  // them too.
  for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(own));
    e->button.x = button.get_allocated_width() / 2.0;
    e->button.y = button.get_allocated_height() / 2.0;
    e->button.button = 1;
    e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    e->button.send_event = TRUE;
    // The events get the default pointer as their device.
    gdk_event_set_device(e, tamlo::testing::defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  tamlo::testing::drainMainContext();
}

// The row's Download and Delete buttons do their own thing only: the file
// does not open as well.
TEST_F(DetailMediaTest, TheRowsButtonsDoNotOpenTheFile) {
  auto* page = open();
  auto* section = find<AttachmentsSection>(*page, "tamlo-attachments");
  ASSERT_TRUE(section);
  picker.next = writeFile("notes.txt", "hello");
  section->addFile();
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return section->state().attachments().size() == 1; }, 5000));
  // With the picker cancelled, Save does nothing more; Delete's question is answered no, so the
  // file must stay and nothing may open.
  picker.next.reset();  // the save dialog is cancelled
  for (const char* name : {"tamlo-attach-save-0", "tamlo-attach-delete-0"}) {
    SCOPED_TRACE(name);
    auto* button = find<Gtk::Button>(*section, name);
    ASSERT_TRUE(button);
    clickButton(*button);
    if (std::string(name) == "tamlo-attach-delete-0") {
      ASSERT_TRUE(tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 5000));
      shell->answerDialog(false);
    }
    tamlo::testing::drainMainContext();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(section->state().attachments().size(), 1u);
  }
}

}  // namespace
}  // namespace tamlo::attachments
