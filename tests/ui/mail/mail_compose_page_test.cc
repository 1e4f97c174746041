// The compose page over a fake mail backend: a refused recipient list, Send
// held while a file uploads, the draft kept on closing, and a screenshot.
#include "mail/mail_compose_page.h"

#include <gtest/gtest.h>

#include "support/fake_mail_backend.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::findNamed;
using tamlo::testing::spinUntil;

TEST(MailComposePageTest, RecipientsUploadsDraftAndSend) {
  if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
  tamlo::testing::themeWorld();
  mail::testing::Fixture f;
  std::vector<std::string> told;
  bool sent = false;
  ComposeHooks hooks;
  hooks.pickFile = []() -> platform::Task<std::optional<std::pair<std::string, std::string>>> {
    co_return std::make_pair(std::string("Angebot.pdf"), std::string("%PDF"));
  };
  hooks.tell = [&](const std::string& m) { told.push_back(m); };
  hooks.done = [&](bool s) { sent = s; };
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(640, 720);
  auto* page = Gtk::make_managed<MailComposePage>(
      f.service, *f.prefs, f.clock, ComposeStart{"t1", "Angebot", {}, {}, std::nullopt, "m1"}, hooks);
  window->add(*page);
  window->show_all();

  auto* send = dynamic_cast<Gtk::Button*>(findNamed(*window, "tamlo-mail-send"));
  ASSERT_NE(send, nullptr);
  send->clicked();
  ASSERT_TRUE(spinUntil([&] { return page->state().recipientError; }, 5000));
  EXPECT_TRUE(findNamed(*window, "tamlo-mail-recipient-error")->get_visible());

  dynamic_cast<Gtk::Entry*>(findNamed(*window, "tamlo-mail-to"))->set_text("kunde@example.test");
  EXPECT_FALSE(findNamed(*window, "tamlo-mail-recipient-error")->get_visible());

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
  window.reset();
  const auto draft = nlohmann::json::parse(*f.prefs->getString("velkanstrom-tamlo.maildraft.t1"));
  EXPECT_EQ(draft.at("subject"), "Angebot v2");
  EXPECT_EQ(draft.at("attachments").size(), 1u);
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace tamlo::mail
