// The mail view over a fake mail backend: an unread mail is marked read on
// opening, remote images wait for "Show", reply starts the compose page, and
// screenshots in light, dark and original colours.
#include "mail/mail_view_widget.h"

#include "mail/mail_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_mail_backend.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::spinUntil;

// Looks a widget up by name through the shared tree helper and narrows it with dynamic_cast, so
// both a missing widget and a widget of another type come back as nullptr; the tests use nullptr
// to prove that a control is absent.
template <class W>
W* findNamed(Gtk::Widget& top, const std::string& name) {
  return dynamic_cast<W*>(tamlo::testing::findNamed(top, name));
}

// The web view paints after the load: some pixel of the first text line
// differs from the body's background below it.
bool bodyTextPainted(Gtk::Window& window) {
  // Each pixel is 4 bytes at y * stride + x * 4, so the pixel at (30, 200) starts at 200 * stride
  // + 120; the lambda packs bytes 2, 1 and 0 into one value and ignores the fourth, so only colour
  // is compared.
  auto shot = tamlo::testing::drawWindow(window);
  auto at = [&](int x, int y) {
    const unsigned char* p = shot->get_data() + y * shot->get_stride() + x * 4;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  };
  // The background is sampled at (100, 300), below the first text line; the band of rows 195 to
  // 244 and columns 20 to 199 counts as painted once any pixel in it differs. These spots assume
  // the 720 x 560 window that open() sets.
  const uint32_t background = at(100, 300);
  for (int y = 195; y < 245; ++y)
    for (int x = 20; x < 200; ++x)
      if (at(x, y) != background) return true;
  return false;
}

// SetUp builds incoming mail m1, whose HTML body holds one blocked image, plus one attachment row.
// A test changes mail, the fake backend or hooks before it calls open(), because open() hands them
// to the MailView when it is constructed.
class MailViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body, so no test runs without a display.
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // mkdtemp fills in the XXXXXX of templ in place and returns null on failure; the folder is
    // handed to the view and removed in TearDown.
    char templ[] = "/tmp/tamlo-mail-page-XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ));
    folder = templ;
    mail.id = "m1";
    mail.taskId = "t1";
    mail.direction = "in";
    mail.fromAddress = "anna@example.org";
    mail.fromName = "Anna Berg";
    mail.toAddresses = {"box+t1@in.tamlo.test"};
    mail.subject = "Angebot";
    mail.messageId = "<a1@example.org>";
    // The fake backend's object for this body is stored under the same path with "mail-files/" in
    // front, as the next line does.
    mail.htmlPath = "u1/t1/m1/body.html";
    // The image comes only as data-blocked-src, and the first test expects it to bring up the
    // blocked-images bar with its "Show" button.
    f.backend.objects["mail-files/u1/t1/m1/body.html"] =
        "<p style=\"color:navy\">Guten Tag,</p><p>anbei das Angebot.</p>"
        "<img data-blocked-src=\"http://127.0.0.1:1/pixel.gif\" width=1 height=1>";
    // One non-inline row, whose button the tests find as "tamlo-mail-attachment"; its file_size of
    // 1200 is the size the plain-mail test reads back.
    f.backend.attachmentRows = {{{"id", "a1"},
                                 {"mail_id", "m1"},
                                 {"user_id", "u1"},
                                 {"task_id", "t1"},
                                 {"storage_path", "u1/t1/m1/0_Angebot.pdf"},
                                 {"file_name", "Angebot.pdf"},
                                 {"file_size", 1200},
                                 {"is_inline", false}}};
  }
  // The window goes first: it owns the managed view, which is destroyed with it before the folder
  // that the view was given is removed. After this, view dangles.
  void TearDown() override {
    window.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // Opens the view on the current mail, look and hooks, then waits up to 20 s until the view
  // reports it is loaded and its web view has finished at least one load.
  void open(MailViewLook look) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(720, 560);
    // The default compose hook is installed only when a test has not set its own; it records the
    // start and answers false, so nothing counts as sent.
    if (!hooks.compose)
      hooks.compose = [this](ComposeStart s) {
        composed.push_back(s);
        return answerWith(false);
      };
    // The close hook is always replaced, so every close lands in closed with its changed flag, in
    // order.
    hooks.close = [this](bool changed) { closed.push_back(changed); };
    // make_managed gives ownership to the window. Calling open() a second time replaces window,
    // and the old window and its view are destroyed with it.
    view = Gtk::make_managed<MailView>(f.service, folder, mail, look, hooks);
    window->add(*view);
    window->show_all();
    ASSERT_NE(view->body(), nullptr) << "the web view's module was not loaded";
    // The body's own load count is part of the wait because the view can report loaded before its
    // web view has finished loading.
    ASSERT_TRUE(spinUntil([&] { return view->loaded() && view->body()->loadsFinished() >= 1; }, 20000));
  }

  // Coroutines that complete at once with a fixed result, used as return values for hooks.
  static platform::Task<bool> answerWith(bool v) { co_return v; }
  static platform::Task<void> nothing() { co_return; }

  mail::testing::Fixture f;
  models::TaskMail mail;
  std::filesystem::path folder;
  std::unique_ptr<Gtk::Window> window;
  MailView* view = nullptr;
  // One entry per compose call, in call order.
  std::vector<ComposeStart> composed;
  MailViewHooks hooks;
  // One entry per close, holding the changed flag the view passed.
  std::vector<bool> closed;
};

TEST_F(MailViewTest, OpensMarksReadShowsImagesOnRequestAndReplies) {
  tamlo::testing::themeWorld();
  open({});
  // Marking the mail read finishes after open() returns; changed() turning true is the sign that
  // it is done, and the fake backend's call log must then hold "putRead".
  ASSERT_TRUE(spinUntil([&] { return view->changed(); }, 5000));
  EXPECT_NE(std::find(f.backend.calls.begin(), f.backend.calls.end(), "putRead"), f.backend.calls.end());
  auto* show = findNamed<Gtk::Button>(*window, "tamlo-mail-show");
  ASSERT_NE(show, nullptr) << "the blocked-images bar";
  ASSERT_NE(findNamed<Gtk::Button>(*window, "tamlo-mail-attachment"), nullptr);
  // The wait for painted text keeps the screenshot from catching an empty body.
  EXPECT_TRUE(spinUntil([&] { return bodyTextPainted(*window); }, 20000));
  tamlo::testing::themeScreenshots(*window, "mail-view", {theme::AppThemeMode::light});

  // imagesShown is true straight after the click, while the page reloads, so the load count has to
  // reach 2 before the bar is checked for removal.
  show->clicked();
  EXPECT_TRUE(view->imagesShown());
  ASSERT_TRUE(spinUntil([&] { return view->body()->loadsFinished() >= 2; }, 20000));
  EXPECT_EQ(findNamed<Gtk::Button>(*window, "tamlo-mail-show"), nullptr);

  // The compose hook runs during clicked(), so composed already has one entry: the subject gets
  // "Re: " in front and the recipient is the sender's address.
  findNamed<Gtk::Button>(*window, "tamlo-mail-reply")->clicked();
  ASSERT_EQ(composed.size(), 1u);
  EXPECT_EQ(composed[0].subject, "Re: Angebot");
  EXPECT_EQ(composed[0].to, std::vector<std::string>{"anna@example.org"});
}

// The dark look carries its own surface colours. The view is screenshotted with them, then again
// after original colours reload the body and pixel (100, 300) shows white.
TEST_F(MailViewTest, DarkAndOriginalColoursAreScreenshotted) {
  MailViewLook dark;
  dark.dark = true;
  dark.highestSurface = 0xFF2B2930;
  dark.surface = 0xFF141218;
  dark.onSurface = 0xFFE6E0E9;
  open(dark);
  EXPECT_TRUE(spinUntil([&] { return bodyTextPainted(*window); }, 20000));
  tamlo::testing::themeScreenshots(*window, "mail-view-dark", {theme::AppThemeMode::dark});
  view->setOriginalColours(true);
  ASSERT_TRUE(spinUntil([&] { return view->body()->loadsFinished() >= 2; }, 20000));
  // The web view paints after the load: wait until the body shows on white.
  auto bodyIsWhite = [&] {
    auto shot = tamlo::testing::drawWindow(*window);
    const unsigned char* px = shot->get_data() + 300 * shot->get_stride() + 100 * 4;
    // Only the three colour bytes must be 0xFF; the fourth byte is not checked.
    return px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF;
  };
  EXPECT_TRUE(spinUntil([&] { return bodyIsWhite() && bodyTextPainted(*window); }, 20000));
  tamlo::testing::themeScreenshots(*window, "mail-view-original", {theme::AppThemeMode::dark});
}

// Every action control is off while one runs; an action that changed
// something (deleted, sent) closes the view as changed, one that did not
// leaves it open. An outgoing mail offers no "Block sender".
TEST_F(MailViewTest, ActionsHoldTheViewWhileRunningAndCloseWhenTheyChangedIt) {
  // The delete hook awaits this completion, so the delete stays in flight until the test resolves
  // it, and the busy state can be observed in between.
  platform::Completion<bool> confirmed;
  int deletes = 0;
  std::vector<std::string> reads;
  hooks.deleteMail = [&](models::TaskMail) -> platform::Task<bool> {
    ++deletes;
    // The lambda's coroutine waits on confirmed and returns its value as the delete's answer;
    // deletes counts how often the hook was entered.
    return [](platform::Completion<bool> c) -> platform::Task<bool> { co_return co_await c; }(confirmed);
  };
  // Records each read change as "<id> read" or "<id> unread", so the test can check that opening
  // and "Mark as unread" both go through this hook.
  hooks.setRead = [&](models::TaskMail m, bool read) {
    reads.push_back(m.id + (read ? " read" : " unread"));
    return nothing();
  };
  hooks.compose = [&](ComposeStart s) {
    composed.push_back(s);
    // Answering true makes the reply count as sent, which should close the view as changed.
    return answerWith(true);  // sent
  };
  open({});
  ASSERT_TRUE(spinUntil([&] { return view->changed(); }, 5000));
  EXPECT_EQ(reads, std::vector<std::string>{"m1 read"}) << "opening marks read through the host";
  ASSERT_NE(findNamed<Gtk::Button>(*window, "tamlo-mail-block"), nullptr);

  auto* del = findNamed<Gtk::Button>(*window, "tamlo-mail-delete");
  auto* reply = findNamed<Gtk::Button>(*window, "tamlo-mail-reply");
  del->clicked();
  // Straight after the first click the view is busy and delete, reply and the attachment button
  // are insensitive. A second click must not reach the hook, so deletes stays 1.
  ASSERT_TRUE(view->busy());
  EXPECT_FALSE(del->is_sensitive());
  EXPECT_FALSE(reply->is_sensitive());
  EXPECT_FALSE(findNamed<Gtk::Button>(*window, "tamlo-mail-attachment")->is_sensitive());
  del->clicked();
  EXPECT_EQ(deletes, 1) << "a second action while one runs";
  // A false answer means nothing changed: the view leaves the busy state, closes nothing and makes
  // its controls sensitive again.
  confirmed.resolve(false);  // the question was declined
  ASSERT_TRUE(spinUntil([&] { return !view->busy(); }, 5000));
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(reply->is_sensitive());

  // A sent reply closes the view as changed; so does "Mark as unread".
  reply->clicked();
  // A sent reply closes the view with changed true, the first entry of closed.
  ASSERT_TRUE(spinUntil([&] { return !closed.empty(); }, 5000));
  EXPECT_EQ(composed.at(0).subject, "Re: Angebot");
  findNamed<Gtk::Button>(*window, "tamlo-mail-unread")->clicked();
  // "Mark as unread" calls setRead with false and closes as changed, giving closed {true, true}.
  ASSERT_TRUE(spinUntil([&] { return closed.size() == 2; }, 5000));
  EXPECT_EQ(reads.back(), "m1 unread");
  EXPECT_EQ(closed, (std::vector<bool>{true, true}));

  // An outgoing mail: no block-sender button.
  mail.direction = "out";
  mail.readAt = 1;
  open({});
  EXPECT_EQ(findNamed<Gtk::Button>(*window, "tamlo-mail-block"), nullptr);
}

// The names a sender chose: a right-to-left override that would show
// "invoiceexe.pdf", a path, and a name longer than the window. Each shows
// the name the desktop would get, extension in sight, and the page keeps
// its width; the sender's name cannot turn the header around.
TEST_F(MailViewTest, AttachmentAndSenderNamesShowWhatTheyAre) {
  // The sender's name begins with U+202E (right-to-left override); further down, the header label
  // must hold the name and address inside U+2068 and U+2069 and no U+202E.
  mail.fromName = "\u202Ecom.bank@matt";
  // 300 'x' characters plus ".exe": the expected text is whatever sanitizeFileName gives for it,
  // and its label must end up ellipsized.
  const std::string longName = std::string(300, 'x') + ".exe";
  f.backend.attachmentRows.clear();
  // Each pair holds the raw name and the expected label text. The override in the first name
  // becomes "_", and the second name loses its leading directories.
  const std::pair<std::string, std::string> names[] = {{"invoice\u202Efdp.exe", "invoice_fdp.exe"},
                                                       {"../../.ssh/authorized_keys", "authorized_keys"},
                                                       {longName, sanitizeFileName(longName)}};
  int n = 0;
  for (const auto& [raw, shown] : names) {
    // Pre-increment gives ids a1, a2 and a3, which also end each storage path.
    const std::string id = "a" + std::to_string(++n);
    f.backend.attachmentRows.push_back({{"id", id},
                                        {"mail_id", "m1"},
                                        {"user_id", "u1"},
                                        {"task_id", "t1"},
                                        {"storage_path", "u1/t1/m1/" + id},
                                        {"file_name", raw},
                                        {"file_size", 10},
                                        {"is_inline", false}});
  }
  open({});
  std::vector<Gtk::Label*> labels;
  // Collects the attachment name labels in tree order, which matches the row order that the index
  // loop below relies on. The labels can appear after the load, so each poll clears the list and
  // walks again.
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (w.get_name() == "tamlo-mail-attachment-name") labels.push_back(static_cast<Gtk::Label*>(&w));
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) walk(*child);
  };
  ASSERT_TRUE(spinUntil(
      [&] {
        labels.clear();
        walk(*window);
        return labels.size() == 3;
      },
      5000));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(labels[i]->get_text(), names[i].second);
  // Draining lets layout finish, so is_ellipsized reflects the width the label was actually given.
  tamlo::testing::drain();
  EXPECT_TRUE(labels[2]->get_layout()->is_ellipsized())
      << "a long name is cut in the middle, not widening the page";
  EXPECT_FALSE(labels[0]->get_layout()->is_ellipsized());
  bool senderIsolated = false;
  // Assigning to walk swaps its body, and the recursive calls go through the same std::function,
  // so they use the new body. If several labels contain "matt", the last one visited decides
  // senderIsolated.
  walk = [&](Gtk::Widget& w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_text().find("matt") != Glib::ustring::npos)
      senderIsolated =
          l->get_text().find("\u2068com.bank@matt <anna@example.org>\u2069") != Glib::ustring::npos &&
          l->get_text().find("\u202E") == Glib::ustring::npos;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) walk(*child);
  };
  walk(*window);
  EXPECT_TRUE(senderIsolated);
}

// A sent mail has no HTML, and the thread's row came without its text: the
// view reads the text and shows it, without the colour switch.
TEST_F(MailViewTest, APlainMailShowsItsText) {
  // With no HTML path, the view takes its text from the fake backend's bodyTexts, keyed by mail
  // id.
  mail.htmlPath.reset();
  mail.direction = "out";
  mail.readAt = 1;
  f.backend.bodyTexts["m1"] = "Ten more, please.\nBo";
  open({});
  EXPECT_TRUE(spinUntil([&] { return bodyTextPainted(*window); }, 20000));
  // For a plain-text body the notice, the colour switch, the loading indicator and the cut marker
  // all stay hidden.
  EXPECT_FALSE(findNamed<Gtk::Label>(*window, "tamlo-mail-notice")->is_visible());
  EXPECT_FALSE(findNamed<Gtk::Button>(*window, "tamlo-mail-colours")->is_visible());
  EXPECT_FALSE(findNamed<Gtk::Widget>(*window, "tamlo-mail-loading")->is_visible());
  EXPECT_FALSE(findNamed<Gtk::Widget>(*window, "tamlo-mail-cut")->is_visible());
  // The header's details wait behind the arrow; the size shows under the file name.
  EXPECT_FALSE(findNamed<Gtk::Label>(*window, "tamlo-mail-date")->is_visible());
  findNamed<Gtk::Button>(*window, "tamlo-mail-expand")->clicked();
  EXPECT_TRUE(view->headerExpanded());
  EXPECT_TRUE(findNamed<Gtk::Label>(*window, "tamlo-mail-date")->is_visible());
  // Glib::ustring::size counts characters, so the expanded date must be 16 characters long.
  EXPECT_EQ(findNamed<Gtk::Label>(*window, "tamlo-mail-date")->get_text().size(), 16u);
  const std::string size = findNamed<Gtk::Label>(*window, "tamlo-mail-attachment-size")->get_text();
  // Both decimal separators are accepted, since the locale decides how the 1200-byte file's size
  // is written.
  EXPECT_TRUE(size == "1.2 KB" || size == "1,2 KB") << size;
}

// A picture the body names by Content-ID is drawn from the mail's inline part.
TEST_F(MailViewTest, AnInlinePictureShows) {
  // An opaque red 60 x 60 pixbuf (fill takes an RGBA value) is saved as PNG into a GLib buffer,
  // copied into the backend under the attachments/ prefix, and the buffer is then freed.
  auto red = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 60, 60);
  red->fill(0xFF0000FF);
  gchar* png = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(red->gobj(), &png, &size, "png", nullptr, nullptr));
  f.backend.objects["attachments/u1/t1/m1/1_logo.png"] = std::string(png, size);
  g_free(png);
  f.backend.objects["mail-files/u1/t1/m1/body.html"] = "<p>Logo:</p><img src=\"cid:logo@example.org\">";
  f.backend.attachmentRows = {{{"id", "a2"},
                               {"mail_id", "m1"},
                               {"user_id", "u1"},
                               {"task_id", "t1"},
                               {"storage_path", "u1/t1/m1/1_logo.png"},
                               {"file_name", "logo.png"},
                               {"file_size", 100},
                               {"content_id", "<logo@example.org>"},
                               {"is_inline", true}}};
  open({});
  // Counts pixels whose third byte is above 200 and whose first two are below 40. The 60 x 60
  // picture covers 3600 pixels, so requiring more than 1000 needs the picture, not a few stray red
  // pixels.
  auto redShown = [&] {
    auto shot = tamlo::testing::drawWindow(*window);
    int n = 0;
    for (int y = 0; y < shot->get_height(); ++y)
      for (int x = 0; x < shot->get_width(); ++x) {
        const unsigned char* p = shot->get_data() + y * shot->get_stride() + x * 4;
        if (p[2] > 200 && p[1] < 40 && p[0] < 40) ++n;
      }
    return n > 1000;
  };
  EXPECT_TRUE(spinUntil(redShown, 20000)) << "the inline picture is not drawn";
}

}  // namespace
}  // namespace tamlo::mail
