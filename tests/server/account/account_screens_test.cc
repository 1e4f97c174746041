// The account page's sections, the API keys and the connected apps of a real
// account on the stand-in, opened in the screens harness and screenshotted in
// the light, dark and accessible themes.
#include <gtest/gtest.h>

#include <fstream>

#include "server/auth/auth_helpers.h"
#include "support/x11_session.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::X11Session;

struct ScreenCase {
  // Joined with the theme to form both the screenshot file name and the test name.
  std::string name;     // of the screenshot
  std::string screen;   // of the harness
  std::string section;  // tile the account page scrolls to; empty: the top
  // When false, the harness gets an empty JSON object as its fixture, with no credentials in it.
  bool signedIn = true;
};

// One account with a key, a revoked key, a blocked sender and two apps.
const nlohmann::json& accountFixture() {
  // The lambda runs once, on the first call, and its result is held in a function-local static.
  // The account is therefore created once and shared by all 30 runs (10 cases × 3 themes).
  static const nlohmann::json fixture = [] {
    const std::string email = confirmedAccount();
    const std::string token = session(email)["access_token"];
    const std::string userId = session(email)["user"]["id"];
    RequestOptions asUser;
    asUser.token = token;
    // The sender is written in mixed case through the user's own token, so the stored row goes
    // through the same lower-casing as any other insert.
    request("POST", "/rest/v1/email_blocklist",
            nlohmann::json{{"user_id", userId}, {"address", "Newsletter@Shop.example"}}.dump(), asUser);
    RequestOptions service;
    service.apikey = serviceKey();
    // Grants are written with the service key through a test-only route. The second app's name is
    // only spaces, so the screen gets an app with a blank name.
    for (const auto& [id, name] : {std::pair{"c-notes", "Notes assistant"}, std::pair{"c-cli", "  "}}) {
      request("POST", "/_test/oauth-grants",
              nlohmann::json{{"user_id", userId}, {"client_id", id}, {"client_name", name}}.dump(), service);
    }
    // The keys are not created here. Their names go into the fixture together with the list of
    // keys to revoke, alongside the sign-in credentials.
    return nlohmann::json{{"email", email},
                          {"password", kPassword},
                          {"keys", {"Laptop script", "Old backup"}},
                          {"revoke", {"Old backup"}}};
  }();
  return fixture;
}

class AccountScreens : public ::testing::TestWithParam<std::tuple<ScreenCase, std::string>> {};

TEST_P(AccountScreens, OpensSignedInAndIsScreenshotted) {
  REQUIRE_BACKEND();
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  const auto& [c, theme] = GetParam();
  // The fixture is copied, not referenced, because a section is added per case. A signed-out case
  // has an empty section and stays {}.
  nlohmann::json fixture = c.signedIn ? accountFixture() : nlohmann::json::object();
  if (!c.section.empty()) fixture["section"] = c.section;
  const std::string path = x.tempPath("account-fixture.json");
  // The temporary stream is flushed and closed at the end of this statement, before the harness is
  // started and reads the file.
  std::ofstream(path) << fixture.dump();
  const std::string shot = x.screenshotPath("account-" + c.name + "-" + theme + ".png");
  // The window is 560×900. The section check below bounds the widget's box by the same 900.
  auto p = x.startScreens(
      c.screen,
      {"--theme", theme, "--width", "560", "--height", "900", "--fixture", path, "--screenshot", shot},
      {{"TAMLO_BACKEND_URL", backendUrl()}, {"TAMLO_BACKEND_ANON_KEY", anonKey()}});
  // The harness gets up to 45 s to become ready, then 10 s to report that it wrote this exact
  // screenshot path.
  ASSERT_TRUE(p.waitForLine("[screens] ready", 45000)) << p.stderrText();
  ASSERT_TRUE(p.waitForLine("[screens] screenshot " + shot, 10000)) << p.stdoutText();
  // api-keys expects its create control and connected-apps its url widget. The account screen
  // expects sign-out when signed in and sign-in otherwise.
  const char* expected = c.screen == "api-keys"         ? "tamlo-api-keys-create"
                         : c.screen == "connected-apps" ? "tamlo-connected-apps-url"
                         : c.signedIn                   ? "tamlo-account-sign-out"
                                                        : "tamlo-account-sign-in";
  // Only account cases with a section take the else branch. For "mail", the box of
  // tamlo-account-mail must lie between y 0 and 900.
  if (c.screen != "account" || c.section.empty()) {
    EXPECT_TRUE(X11Session::widgetBox(p, expected)) << expected << "\n" << p.stdoutText() << p.stderrText();
  } else {
    // The shot shows the section, not the top of the page.
    const auto box = X11Session::widgetBox(p, c.section);
    ASSERT_TRUE(box) << c.section << "\n" << p.stdoutText() << p.stderrText();
    EXPECT_GE(box->y, 0) << c.section;
    EXPECT_LE(box->y + box->h, 900) << c.section;
  }
  // What the screen said never carries the account's secrets.
  EXPECT_EQ(p.stderrText().find(kPassword), std::string::npos);
  EXPECT_EQ(p.stderrText().find("tamlo_"), std::string::npos);
}

const std::vector<ScreenCase> kScreens = {
    {"signed-out", "account", "", false},
    {"profile", "account", ""},
    {"settings", "account", "tamlo-account-add-bottom"},
    {"appearance", "account", "tamlo-account-theme"},
    {"security", "account", "tamlo-account-2fa"},
    {"mail", "account", "tamlo-account-mail"},
    {"data", "account", "tamlo-account-api-keys"},
    {"legal", "account", "tamlo-account-legal-privacy"},
    {"api-keys", "api-keys", ""},
    {"connected-apps", "connected-apps", ""},
};

// Combine yields 30 tests. Their names join the case and theme and turn each '-' into '_', because
// gtest accepts only letters, digits and underscores: "api-keys" with "dark" gives api_keys_dark.
INSTANTIATE_TEST_SUITE_P(Themes, AccountScreens,
                         ::testing::Combine(::testing::ValuesIn(kScreens),
                                            ::testing::Values("light", "dark", "accessible")),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).name + "_" + std::get<1>(info.param);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tamlo::server::testing
