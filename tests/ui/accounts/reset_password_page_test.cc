// The new-password page opened from a mailed link, in a real shell: a saved
// password leaves the page even when the recovery session's stored copy
// cannot be removed, and a refused password keeps the page with its error.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "accounts/auth_service.h"
#include "accounts/password_page.h"
#include "accounts/resilient_local_storage.h"
#include "l10n/app_texts.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "support/auth_script.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/widget_tree.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo {
namespace {

using platform::backend::AuthClient;
using platform::backend::BackendEndpoint;
using testing::drain;
using testing::findNamed;
using testing::runSync;
using testing::ScriptedTransport;
using testing::token;
using testing::userJson;

// Reports no profile and accepts every write, so the auth service's profile calls end without
// touching the scripted transport.
struct NoProfiles : ProfileBackend {
  platform::Task<std::optional<nlohmann::json>> readProfile(std::string) override { co_return std::nullopt; }
  platform::Task<void> updateProfile(std::string, nlohmann::json) override { co_return; }
  platform::Task<void> uploadObject(std::string, std::string, std::string) override { co_return; }
  platform::Task<void> removeObject(std::string) override { co_return; }
  std::string publicUrl(const std::string& path) const override { return path; }
  platform::Task<nlohmann::json> userAvatar(std::string) override { co_return nlohmann::json::array(); }
};

class ResetPasswordPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    client = std::make_unique<AuthClient>(BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage, clock,
                                          script.transport());
    // Auto refresh is off so that no refresh request uses up one of the answers queued by a test.
    client->setAutoRefresh(false);
    auth = std::make_unique<AuthService>(*client, *storage, profiles, clock, SignOutCleanup{});
    // This answer is queued before the recovery link is handled. The link carries an aal1 token
    // and type=recovery, so a recovery session exists before the page opens.
    script.answers.push_back({200, userJson().dump()});
    runSync(client->handleCallbackLink("velkanstrom-tamlo://callback#access_token=" + token("aal1", "rec") +
                                       "&refresh_token=rr&expires_in=3600&token_type=bearer&type=recovery"));
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = &testing::showShell(*window, clock, {600, 900, true}, "root");
    page = Gtk::make_managed<accounts::ResetPasswordPage>(*auth);
    shell->navigator().push(page);
    page->show_all();
    drain();
  }
  void TearDown() override {
    // The page holds the auth service, and the service was built on *client, so the window goes
    // first, then auth, then the client.
    window.reset();
    drain();
    auth.reset();
    client.reset();
  }

  void submit(const std::string& password) {
    // Both fields get the same text, so a mismatch between them can never be what keeps the page.
    for (const char* name : {"tamlo-reset-password", "tamlo-reset-confirm"}) {
      auto* entry = dynamic_cast<Gtk::Entry*>(findNamed(*shell, name));
      ASSERT_NE(entry, nullptr) << name;
      entry->set_text(password);
    }
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-reset-submit"));
    ASSERT_NE(button, nullptr);
    button->clicked();
    // Drains up to 50 times and stops as soon as the page is no longer on top, so a page that
    // stays costs the full 50.
    for (int i = 0; i < 50 && shell->navigator().top() == page; ++i) drain();
  }

  platform::FakeClock clock{1'700'000'000'000};
  // The store is kept as its own type so the test can make it unavailable under the storage
  // wrapper.
  std::shared_ptr<platform::InMemorySecureStore> secure = platform::makeInMemorySecureStore();
  std::shared_ptr<ResilientLocalStorage> storage = std::make_shared<ResilientLocalStorage>(
      "sb-test-auth-token", secure, platform::makeInMemoryPreferenceStore());
  ScriptedTransport script;
  NoProfiles profiles;
  std::unique_ptr<AuthClient> client;
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
  accounts::ResetPasswordPage* page = nullptr;
};

TEST_F(ResetPasswordPageTest, SavedPasswordLeavesThePageEvenWhenTheStoredCopyStays) {
  // With the secure store unavailable, removing the session's stored copy fails. The page must
  // still treat the save as done, leave, send no save-error text, and end logged out.
  secure->setUnavailable(true);
  script.answers.push_back({200, userJson().dump()});  // the new password
  script.answers.push_back({204, ""});                 // the recovery session's end
  submit("new secret 1");
  EXPECT_NE(shell->navigator().top(), page) << "a saved password was reported as a failed save";
  EXPECT_NE(shell->snackBars().currentText(), ui::texts().resetSaveError());
  EXPECT_FALSE(auth->isLoggedIn());
}

TEST_F(ResetPasswordPageTest, RefusedPasswordKeepsThePageAndSaysSo) {
  // A 422 refusal must keep the page on top with some message shown.
  script.answers.push_back({422, R"({"code":422,"msg":"weak password"})"});
  submit("new secret 1");
  EXPECT_EQ(shell->navigator().top(), page);
  EXPECT_FALSE(shell->snackBars().currentText().empty());
}

// The recovery session is gone (ended on another screen, or by a newer
// link's page): the page, which has no back button, lets the user out.
TEST_F(ResetPasswordPageTest, WithoutASessionTheSaveSaysSoAndLeaves) {
  // This answer is queued for the sign-out that ends the session before the save is tried.
  script.answers.push_back({204, ""});
  runSync(client->signOut(platform::backend::SignOutScope::local));
  ASSERT_FALSE(auth->isLoggedIn());
  submit("new secret 1");
  EXPECT_NE(shell->navigator().top(), page);
  // The page has no back button, so it leaves and tells the user the session ended.
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().authSessionEnded());
}

}  // namespace
}  // namespace tamlo
