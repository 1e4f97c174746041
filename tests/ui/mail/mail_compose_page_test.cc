// The compose page over a fake mail backend: a refused recipient list, Send
// held while a file uploads, the draft kept on closing, and a screenshot.
#include "mail/mail_compose_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "attachments/attachment_service.h"
#include "richtext/image_embed_widget.h"
#include "support/encoded_pictures.h"
#include "support/fake_attachment_backend.h"
#include "support/fake_mail_backend.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::findNamed;
using tamlo::testing::spinUntil;

// Walks one compose page through its gates in order: Send with an empty To line must raise the
// recipient error, typing a recipient clears it at once, a held upload keeps Send off until the
// gate opens, and destroying the window must leave the typed subject and the attachment in the
// stored draft.
TEST(MailComposePageTest, RecipientsUploadsDraftAndSend) {
  if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
  tamlo::testing::themeWorld();
  mail::testing::Fixture f;
  std::vector<std::string> told;
  bool sent = false;
  ComposeHooks hooks;
  // The picker hook answers at once with a file name and its bytes, so clicking Add goes straight
  // to the upload without any dialog.
  hooks.pickFile = []() -> platform::Task<std::optional<std::pair<std::string, std::string>>> {
    co_return std::make_pair(std::string("Angebot.pdf"), std::string("%PDF"));
  };
  hooks.tell = [&](const std::string& m) { told.push_back(m); };
  hooks.done = [&](bool s) { sent = s; };
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(640, 720);
  // The page is managed, so it is owned by the window and dies with it when the window is reset.
  auto* page = Gtk::make_managed<MailComposePage>(
      f.service, *f.prefs, f.clock, ComposeStart{"t1", "Angebot", {}, {}, std::nullopt, "m1", {}}, hooks);
  window->add(*page);
  window->show_all();

  auto* send = dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-send"));
  ASSERT_NE(send, nullptr);
  // With no recipient yet, the click must stop at the recipient check, so recipientError turns
  // true instead of a send starting.
  send->clicked();
  ASSERT_TRUE(spinUntil([&] { return page->state().recipientError; }, 5000));
  EXPECT_TRUE(findNamed(*window, "tamlo-mail-recipient-error")->get_visible());

  dynamic_cast<Gtk::Entry*>(findNamed(*window, "tamlo-mail-to"))->set_text("kunde@example.test");
  // No spin here: setting the To text hides the error within the same call.
  EXPECT_FALSE(findNamed(*window, "tamlo-mail-recipient-error")->get_visible());

  // An engaged uploadGate holds the fake backend's upload open until resolve, which keeps
  // state().uploading() true long enough to check Send.
  f.backend.uploadGate.emplace();
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-add"))->clicked();
  ASSERT_TRUE(spinUntil([&] { return page->state().uploading(); }, 5000));
  EXPECT_FALSE(send->get_sensitive()) << "Send while a file uploads";
  EXPECT_NE(findNamed(*window, "tamlo-mail-upload"), nullptr);
  f.backend.uploadGate->resolve();
  ASSERT_TRUE(spinUntil([&] { return !page->state().uploading(); }, 5000));
  EXPECT_TRUE(send->get_sensitive());
  tamlo::testing::themeScreenshots(*window, "mail-compose",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  // Closing right after typing keeps what was typed.
  dynamic_cast<Gtk::Entry*>(findNamed(*window, "tamlo-mail-subject"))->set_text("Angebot v2");
  // Resetting the window destroys the page straight after the subject was typed; the draft is read
  // with no spin after it, so it must already be written by the time destruction returns.
  window.reset();
  // The draft's key ends in the user and the thread id "t1" given in ComposeStart; its JSON must
  // hold the new subject and the one uploaded file.
  const auto draft = nlohmann::json::parse(*f.prefs->getString("velkanstrom-tamlo.maildraft.u1.t1"));
  EXPECT_EQ(draft.at("subject"), "Angebot v2");
  EXPECT_EQ(draft.at("attachments").size(), 1u);
  // done was never called with true, so closing did not count as a send.
  EXPECT_FALSE(sent);
}

// A send fails, the page closes; reopened, the page shows the whole draft,
// body included, and Send mails that body; the draft goes only once the
// backend took it.
TEST(MailComposePageTest, AReopenedDraftShowsAndSendsItsBody) {
  if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
  mail::testing::Fixture f;
  const ComposeStart start{"t1", "Angebot", {}, {}, std::nullopt, std::nullopt, {}};
  auto openPage = [&](Gtk::Window& window, ComposeHooks hooks) {
    auto* page = Gtk::make_managed<MailComposePage>(f.service, *f.prefs, f.clock, start, std::move(hooks));
    window.add(*page);
    window.show_all();
    return page;
  };
  auto window = std::make_unique<Gtk::Window>();
  // The first page gets no hooks; only its draft and its failed send matter here.
  auto* first = openPage(*window, {});
  dynamic_cast<Gtk::Entry*>(findNamed(*window, "tamlo-mail-to"))->set_text("kunde@example.test");
  first->body().setContent(R"([{"insert":"Der Text\n"}])");
  // The text inserted at the cursor stands for typing on top of content set in code, so the draft
  // has to capture both.
  first->body().get_buffer()->insert_interactive_at_cursor("Mehr ");
  // A 502 answer makes the send fail, which shows up as sendError.
  f.backend.answer = {502, nullptr};
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-send"))->clicked();
  ASSERT_TRUE(spinUntil([&] { return first->state().sendError.has_value(); }, 5000));
  window.reset();
  // After the failed send and the close, the draft is still stored for the next page.
  ASSERT_TRUE(f.prefs->getString("velkanstrom-tamlo.maildraft.u1.t1"));

  std::vector<bool> done;
  ComposeHooks hooks;
  hooks.done = [&](bool sent) { done.push_back(sent); };
  window = std::make_unique<Gtk::Window>();
  auto* again = openPage(*window, hooks);
  // The reopened page must show both pieces of text and the recipient, all taken from the draft.
  const std::string shown = again->body().content();
  EXPECT_NE(shown.find("Mehr"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Der Text"), std::string::npos) << shown;
  EXPECT_EQ(dynamic_cast<Gtk::Entry*>(findNamed(*window, "tamlo-mail-to"))->get_text(), "kunde@example.test");
  f.backend.answer = {200, {{"mail_id", "m9"}, {"message_id", "<x>"}, {"stored", true}}};
  // The held call lets the test look at the stored draft while the send is still open.
  f.backend.invokeGate.emplace();
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-send"))->clicked();
  ASSERT_TRUE(spinUntil([&] { return again->state().sending(); }, 5000));
  EXPECT_TRUE(f.prefs->getString("velkanstrom-tamlo.maildraft.u1.t1"))
      << "draft dropped before the backend answered";
  f.backend.invokeGate->resolve();
  ASSERT_TRUE(spinUntil([&] { return !done.empty(); }, 5000));
  auto shownOps = nlohmann::json::parse(shown);
  // Content may come as a bare ops array or as an object wrapping "ops"; both forms are made the
  // same before comparing with the body that was sent.
  if (shownOps.is_object()) shownOps = shownOps.at("ops");
  EXPECT_EQ(shownOps, f.backend.lastBody.at("body_delta")) << "sent what the page showed";
  // The draft is removed only after the backend accepted the send.
  EXPECT_FALSE(f.prefs->getString("velkanstrom-tamlo.maildraft.u1.t1"));
}

// The image dialog answers one file.
class OnePicture : public attachments::FilePicker {
 public:
  // The file path that pickOpen hands back; pickSave always declines.
  std::string path;
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return path;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string) override {
    co_return std::nullopt;
  }
};

// The formatting bar works on the body; a picture from a file is uploaded
// and sent by its address, one from the clipboard without a user travels as
// a data address; while sending, the bar is off and the page cannot be left.
TEST(MailComposePageTest, FormattingBarInlineImagesAndSendingLock) {
  if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
  tamlo::testing::themeWorld();
  mail::testing::Fixture f;
  tamlo::testing::FakeAttachmentBackend storage;
  attachments::AttachmentService images(storage);
  OnePicture picker;
  // The process id in the file name keeps runs that happen at the same time from writing the same
  // file.
  const auto file =
      std::filesystem::path(::testing::TempDir()) / ("compose-" + std::to_string(::getpid()) + ".png");
  {
    std::ofstream out(file, std::ios::binary);
    out << tamlo::testing::encodedPicture("png", 8, 8, 0x3366CCFF);
  }
  picker.path = file.string();
  // userId reads this optional by reference, so the reset further down changes what every later
  // insert sees.
  std::optional<std::string> user = "u1";
  attachments::DetailMedia media;
  media.service = &images;
  media.picker = &picker;
  media.userId = [&] { return user; };
  media.images = std::make_shared<richtext::ImageServices>();
  std::vector<bool> done;
  std::vector<std::string> told;
  ComposeHooks hooks;
  hooks.media = &media;
  hooks.done = [&](bool sent) { done.push_back(sent); };
  hooks.tell = [&](const std::string& m) { told.push_back(m); };
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(640, 720);
  auto* page = Gtk::make_managed<MailComposePage>(
      f.service, *f.prefs, f.clock, ComposeStart{"t1", "Bild", {"kunde@example.test"}, {}, {}, {}, {}},
      hooks);
  window->add(*page);
  window->show_all();

  auto& body = page->body();
  body.setContent(R"([{"insert":"Hallo\n"}])");
  body.get_buffer()->select_range(body.get_buffer()->begin(), body.get_buffer()->end());
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-toolbar-bold"))->clicked();
  EXPECT_NE(body.content().find("\"bold\":true"), std::string::npos) << body.content();
  // Moves the cursor to the start, which drops the select-all used for bold.
  body.get_buffer()->place_cursor(body.get_buffer()->begin());

  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-toolbar-image"))->clicked();
  // With user "u1" set, the picture from the file is uploaded and the body refers to it by an
  // address under that user and thread.
  ASSERT_TRUE(
      spinUntil([&] { return body.content().find("https://b/public/u1/t1/") != std::string::npos; }, 5000))
      << body.content();
  // With no user, the clipboard picture cannot be uploaded and goes into the body as a data
  // address instead.
  user.reset();
  Gtk::Clipboard::get()->set_image(Gdk::Pixbuf::create_from_file(file.string()));
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-toolbar-image-clipboard"))->clicked();
  ASSERT_TRUE(
      spinUntil([&] { return body.content().find("data:image/png;base64,") != std::string::npos; }, 5000))
      << body.content();
  // Ctrl+V: a picture alone comes in as a picture; text wins over it.
  auto pictures = [&] {
    const std::string c = body.content();
    size_t n = 0;
    for (size_t at = 0; (at = c.find("data:image/png", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto pressPaste = [&] {
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.keyval = GDK_KEY_v;
    key->key.state = GDK_CONTROL_MASK;
    // The window gets its own reference because gdk_event_free drops one along with the event.
    key->key.window = GDK_WINDOW(g_object_ref(body.get_window(Gtk::TEXT_WINDOW_TEXT)->gobj()));
    gtk_widget_event(GTK_WIDGET(body.gobj()), key);
    gdk_event_free(key);
  };
  pressPaste();
  ASSERT_TRUE(spinUntil([&] { return pictures() == 2; }, 5000)) << body.content();
  Gtk::Clipboard::get()->set_text("Gruss");
  pressPaste();
  ASSERT_TRUE(spinUntil([&] { return body.content().find("Gruss") != std::string::npos; }, 5000));
  // set_text replaced the picture on the clipboard, so this paste adds only text and the count
  // stays at 2.
  EXPECT_EQ(pictures(), 2u);
  // Pictures in a mail body stay small, whatever width the column offers.
  int pictures_shown = 0;
  for (auto* child : body.get_children())
    if (auto* image = dynamic_cast<richtext::ImageEmbedView*>(child); image && image->hasPicture()) {
      ++pictures_shown;
      int w = 0, h = 0;
      image->get_size_request(w, h);
      // Each embedded picture may ask for at most 176 pixels of height, whatever the column width
      // is.
      EXPECT_LE(h, 160 + 16) << "a picture drawn " << h << " high";
    }
  EXPECT_GE(pictures_shown, 2);
  tamlo::testing::themeScreenshots(*window, "mail-compose-images", {theme::AppThemeMode::light});

  // Holding the send open keeps the page in its sending state while the lock is checked.
  f.backend.invokeGate.emplace();
  dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-send"))->clicked();
  ASSERT_TRUE(spinUntil([&] { return page->state().sending(); }, 5000));
  EXPECT_FALSE(findNamed(*window, "tamlo-mail-toolbar")->is_sensitive());
  // requestClose refuses to close while a send is running.
  EXPECT_FALSE(page->requestClose());
  GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
  escape->key.keyval = GDK_KEY_Escape;
  escape->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  // Escape sent to the page must not leave it either, so done stays empty.
  gtk_widget_event(GTK_WIDGET(page->gobj()), escape);
  gdk_event_free(escape);
  EXPECT_TRUE(done.empty()) << "left while sending";
  f.backend.invokeGate->resolve();
  ASSERT_TRUE(spinUntil([&] { return !done.empty(); }, 5000));
  // Exactly one done call comes, and it reports a sent mail.
  EXPECT_EQ(done, std::vector<bool>{true});
  const std::string sentBody = f.backend.lastBody.at("body_delta").dump();
  // The sent body keeps both kinds of picture: the uploaded address and the data address.
  EXPECT_NE(sentBody.find("https://b/public/u1/t1/"), std::string::npos) << sentBody;
  EXPECT_NE(sentBody.find("data:image/png;base64,"), std::string::npos);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tamlo::mail
