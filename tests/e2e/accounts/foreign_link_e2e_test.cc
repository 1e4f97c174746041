// A sign-in link this app never asked for, handed to the running app while a
// user is signed in (any program or web page can open such a link): nothing
// changes until the user says yes. No keeps the account, and the next edit
// still lands in it; yes takes the link's account.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_journey.h"
#include "support/private_keyring.h"

namespace {

using namespace tamlo::testing;

// A callback link carrying a fresh session of the account, as a mail's link
// leads to it.
std::optional<std::string> sessionLink(const Account& account) {
  const auto j = nlohmann::json::parse(
      standIn("POST", "/auth/v1/token?grant_type=password",
              nlohmann::json{{"email", account.email}, {"password", account.password}}.dump())
          .body,
      nullptr, false);
  if (!j.is_object() || !j.contains("access_token") || !j.contains("refresh_token")) return std::nullopt;
  return "velkanstrom-tamlo://callback#access_token=" + j["access_token"].get<std::string>() +
         "&refresh_token=" + j["refresh_token"].get<std::string>() +
         "&expires_in=3600&token_type=bearer&type=signup";
}

// Hands the link to the running app the way a browser does: a second start
// that passes it on and ends.
bool handOver(X11Session& x, const EnvList& env, const std::string& link) {
  Process second = x.startLauncher({link}, env);
  const auto status = second.waitExit(20000);
  return status && *status == 0;
}

TEST(ForeignLinkE2e, AnotherAccountsLinkChangesNothingWithoutTheUsersYes) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty()) GTEST_SKIP() << "no stand-in";
  const auto mine = confirmedAccount("link-mine");
  const auto theirs = confirmedAccount("link-theirs");
  ASSERT_TRUE(mine && theirs);
  // The handover needs a session bus; the keyring is where a taken link's
  // session would be kept.
  PrivateKeyring keyring(x.tempPath("foreign-link-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  const std::string dir = freshDataDir(x, "foreign-link");
  EnvList env = keyring.env();
  env.insert(env.begin(), std::make_pair(std::string("TAMLO_DATA_DIR"), dir));
  env.emplace_back("TAMLO_BACKEND_ANON_KEY", envText("TAMLO_BACKEND_ANON_KEY"));
  env.emplace_back("TAMLO_BACKEND_URL", envText("TAMLO_BACKEND_URL"));

  JourneyApp app(x, dir, "foreign-link", keyring.env());
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*mine)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();

  const auto link = sessionLink(*theirs);
  ASSERT_TRUE(link);
  app.forget();
  ASSERT_TRUE(handOver(x, env, *link)) << app.errors();
  ASSERT_TRUE(app.box("tamlo-dialog-cancel", 15000)) << "no question about the link\n" << app.errors();
  app.shot("foreign-link-1-question.png");
  ASSERT_TRUE(app.click("tamlo-dialog-cancel"));
  ASSERT_TRUE(app.gone("tamlo-dialog")) << app.errors();
  ASSERT_TRUE(waitFor([&] { return app.errors().find("callback link declined") != std::string::npos; }, 5000))
      << app.errors();

  // Still the same account: the next edit reaches it, not the link's.
  ASSERT_TRUE(app.addLine("Still mine")) << app.errors();
  EXPECT_TRUE(waitFor([&] { return taskId(*mine, "Still mine").has_value(); }, 20000)) << app.errors();
  EXPECT_FALSE(taskId(*theirs, "Still mine").has_value());

  // Yes takes the link's account.
  app.forget();
  ASSERT_TRUE(handOver(x, env, *link)) << app.errors();
  ASSERT_TRUE(app.click("tamlo-dialog-confirm")) << app.errors();
  ASSERT_TRUE(app.gone("tamlo-dialog")) << app.errors();
  app.shot("foreign-link-2-after-yes.png");
  ASSERT_TRUE(app.addLine("Now theirs")) << app.errors();
  EXPECT_TRUE(waitFor([&] { return taskId(*theirs, "Now theirs").has_value(); }, 20000)) << app.errors();
  EXPECT_EQ(app.errors().find(theirs->password), std::string::npos);
}

}  // namespace
